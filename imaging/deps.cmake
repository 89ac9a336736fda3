# Libraries the codecs link: Debian's libjpeg-turbo at API 62 (decoding, encoding, coefficient
# access) and its TurboJPEG library (the lossless transformations).
find_package(PkgConfig REQUIRED)
pkg_check_modules(IE_JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(IE_TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
target_link_libraries(imaging PUBLIC PkgConfig::IE_JPEG PkgConfig::IE_TURBOJPEG)
# libpng 1.6 for the PNG reader and writer (the picture class codes PNG itself over zlib).
pkg_check_modules(IE_PNG REQUIRED IMPORTED_TARGET libpng)
target_link_libraries(imaging PUBLIC PkgConfig::IE_PNG)
# OpenJPEG 2 for JPEG 2000 files and code streams.
pkg_check_modules(IE_OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
target_link_libraries(imaging PUBLIC PkgConfig::IE_OPENJP2)
# FFTW3 in single precision computes the Fourier transform image.
pkg_check_modules(IE_FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
target_link_libraries(imaging PUBLIC PkgConfig::IE_FFTW3F)
# libdeflate: whole TIFF strips deflated in one call (about three times zlib's speed at the same
# level; the files stay plain zlib streams).
pkg_check_modules(IE_DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
target_link_libraries(imaging PUBLIC PkgConfig::IE_DEFLATE)
