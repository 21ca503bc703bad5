# The PostScript filter against CUPS's pstops on a 300-page job.
vf_bench(pstovelps pstovelps_bench.cpp LINK vf_pstovelps)
target_include_directories(bench_pstovelps PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_pstovelps PRIVATE PSTOVELPS_FILTER="$<TARGET_FILE:pstovelps>")
add_dependencies(bench_pstovelps pstovelps)
