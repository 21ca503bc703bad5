# The image stream chain and the line cutter under any geometry a broken device could announce.
vf_fuzz(sane_stream sane_stream_fuzz.cpp LINK vf_sane)
target_include_directories(fuzz_sane_stream PRIVATE ${PROJECT_SOURCE_DIR}/tests/sane)
