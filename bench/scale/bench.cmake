# The scale job (bench_scale's own side), a program run as a whole process against `vips`, and
# the floor beside it: a program that only makes the picture's bytes of fresh memory resident.
add_executable(scale_job ${CMAKE_CURRENT_LIST_DIR}/job/scale_job.cpp)
target_link_libraries(scale_job PRIVATE imaging)
add_executable(scale_touch_job ${CMAKE_CURRENT_LIST_DIR}/job/touch_job.cpp)
add_dependencies(bench_scale scale_job scale_touch_job)
target_compile_definitions(bench_scale PRIVATE SCALE_JOB="$<TARGET_FILE:scale_job>"
                                               TOUCH_JOB="$<TARGET_FILE:scale_touch_job>")
