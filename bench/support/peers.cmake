# Links libvips and ImageMagick (Magick++) into a benchmark as its peers, or leaves the benchmark
# out of the build when their packages are missing. Peers are linked to benchmarks only.
function(ie_bench_peers target)
  pkg_check_modules(PEER_VIPS IMPORTED_TARGET vips)
  pkg_check_modules(PEER_MAGICK IMPORTED_TARGET Magick++-6.Q16)
  if(PEER_VIPS_FOUND AND PEER_MAGICK_FOUND)
    target_link_libraries(${target} PRIVATE PkgConfig::PEER_VIPS PkgConfig::PEER_MAGICK)
  else()
    message(STATUS "${target}: libvips-dev or libmagick++-6.q16-dev missing, not built")
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()
