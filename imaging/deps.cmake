# Libraries the codecs link: Debian's libjpeg-turbo at API 62 (decoding, encoding, coefficient
# access) and its TurboJPEG library (the lossless transformations).
find_package(PkgConfig REQUIRED)
pkg_check_modules(IE_JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(IE_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
target_link_libraries(imaging PUBLIC PkgConfig::IE_JPEG PkgConfig::IE_TURBOJPEG)
# libpng 1.6 for the PNG reader and writer (the picture class codes PNG itself over zlib).
pkg_check_modules(IE_PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(imaging PUBLIC PkgConfig::IE_PNG)
# libdeflate: whole TIFF strips deflated in one call (about three times zlib's speed at the same
# level; the files stay plain zlib streams).
pkg_check_modules(IE_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
target_link_libraries(imaging PUBLIC PkgConfig::IE_DEFLATE)
