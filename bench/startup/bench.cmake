# The README's resize program (cold_resize, bench/cold) timed as a whole process against cjpeg,
# and floors beside it: an empty program linked to Qt Widgets, an empty C++ program, and the
# least a C++ program decoding JPEG with libjpeg loads (the C++ runtime and libjpeg).
add_executable(startup_qt_floor ${CMAKE_CURRENT_LIST_DIR}/floor/qt_floor.cpp)
target_link_libraries(startup_qt_floor PRIVATE Qt6::Widgets)
add_executable(startup_bare_floor ${CMAKE_CURRENT_LIST_DIR}/floor/bare_floor.cpp)
add_executable(startup_cxx_jpeg_floor ${CMAKE_CURRENT_LIST_DIR}/floor/cxx_jpeg_floor.cpp)
target_link_libraries(startup_cxx_jpeg_floor PRIVATE jpeg)
add_dependencies(bench_startup cold_resize startup_qt_floor startup_bare_floor startup_cxx_jpeg_floor)
target_compile_definitions(bench_startup PRIVATE COLD_RESIZE="$<TARGET_FILE:cold_resize>"
  QT_FLOOR="$<TARGET_FILE:startup_qt_floor>" BARE_FLOOR="$<TARGET_FILE:startup_bare_floor>"
  CXX_JPEG_FLOOR="$<TARGET_FILE:startup_cxx_jpeg_floor>")
