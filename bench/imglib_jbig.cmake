# The JBIG decoder against jbigkit's decoders on rendered A4 pages (the test pages' code renders them).
find_library(VF_BENCH_JBIG_LIBRARY NAMES jbig REQUIRED)
vf_bench(imglib_jbig imglib_jbig_bench.cpp ${PROJECT_SOURCE_DIR}/tests/imglib_jbig/JbigPages.cpp
         LINK vf_imglib ${VF_BENCH_JBIG_LIBRARY})
target_include_directories(bench_imglib_jbig PRIVATE ${PROJECT_SOURCE_DIR}/tests/imglib_jbig ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_imglib_jbig PRIVATE VF_JBIG_PAGE_DIR="${CMAKE_CURRENT_BINARY_DIR}/pages")
