# libvips and ImageMagick (Magick++) are the peers, each at the same thread count as ours.
include(${CMAKE_SOURCE_DIR}/bench/support/peers.cmake)
ie_bench_peers(bench_threads)
