# libpng (which the library links already) is called directly; libspng (libspng-dev) is the
# second peer, linked to this benchmark only. The benchmark is left out when it is missing.
pkg_check_modules(PEER_SPNG IMPORTED_TARGET spng)
if(PEER_SPNG_FOUND)
  target_link_libraries(bench_png PRIVATE PkgConfig::PEER_SPNG)
else()
  message(STATUS "bench_png: libspng-dev missing, not built")
  set_target_properties(bench_png PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
