# Raster filter: the page reader over fuzzer rasters, and each band codec over fuzzer planes with
# the round-trip invariant (decoders of the tests' job reader).
vf_fuzz(raster_reader raster_reader_fuzz.cpp LINK vf_rastertovpl)
vf_fuzz(band_codecs band_codecs_fuzz.cpp LINK vf_rastertovpl)
target_sources(fuzz_band_codecs PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/vpl/VplDecoders.cpp)
target_include_directories(fuzz_band_codecs PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/vpl)
vf_fuzz(jbig_encoder jbig_encoder_fuzz.cpp LINK vf_rastertovpl jbig)
# The raster filter's whole page path (reader, geometry, colour conversion by the stand-in
# library, codecs, JBIG, records) over fuzzer rasters and job choices.
vf_fuzz(raster_page raster_page_fuzz.cpp LINK vf_rastertovpl)
target_sources(fuzz_raster_page PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/vcmssc/vcmssc.cpp
               ${PROJECT_SOURCE_DIR}/tests/support/vpl/TestPpd.cpp)
target_include_directories(fuzz_raster_page PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/vpl)
