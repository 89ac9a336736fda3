# cmake -DARCHIVE=<static library> -DLIBS=<shared libraries> -DOUT=<file.S> -P lazyqt.cmake
#
# Stubs that load Qt on its first call (cmake/lazystubs.cmake), for the Qt functions the archive
# calls: the graphics layer's, in a program that only reads, processes and writes images
# (imaging/core/iewindowed.h). Such a program never loads Qt unless it draws; one that links the
# windowed parts links Qt itself and not these stubs, so no Qt function it passes to Qt (a signal
# to connect) is ever a stub's address. Only functions are stubbed: a Qt datum the archive refers
# to fails the program's link, which is the signal to refer to it no more.
include(${CMAKE_CURRENT_LIST_DIR}/lazystubs.cmake)

execute_process(COMMAND nm -u --format=posix ${ARCHIVE} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "lazy Qt: nm failed on ${ARCHIVE}")
endif()
string(REPLACE "\n" ";" undefined "${undefined}")
foreach(line ${undefined})
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*) U")
    set(need_${CMAKE_MATCH_1} 1)
  endif()
endforeach()

set(sonames "")
set(lib_index 0)
foreach(file ${LIBS})
  ie_lazy_library_exports(${file} soname functions)
  list(APPEND sonames ${soname})
  set(IE_LAZY_SYMBOLS_${lib_index} "")
  foreach(sym ${functions})
    if(DEFINED need_${sym})
      list(APPEND IE_LAZY_SYMBOLS_${lib_index} ${sym})
      unset(need_${sym})
    endif()
  endforeach()
  math(EXPR lib_index "${lib_index} + 1")
endforeach()
ie_lazy_stubs_asm(asm ie_lazyqt ${sonames})
ie_write_if_changed(${OUT} "${asm}")
