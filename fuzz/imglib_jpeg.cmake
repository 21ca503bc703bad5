# The JPEG decoder: size estimate and decoding, and the fast routines against the one-bit reference.
vf_fuzz(imglib_jpeg imglib_jpeg_fuzz.cpp LINK vf_imglib)
target_include_directories(fuzz_imglib_jpeg PRIVATE ${PROJECT_SOURCE_DIR}/tests)
