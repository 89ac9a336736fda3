# The README's resize program, built as users build it, run as a whole process by bench_cold.
add_executable(cold_resize ${CMAKE_SOURCE_DIR}/packaging/example/resize.cpp)
target_link_libraries(cold_resize PRIVATE imaging)
add_dependencies(bench_cold cold_resize)
target_compile_definitions(bench_cold PRIVATE COLD_RESIZE="$<TARGET_FILE:cold_resize>")
