# The scale job (bench_scale's own side), a program run as a whole process against `vips`.
add_executable(scale_job ${CMAKE_CURRENT_LIST_DIR}/job/scale_job.cpp)
target_link_libraries(scale_job PRIVATE imaging)
add_dependencies(bench_scale scale_job)
target_compile_definitions(bench_scale PRIVATE SCALE_JOB="$<TARGET_FILE:scale_job>")
