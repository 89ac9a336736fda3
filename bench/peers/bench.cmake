# libvips and ImageMagick (Magick++) are the peers of the conversions, resampling, quantizing
# and dithering.
include(${CMAKE_SOURCE_DIR}/bench/support/peers.cmake)
ie_bench_peers(bench_peers)
