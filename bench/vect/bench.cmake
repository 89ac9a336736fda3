# libdxflib, the DXF import's peer (bench only).
find_library(IE_DXFLIB dxflib)
find_path(IE_DXFLIB_INCLUDE dxflib/dl_dxf.h)
if(IE_DXFLIB AND IE_DXFLIB_INCLUDE)
  target_link_libraries(bench_vect PRIVATE ${IE_DXFLIB})
  target_include_directories(bench_vect PRIVATE ${IE_DXFLIB_INCLUDE})
  target_compile_definitions(bench_vect PRIVATE IE_BENCH_DXFLIB)
endif()

# cairo, the antialiased drawing peer of the object renderer (bench only).
pkg_check_modules(IE_BENCH_CAIRO REQUIRED IMPORTED_TARGET cairo)
target_link_libraries(bench_vect PRIVATE PkgConfig::IE_BENCH_CAIRO)
