# Peers of the dialogs' jobs: TurboJPEG (a quality step), libvips (the print preview's
# reduction) and ImageMagick's convert (an image to PDF, run as a program).
include(${CMAKE_SOURCE_DIR}/bench/support/peers.cmake)
ie_bench_peers(bench_dialogs)
pkg_check_modules(PEER_TURBOJPEG IMPORTED_TARGET libturbojpeg)
if(PEER_TURBOJPEG_FOUND)
  target_link_libraries(bench_dialogs PRIVATE PkgConfig::PEER_TURBOJPEG)
else()
  message(STATUS "bench_dialogs: libturbojpeg0-dev missing, not built")
  set_target_properties(bench_dialogs PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
