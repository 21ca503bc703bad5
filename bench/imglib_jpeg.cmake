# The JPEG decoder against libturbojpeg, with and without its SIMD code, on a rendered A4 page.
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
vf_bench(imglib_jpeg imglib_jpeg_bench.cpp LINK vf_imglib PkgConfig::TURBOJPEG)
target_include_directories(bench_imglib_jpeg PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_imglib_jpeg PRIVATE VF_JPEG_BENCH_PAGE="${CMAKE_CURRENT_SOURCE_DIR}/imglib_jpeg_page.ps")
# One block through the scan session's decoding, for /usr/bin/time: what a few bytes cost the host.
vf_bench(imglib_block_cost imglib_block_cost.cpp LINK vf_scan)
target_include_directories(bench_imglib_block_cost PRIVATE ${PROJECT_SOURCE_DIR}/tests)
