# giflib is the GIF peer; linked to this benchmark only, and the benchmark left out when
# libgif-dev is missing.
find_library(PEER_GIF gif)
find_path(PEER_GIF_INCLUDE gif_lib.h)
if(PEER_GIF AND PEER_GIF_INCLUDE)
  target_include_directories(bench_gif PRIVATE ${PEER_GIF_INCLUDE})
  target_link_libraries(bench_gif PRIVATE ${PEER_GIF})
else()
  message(STATUS "bench_gif: libgif-dev missing, not built")
  set_target_properties(bench_gif PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
