# Raster filter: each band codec and the JBIG encoder on an A4 600 dpi band set (MB/s of plane
# bytes), the JBIG encoder against libjbig's jbg85 encoder on the same planes.
find_library(BENCH_JBIG_LIBRARY jbig)
if(BENCH_JBIG_LIBRARY)
  vf_bench(rastertovpl_codecs rastertovpl_codecs_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/vpl/TestPages.cpp
           LINK vf_rastertovpl ${BENCH_JBIG_LIBRARY})
  target_include_directories(bench_rastertovpl_codecs PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/vpl ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_rastertovpl_codecs PRIVATE VPL_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/rastertovpl/data")
endif()
