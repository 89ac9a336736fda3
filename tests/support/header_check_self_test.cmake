# The header check's self-test: the check's own compile command (cmake/header_check.cmake, as
# Ninja has it) refuses a header that lacks an include, and passes a sound one.
#   cmake -D BUILD_DIR=<build> -D NINJA=<ninja> -D SCRATCH=<folder> -P header_check_self_test.cmake
# The commands write into SCRATCH, not the build's own objects.
function(check_command target expect_success)
  execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands ${target}
                  OUTPUT_VARIABLE commands RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "ninja lists no commands of ${target}")
  endif()
  string(REGEX MATCH "[^\n]*syntax_only.sh[^\n]*${target}[^\n]*" command "${commands}")
  if(NOT command)
    message(FATAL_ERROR "no header check command for ${target} in:\n${commands}")
  endif()
  string(REGEX REPLACE " -o [^ ]+" " -o ${SCRATCH}/${target}.o" command "${command}")
  string(REGEX REPLACE " -MF [^ ]+" " -MF ${SCRATCH}/${target}.d" command "${command}")
  file(REMOVE ${SCRATCH}/${target}.o)
  execute_process(COMMAND sh -c "${command}" WORKING_DIRECTORY ${BUILD_DIR}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(expect_success)
    if(NOT result EQUAL 0 OR NOT EXISTS ${SCRATCH}/${target}.o)
      message(FATAL_ERROR "the check refused a sound header (${result}):\n${command}\n${out}")
    endif()
  else()
    if(result EQUAL 0 OR EXISTS ${SCRATCH}/${target}.o)
      message(FATAL_ERROR "the check passed a header that lacks an include:\n${command}\n${out}")
    endif()
    if(NOT out MATCHES "lacks_an_include\\.h:[0-9]+:[0-9]+: error: [^\n]*vector")
      message(FATAL_ERROR "the check failed for another reason than the missing include:\n${out}")
    endif()
  endif()
endfunction()

file(MAKE_DIRECTORY ${SCRATCH})
check_command(header_check_self_test FALSE)
# One sound header of the real check (the first command Ninja lists of it).
check_command(header_check TRUE)
message(STATUS "the header check refuses a header that lacks an include and passes a sound one")
