# LittleCMS is the peer of the CIELab conversions; linked to this benchmark only.
pkg_check_modules(LCMS2 IMPORTED_TARGET lcms2)
if(LCMS2_FOUND)
  target_link_libraries(bench_corehelpers PRIVATE PkgConfig::LCMS2)
  target_compile_definitions(bench_corehelpers PRIVATE IE_BENCH_LCMS2=1)
endif()
