# libvips and ImageMagick (Magick++) are the peers of the conversions, resampling, quantizing
# and dithering; linked to this benchmark only, and left out when their packages are missing.
pkg_check_modules(PEER_VIPS IMPORTED_TARGET vips)
pkg_check_modules(PEER_MAGICK IMPORTED_TARGET Magick++-6.Q16)
if(PEER_VIPS_FOUND AND PEER_MAGICK_FOUND)
  target_link_libraries(bench_peers PRIVATE PkgConfig::PEER_VIPS PkgConfig::PEER_MAGICK)
else()
  message(STATUS "bench_peers: libvips-dev or libmagick++-6.q16-dev missing, not built")
  set_target_properties(bench_peers PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
