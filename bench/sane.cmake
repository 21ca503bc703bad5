# scanimage with the built backend scanning A4 600 dpi pages from the simulated scanner over
# loopback, and a bare front end that only reads, against the simulator's sending alone and the
# decoder alone.
vf_bench(sane_scan sane_scan_bench.cpp LINK vf_scan vf_device_net vf_scanner_sim)
target_include_directories(bench_sane_scan PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_sane_scan PRIVATE VF_SANE_LIBRARY_DIR="$<TARGET_FILE_DIR:sane-vmfp_merinta>")
add_dependencies(bench_sane_scan sane-vmfp_merinta bench_sane_read_page)
# The bare front end: the backend's entry points, sane_read until the page ends, nothing written.
add_executable(bench_sane_read_page sane_read_page.c)
target_compile_options(bench_sane_read_page PRIVATE -Wall -Wextra $<$<BOOL:${VF_WERROR}>:-Werror>)
target_link_libraries(bench_sane_read_page PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(bench_sane_scan PRIVATE VF_SANE_READ_PAGE="$<TARGET_FILE:bench_sane_read_page>")
