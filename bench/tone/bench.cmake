# libvips and ImageMagick (Magick++) are the peers of the colour and tone operations.
include(${CMAKE_SOURCE_DIR}/bench/support/peers.cmake)
ie_bench_peers(bench_tone)
