# The scan path after decoding: the line cutter (colour swap, software scale), the trimmer and the
# long-edge duplex turner on A4 pages at 600 dpi, against the device's own copy of the page.
vf_bench(sane_stream sane_stream_bench.cpp LINK vf_sane)
target_include_directories(bench_sane_stream PRIVATE ${PROJECT_SOURCE_DIR}/tests/sane ${PROJECT_SOURCE_DIR}/bench)
