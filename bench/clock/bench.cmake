# The clock's tick: its window and pictures come from the clock_app library and app/assets.
target_link_libraries(bench_clock PRIVATE clock_app)
target_compile_definitions(bench_clock PRIVATE IE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
