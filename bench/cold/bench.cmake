# The README's resize program, built as users build it, run as a whole process by bench_cold.
add_executable(cold_resize ${CMAKE_SOURCE_DIR}/packaging/example/resize.cpp)
target_link_libraries(cold_resize PRIVATE imaging)
# It only reads, resizes and writes: no dialogs, acquisition or screen (imaging/CMakeLists.txt).
set_target_properties(cold_resize PROPERTIES IE_WITHOUT_WINDOWED_PARTS ON)
# Linked as packaging/example/CMakeLists.txt links it.
target_link_options(cold_resize PRIVATE -static-libstdc++ -static-libgcc)
add_dependencies(bench_cold cold_resize)
target_compile_definitions(bench_cold PRIVATE COLD_RESIZE="$<TARGET_FILE:cold_resize>")
