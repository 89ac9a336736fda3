# Libraries of the OS-services layer. Colour management: LittleCMS 2.
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
target_link_libraries(platform_system PUBLIC PkgConfig::LCMS2)
# Sound: libmpg123 decodes MP3, PulseAudio's simple API plays (PipeWire serves it too).
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
target_link_libraries(platform_system PUBLIC PkgConfig::MPG123 PkgConfig::PULSE_SIMPLE)
# Session end: systemd-logind over D-Bus.
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_link_libraries(platform_system PUBLIC Qt6::DBus)
# Downloads over http and https: libcurl.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
target_link_libraries(platform_system PUBLIC PkgConfig::CURL)
# AVI video: FFmpeg's demuxers, codecs and scaler.
# One module per prefix: the installed CMake package and pkg-config file recreate each by its name.
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(SWSCALE REQUIRED IMPORTED_TARGET libswscale)
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
# Capture devices (v4l2, pulse, alsa, and lavfi sources for tests): libavdevice.
pkg_check_modules(AVDEVICE REQUIRED IMPORTED_TARGET libavdevice)
target_link_libraries(platform_system PUBLIC PkgConfig::AVFORMAT PkgConfig::AVCODEC PkgConfig::SWSCALE
                                             PkgConfig::AVUTIL PkgConfig::AVDEVICE)
# Screen capture: xcb, with XFixes for the pointer's image.
pkg_check_modules(XCB_CORE REQUIRED IMPORTED_TARGET xcb)
pkg_check_modules(XCB_XFIXES REQUIRED IMPORTED_TARGET xcb-xfixes)
target_link_libraries(platform_system PUBLIC PkgConfig::XCB_CORE PkgConfig::XCB_XFIXES)
# Scanners: SANE's headers only; libsane.so.1 itself is opened at first use (dlopen), so a
# machine without it finds no scanner instead of failing to start.
target_link_libraries(platform_system PUBLIC ${CMAKE_DL_LIBS})
