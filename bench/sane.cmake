# scanimage with the built backend scanning A4 600 dpi pages from the simulated scanner over
# loopback, against the simulator's sending alone and the decoder alone.
vf_bench(sane_scan sane_scan_bench.cpp LINK vf_scan vf_device_net vf_scanner_sim)
target_include_directories(bench_sane_scan PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_sane_scan PRIVATE VF_SANE_LIBRARY_DIR="$<TARGET_FILE_DIR:sane-vmfp_merinta>")
add_dependencies(bench_sane_scan sane-vmfp_merinta)
