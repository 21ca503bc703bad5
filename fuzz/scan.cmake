# The scanner's answers, fed from the input through a scripted port.
vf_fuzz(scan_answers scan_answers_fuzz.cpp LINK vf_scan)
target_include_directories(fuzz_scan_answers PRIVATE ${PROJECT_SOURCE_DIR}/tests)
