# Libraries loaded on first use. ie_lazy_link(<target> <pkg-config prefix>...) gives the target
# the modules' headers and, in place of linking them, one stub per function the libraries export:
# the first call of any of them opens its library (dlopen by SONAME) and binds that function;
# later calls jump straight to it. A program that never calls into the libraries never loads them
# (FFmpeg brings 134 shared objects whose loading costs a short-lived process tens of
# milliseconds). Only functions are stubbed: code that uses a library's exported data (FFmpeg's
# are version strings) fails to link, which is the signal to link that library plainly.
#
# Generated at configure time from the installed libraries (nm, readelf), so the stubs follow the
# exact version built against; IE_LAZY_<TARGET>_FILES lists the libraries' files (by SONAME) for
# packaging.
include(${CMAKE_CURRENT_LIST_DIR}/lazystubs.cmake)

function(ie_lazy_link target)
  set(sonames "")
  set(files "")
  set(seen "")
  set(lib_index 0)
  foreach(prefix ${ARGN})
    target_include_directories(${target} SYSTEM PRIVATE ${${prefix}_INCLUDE_DIRS})
    target_compile_options(${target} PRIVATE ${${prefix}_CFLAGS_OTHER})
    # The shared object the module links (its .so development link names the real file).
    set(file "")
    foreach(l ${${prefix}_LINK_LIBRARIES})
      if(l MATCHES "\\.so")
        set(file ${l})
        break()
      endif()
    endforeach()
    if(NOT file)
      message(FATAL_ERROR "lazy link: no shared library for ${prefix}")
    endif()
    ie_lazy_library_exports(${file} soname functions)
    get_filename_component(dir ${file} DIRECTORY)
    list(APPEND files ${dir}/${soname})
    list(APPEND sonames ${soname})
    set(IE_LAZY_SYMBOLS_${lib_index} "")
    foreach(sym ${functions})
      if(NOT sym IN_LIST seen)
        list(APPEND seen ${sym})
        list(APPEND IE_LAZY_SYMBOLS_${lib_index} ${sym})
      endif()
    endforeach()
    math(EXPR lib_index "${lib_index} + 1")
  endforeach()
  ie_lazy_stubs_asm(asm ie_lazy_${target} ${sonames})
  set(out ${CMAKE_BINARY_DIR}/lazylink/${target}_stubs.S)
  ie_write_if_changed(${out} "${asm}")
  target_sources(${target} PRIVATE ${out})
  string(TOUPPER ${target} upper)
  set(IE_LAZY_${upper}_FILES ${files} CACHE INTERNAL "libraries ${target} loads on first use")
endfunction()
