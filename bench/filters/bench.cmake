# libvips and ImageMagick (Magick++) are the peers of the filters (blur, median, morphology).
include(${CMAKE_SOURCE_DIR}/bench/support/peers.cmake)
ie_bench_peers(bench_filters)
