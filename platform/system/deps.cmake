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
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libavutil)
target_link_libraries(platform_system PUBLIC PkgConfig::FFMPEG)
# Screen capture: xcb, with XFixes for the pointer's image.
pkg_check_modules(XCB_CAPTURE REQUIRED IMPORTED_TARGET xcb xcb-xfixes)
target_link_libraries(platform_system PUBLIC PkgConfig::XCB_CAPTURE)
