# The JBIG decoder: hostile blocks in fuzzer-chosen chunks, and jbigkit-encoded bitmaps that must
# come back unchanged.
find_library(VF_FUZZ_JBIG_LIBRARY NAMES jbig REQUIRED)
vf_fuzz(imglib_jbig imglib_jbig_fuzz.cpp LINK vf_imglib)
vf_fuzz(imglib_jbig_roundtrip imglib_jbig_roundtrip_fuzz.cpp LINK vf_imglib ${VF_FUZZ_JBIG_LIBRARY})
