# libvips and ImageMagick (Magick++) are the peers of the rotation and the quality resampler.
include(${CMAKE_SOURCE_DIR}/bench/support/peers.cmake)
ie_bench_peers(bench_geom)
