# Every header of imaging/ and platform/ is compiled alone (twice in a row, so a missing include
# guard shows) and all of them together in one translation unit, so a header that needs an
# include it lacks, or a name defined in two headers, breaks the build. The list is globbed:
# a new header is checked from its first build.
file(GLOB_RECURSE IE_CHECKED_HEADERS CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}
  ${CMAKE_SOURCE_DIR}/imaging/*.h ${CMAKE_SOURCE_DIR}/platform/*.h)
list(SORT IE_CHECKED_HEADERS)
set(check_dir ${CMAKE_BINARY_DIR}/header_check)
set(check_sources)
set(all_headers "")
foreach(header ${IE_CHECKED_HEADERS})
  string(MAKE_C_IDENTIFIER ${header} id)
  # Written only when the text changes, so a reconfigure rebuilds nothing.
  file(CONFIGURE OUTPUT ${check_dir}/${id}.cpp CONTENT "#include \"${header}\"\n#include \"${header}\"\n")
  list(APPEND check_sources ${check_dir}/${id}.cpp)
  string(APPEND all_headers "#include \"${header}\"\n")
endforeach()
file(CONFIGURE OUTPUT ${check_dir}/all_headers.cpp CONTENT "${all_headers}")
add_library(header_check OBJECT ${check_sources} ${check_dir}/all_headers.cpp)
# A header that lacks an include, the check's self-test (tests/support/header_check_self_test.cmake):
# built only by that test, which expects it to fail.
file(CONFIGURE OUTPUT ${check_dir}/self_test.cpp CONTENT
  "#include \"tests/support/header_check/lacks_an_include.h\"\n#include \"tests/support/header_check/lacks_an_include.h\"\n")
add_library(header_check_self_test OBJECT EXCLUDE_FROM_ALL ${check_dir}/self_test.cpp)
foreach(target header_check header_check_self_test)
  # The libraries' own include paths and definitions (Qt, libjpeg, zlib).
  target_link_libraries(${target} PRIVATE imaging)
  # Syntax only: whether a header stands alone is a question for the parser; the code a header
  # alone generates (next to none) is left out.
  set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER sh ${CMAKE_SOURCE_DIR}/cmake/syntax_only.sh
               ${CMAKE_CXX_COMPILER_LAUNCHER})
endforeach()
