/*
 * Declares the five rotation and flip entry points of CImageTransform. Each one ignores its two
 * sizes, its unsigned int and both buffers, and returns -1 without writing to the output buffer.
 */
#include "vf/sane/utils/ImageTransform.h"

// The result is -1 whatever the input is, so callers can read it as the outcome of every transform
// here.
long CImageTransform::Rotate180(unsigned long, unsigned long, unsigned int, const unsigned char*, unsigned char*) {
    return -1;
}
long CImageTransform::Rotate270(unsigned long, unsigned long, unsigned int, const unsigned char*, unsigned char*) {
    return -1;
}
long CImageTransform::Rotate90(unsigned long, unsigned long, unsigned int, const unsigned char*, unsigned char*) {
    return -1;
}
long CImageTransform::VerticalFlip(unsigned long, unsigned long, unsigned int, const unsigned char*, unsigned char*) {
    return -1;
}
long CImageTransform::HorizontalFlip(unsigned long, unsigned long, unsigned int, const unsigned char*, unsigned char*) {
    return -1;
}
