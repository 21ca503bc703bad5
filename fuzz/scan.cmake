# The scanner's answers, fed from the input through a scripted port.
vf_fuzz(scan_answers scan_answers_fuzz.cpp LINK vf_scan)
target_include_directories(fuzz_scan_answers PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# The block decoding of the scan session: JPEG and JBIG blocks whose headers may announce any size.
vf_fuzz(scan_decompress scan_decompress_fuzz.cpp LINK vf_scan)
