# libtiff is the peer of the Group 4 and run-length coders; linked to this benchmark only.
pkg_check_modules(PEER_TIFF IMPORTED_TARGET libtiff-4)
if(PEER_TIFF_FOUND)
  target_link_libraries(bench_pdf PRIVATE PkgConfig::PEER_TIFF)
else()
  message(STATUS "bench_pdf: libtiff-dev missing, not built")
  set_target_properties(bench_pdf PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
