# Whole A4 pages scanned from the simulated scanner over loopback TCP through the scan session,
# against decoding the same blocks alone.
vf_bench(scan_session scan_session_bench.cpp LINK vf_scan vf_device_net vf_scanner_sim)
target_include_directories(bench_scan_session PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# Peak memory that a few hostile bytes from a scanner cost: huge JBIG headers and READ answers.
vf_bench(scan_memory_probe scan_memory_probe.cpp LINK vf_scan vf_device_net vf_scanner_sim)
target_include_directories(bench_scan_memory_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests)
