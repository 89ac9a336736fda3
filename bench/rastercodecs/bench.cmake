# ImageMagick (Magick++) is the peer of the run-length codecs: linked to this benchmark only, and
# left out when its package is missing.
pkg_check_modules(RASTER_MAGICK IMPORTED_TARGET Magick++-6.Q16)
if(RASTER_MAGICK_FOUND)
  target_link_libraries(bench_rastercodecs PRIVATE PkgConfig::RASTER_MAGICK)
else()
  message(STATUS "bench_rastercodecs: libmagick++-6.q16-dev missing, not built")
  set_target_properties(bench_rastercodecs PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
