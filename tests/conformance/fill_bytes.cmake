# The check that no uninitialised byte reaches a picture: every regression input (fuzz/corpus),
# every test fixture (tests/*/data) and every variant of the conformance matrix is loaded by
# tools/load_hashes twice, under two different AddressSanitizer malloc fill bytes, and the two
# hash lists must be equal. A reader that hands out a byte it never wrote shows the fill byte in
# one run and the other in the other.
#
#   cmake -D LOAD_HASHES=<program> -D CONFORMANCE=<test_conformance> -D SOURCE_DIR=<root>
#         -D WORK_DIR=<folder> -P fill_bytes.cmake
#
# Files listed in fill_bytes_pending.txt (a path below the root, then why) are left out until
# their reader is mended.
cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)

set(variants ${WORK_DIR}/variants)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env IE_CONFORMANCE_VARIANTS=${variants} QT_QPA_PLATFORM=offscreen
          ${CONFORMANCE} --gtest_filter=ConformanceVariants.Write
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "writing the conformance variants failed:\n${out}")
endif()

file(GLOB corpus LIST_DIRECTORIES true ${SOURCE_DIR}/fuzz/corpus/*)
file(GLOB data LIST_DIRECTORIES true ${SOURCE_DIR}/tests/*/data)
set(inputs ${corpus} ${data} ${variants})

set(pending "")
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/fill_bytes_pending.txt)
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/fill_bytes_pending.txt lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^# \t][^ \t]*)")
      list(APPEND pending ${SOURCE_DIR}/${CMAKE_MATCH_1})
    endif()
  endforeach()
endif()

foreach(fill 0 190)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
            "ASAN_OPTIONS=detect_leaks=0:malloc_fill_byte=${fill}:max_malloc_fill_size=2147483647"
            QT_QPA_PLATFORM=offscreen ${LOAD_HASHES} -j ${jobs} ${inputs}
    RESULT_VARIABLE rc OUTPUT_VARIABLE hashes_${fill} ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "load_hashes (fill byte ${fill}) failed:\n${err}\n${hashes_${fill}}")
  endif()
endforeach()

string(REPLACE "\n" ";" a "${hashes_0}")
string(REPLACE "\n" ";" b "${hashes_190}")
list(LENGTH a na)
list(LENGTH b nb)
if(NOT na EQUAL nb)
  message(FATAL_ERROR "the two runs listed ${na} and ${nb} files")
endif()
set(faults "")
set(count 0)
math(EXPR last "${na} - 1")
foreach(i RANGE ${last})
  list(GET a ${i} la)
  list(GET b ${i} lb)
  if(NOT la STREQUAL lb)
    string(REGEX REPLACE " .*" "" file "${la}")
    if(NOT file IN_LIST pending)
      string(APPEND faults "  ${la}\n  ${lb}\n")
      math(EXPR count "${count} + 1")
    endif()
  endif()
endforeach()
if(count GREATER 0)
  message(FATAL_ERROR "${count} files load differently under two malloc fill bytes (uninitialised memory reaches their pixels or their result):\n${faults}")
endif()
message(STATUS "${na} files load the same under both fill bytes")
