# Registers a test program's cases with ctest one gtest suite per entry, run after the program is
# built from its --gtest_list_tests output (cmake -P). Each ctest entry is a process, and a
# sanitised process pays about half a second of CPU to start and end whatever it runs, so the
# cases of a suite share one process.
#
# Inputs (-D):
#   TEST_EXECUTABLE   the test program
#   TEST_PROGRAM      the name entries start with (the test folder: "png" gives "png/PngRead")
#   TEST_WORKING_DIR  where the entries run
#   GROUPS_FILE       suites that run otherwise (tests/support/test_groups.txt)
#   CTEST_FILE        the ctest script written
#   DISCOVERY_TIMEOUT seconds the listing may take
#
# Entries:
#   <program>/<Suite>              every case of the suite: TEST/TEST_F, every instantiation of
#                                  a parameterised suite and every type of a typed one
#   <program>/<gtest name>         one case alone: death tests, and the suites and cases
#                                  GROUPS_FILE names "alone" (a fork, environment read once)
#   <program>/<Suite>#<n>          part n of a long suite GROUPS_FILE splits, so that a parallel
#                                  run does not end on one long entry

cmake_minimum_required(VERSION 3.20)

foreach(var TEST_EXECUTABLE TEST_PROGRAM TEST_WORKING_DIR GROUPS_FILE CTEST_FILE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "discover_suites: ${var} is not set")
  endif()
endforeach()
if(NOT DISCOVERY_TIMEOUT)
  set(DISCOVERY_TIMEOUT 60)
endif()

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${listing_errors}")
endif()

# What the groups file asks: "<program>/<Suite> alone", "<program>/<Suite>.<Case> alone" or
# "<program>/<Suite> split <n>".
set(alone_suites)
file(STRINGS "${GROUPS_FILE}" group_lines)
foreach(line IN LISTS group_lines)
  if(line MATCHES "^[ \t]*#" OR line MATCHES "^[ \t]*$")
    continue()
  endif()
  if(line MATCHES "^([^ \t]+)[ \t]+alone[ \t]*$")
    list(APPEND alone_suites "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([^ \t]+)[ \t]+split[ \t]+([0-9]+)[ \t]*$")
    string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
    set(split_${key} ${CMAKE_MATCH_2})
  else()
    message(FATAL_ERROR "${GROUPS_FILE}: cannot read \"${line}\"")
  endif()
endforeach()

# The comments gtest adds (the type or value of a parameter) may hold any character; the names
# themselves are identifiers joined by '/'.
string(REGEX REPLACE "[ \t]+#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

# Suites in the order listed; for each base name the gtest suites it gathers and their cases
# (as Suite.Case, the exact filter of one case).
set(bases)
set(gtest_suite)
foreach(line IN LISTS lines)
  if(line MATCHES "^  +([^ ]+)$")
    if(NOT gtest_suite)
      message(FATAL_ERROR "Unexpected listing line \"${line}\" from ${TEST_EXECUTABLE}")
    endif()
    list(APPEND cases_${base_key} "${gtest_suite}.${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([^ ]+)\\.$")
    set(gtest_suite "${CMAKE_MATCH_1}")
    # Typed suites end in /<index> and parameterised ones start with their instantiation's
    # name: what remains is the name given to TEST_P or TYPED_TEST.
    string(REGEX REPLACE "/[0-9]+$" "" base "${gtest_suite}")
    string(REGEX REPLACE "^.*/" "" base "${base}")
    string(MAKE_C_IDENTIFIER "${base}" base_key)
    if(NOT DEFINED suites_${base_key})
      list(APPEND bases "${base}")
      set(suites_${base_key})
      set(cases_${base_key})
    endif()
    list(APPEND suites_${base_key} "${gtest_suite}")
  elseif(NOT line STREQUAL "")
    # Lines a program prints before its listing (none today) are not tests.
    message(STATUS "${TEST_EXECUTABLE}: ignored listing line \"${line}\"")
  endif()
endforeach()

# An entry is marked skipped when every case it ran was skipped: gtest's summary ends with the
# skipped list, no failure after it (ctest takes a match for a skip even when the process failed,
# so the pattern holds to the end of the output: a failure, a leak report or a crash is not one).
set(nl "\n")
set(skip_regex "\\[  PASSED  \\] 0 tests\\.${nl}\\[  SKIPPED \\] [0-9]+ tests?, listed below:${nl}(\\[  SKIPPED \\] [^${nl}]*${nl})*${nl}*$")
set(script "")
set(count 0)

# One entry: its name, its gtest filter and how many cases it runs.
macro(add_entry name filter ncases)
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " SKIP_REGULAR_EXPRESSION [==[${skip_regex}]==]")
  # A case alone keeps the run's timeout (scripts/test gives 900 s). An entry of several gets a
  # minute more for each further case, up to twice that: its cases may each be slow on a loaded
  # machine, and a hang is still ended.
  if(${ncases} GREATER 1)
    math(EXPR timeout "900 + 60 * (${ncases} - 1)")
    if(timeout GREATER 1800)
      set(timeout 1800)
    endif()
    string(APPEND script " TIMEOUT ${timeout}")
  endif()
  string(APPEND script ")\n")
  math(EXPR count "${count} + 1")
endmacro()

foreach(base IN LISTS bases)
  string(MAKE_C_IDENTIFIER "${base}" base_key)
  set(entry "${TEST_PROGRAM}/${base}")
  list(LENGTH cases_${base_key} ncases)
  # Death tests fork and re-run the program; by gtest's convention their suites end so.
  if(base MATCHES "DeathTest$" OR entry IN_LIST alone_suites)
    foreach(case IN LISTS cases_${base_key})
      add_entry("${TEST_PROGRAM}/${case}" "${case}" 1)
    endforeach()
    continue()
  endif()
  # Cases named alone run in their own entries; the rest of their suite together.
  set(grouped)
  set(excluded)
  foreach(case IN LISTS cases_${base_key})
    string(REGEX REPLACE "^.*\\." "" case_name "${case}")
    if("${entry}.${case_name}" IN_LIST alone_suites OR "${TEST_PROGRAM}/${case}" IN_LIST alone_suites)
      add_entry("${TEST_PROGRAM}/${case}" "${case}" 1)
      list(APPEND excluded "${case}")
    else()
      list(APPEND grouped "${case}")
    endif()
  endforeach()
  set(cases_${base_key} ${grouped})
  list(LENGTH grouped ncases)
  if(ncases EQUAL 0)
    continue()
  endif()
  string(MAKE_C_IDENTIFIER "${entry}" entry_key)
  if(DEFINED split_${entry_key} AND split_${entry_key} GREATER 1 AND ncases GREATER 1)
    # Cases dealt in turn, in the order the program lists them.
    set(parts ${split_${entry_key}})
    if(parts GREATER ncases)
      set(parts ${ncases})
    endif()
    foreach(p RANGE 1 ${parts})
      set(part_${p})
    endforeach()
    set(p 1)
    foreach(case IN LISTS cases_${base_key})
      list(APPEND part_${p} "${case}")
      math(EXPR p "${p} % ${parts} + 1")
    endforeach()
    foreach(p RANGE 1 ${parts})
      list(LENGTH part_${p} n)
      list(JOIN part_${p} ":" filter)
      add_entry("${entry}#${p}" "${filter}" ${n})
    endforeach()
    continue()
  endif()
  set(filters)
  foreach(s IN LISTS suites_${base_key})
    list(APPEND filters "${s}.*")
  endforeach()
  list(JOIN filters ":" filter)
  if(excluded)
    list(JOIN excluded ":" negative)
    string(APPEND filter "-${negative}")
  endif()
  add_entry("${entry}" "${filter}" ${ncases})
endforeach()

if(count EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no tests")
endif()
file(WRITE "${CTEST_FILE}" "${script}")
