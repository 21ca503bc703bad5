# The scan path's image resampler and transforms over random geometries, band cuts and stages:
# every band writes exactly the bytes it reports, into buffers of exactly that size.
vf_fuzz(sane_image_resample sane_image_resample_fuzz.cpp LINK vf_sane)
