# libtiff is the TIFF peer; linked to this benchmark only, and the benchmark left out when
# libtiff-dev is missing.
find_library(PEER_TIFF tiff)
find_path(PEER_TIFF_INCLUDE tiffio.h)
if(PEER_TIFF AND PEER_TIFF_INCLUDE)
  target_include_directories(bench_tiff PRIVATE ${PEER_TIFF_INCLUDE})
  target_link_libraries(bench_tiff PRIVATE ${PEER_TIFF})
else()
  message(STATUS "bench_tiff: libtiff-dev missing, not built")
  set_target_properties(bench_tiff PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
