# Libraries of the OS-services layer. Colour management: LittleCMS 2, loaded on first use (below):
# only images with a colour profile or in CMYK need it.
pkg_check_modules(LCMS2 REQUIRED lcms2)
# Sound: libmpg123 decodes MP3, PulseAudio's client library plays (PipeWire serves it too). Both
# are loaded on first use (below): PulseAudio's client brings libsndfile and its codecs, systemd
# and libgcrypt, 17 shared objects whose loading a program that plays nothing would pay in
# start-up time and in about 1.7 MB of resident pages.
pkg_check_modules(MPG123 REQUIRED libmpg123)
pkg_check_modules(PULSE REQUIRED libpulse)
# Session end: systemd-logind over D-Bus.
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_link_libraries(platform_system PUBLIC Qt6::DBus)
# AVI video, media files and capture devices: FFmpeg's demuxers, codecs, scaler and devices
# (v4l2, pulse, alsa, and lavfi sources for tests), loaded on first use (cmake/lazylink.cmake):
# a program that never opens a video does not pay for loading them.
pkg_check_modules(AVFORMAT REQUIRED libavformat)
pkg_check_modules(AVCODEC REQUIRED libavcodec)
pkg_check_modules(SWSCALE REQUIRED libswscale)
pkg_check_modules(AVUTIL REQUIRED libavutil)
pkg_check_modules(AVDEVICE REQUIRED libavdevice)
# Downloads over http and https: libcurl, loaded on first use as well (its TLS, HTTP/2 and
# directory libraries are another 32 shared objects).
pkg_check_modules(CURL REQUIRED libcurl)
include(${CMAKE_SOURCE_DIR}/cmake/lazylink.cmake)
ie_lazy_link(platform_system AVFORMAT AVCODEC SWSCALE AVUTIL AVDEVICE CURL MPG123 PULSE LCMS2)
target_link_libraries(platform_system PUBLIC ${CMAKE_DL_LIBS})
# Screen capture: xcb, with XFixes for the pointer's image.
pkg_check_modules(XCB_CORE REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(XCB_XFIXES REQUIRED IMPORTED_TARGET xcb-xfixes)
target_link_libraries(platform_system PUBLIC PkgConfig::XCB_CORE PkgConfig::XCB_XFIXES)
# Scanners: SANE's headers only; libsane.so.1 itself is opened at first use (dlopen), so a
# machine without it finds no scanner instead of failing to start.
target_link_libraries(platform_system PUBLIC ${CMAKE_DL_LIBS})
