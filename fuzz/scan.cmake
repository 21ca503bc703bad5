# The scanner's answers, fed from the input through a scripted port.
vf_fuzz(scan_answers scan_answers_fuzz.cpp LINK vf_scan)
target_include_directories(fuzz_scan_answers PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# The block decoding of the scan session: JPEG and JBIG blocks whose headers may announce any size.
vf_fuzz(scan_decompress scan_decompress_fuzz.cpp LINK vf_scan)
# The session's block reading over the simulated scanner, with a cancel at a point of the input's.
vf_fuzz(scan_blocks scan_blocks_fuzz.cpp LINK vf_scan)
target_sources(fuzz_scan_blocks PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/scanner/ScannerSimulator.cpp)
target_include_directories(fuzz_scan_blocks PRIVATE ${PROJECT_SOURCE_DIR}/tests)
