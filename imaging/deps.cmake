# Libraries the codecs link: Debian's libjpeg-turbo at API 62 (decoding, encoding, coefficient
# access) and its TurboJPEG library (the lossless transformations).
find_package(PkgConfig REQUIRED)
pkg_check_modules(IE_JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(IE_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
target_link_libraries(imaging PUBLIC PkgConfig::IE_JPEG)
# libpng 1.6 for the PNG reader and writer (the picture class codes PNG itself over zlib).
pkg_check_modules(IE_PNG REQUIRED IMPORTED_TARGET libpng)
# OpenJPEG 2 for JPEG 2000 files and code streams.
pkg_check_modules(IE_OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
# FFTW3 in single precision computes the Fourier transform image.
pkg_check_modules(IE_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
target_link_libraries(imaging PUBLIC PkgConfig::IE_FFTW3F)
# libdeflate: whole TIFF strips deflated in one call (about three times zlib's speed at the same
# level; the files stay plain zlib streams).
pkg_check_modules(IE_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
# zlib: the PNG picture class, TIFF, PDF and the streams' filters.
pkg_check_modules(IE_ZLIB REQUIRED IMPORTED_TARGET zlib)
# All but libjpeg are loaded at their first call (cmake/lazylink.cmake): a program converting a
# JPEG does not pay at start-up for loading the other four codecs' libraries (about 4 ms).
include(${CMAKE_SOURCE_DIR}/cmake/lazylink.cmake)
ie_lazy_link(imaging IE_TURBOJPEG IE_PNG IE_OPENJP2 IE_DEFLATE IE_ZLIB)
# Their headers stay with the library's users (the installed headers include png.h and zlib.h;
# tests compare with these libraries directly), so the development package names their modules.
set(modules "")
foreach(prefix IE_TURBOJPEG IE_PNG IE_OPENJP2 IE_DEFLATE IE_ZLIB)
  target_include_directories(imaging SYSTEM PUBLIC ${${prefix}_INCLUDE_DIRS})
  list(APPEND modules ${${prefix}_MODULE_NAME})
endforeach()
set(IE_LAZY_IMAGING_MODULES ${modules} CACHE INTERNAL "pkg-config modules of the libraries imaging loads on first use")
