# Libraries of the OS-services layer. Colour management: LittleCMS 2.
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
target_link_libraries(platform_system PUBLIC PkgConfig::LCMS2)
