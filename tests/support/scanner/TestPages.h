#pragma once
// Pages for the simulated scanner, made from a picture: raw lines in each colour layout, or
// blocks compressed by the real codecs (libjpeg-turbo for JPEG, jbigkit for JBIG), each block a
// complete stream of its own as a scanner sends them.

#include <cstdint>
#include <vector>

#include "ScannerSimulator.h"

namespace vftest {

// 8-bit samples, one (grey) or three (red, green, blue) per pixel, lines back to back.
struct TestImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t components = 3;
    Bytes pixels;
};

// A picture with gradients, edges and text-like strokes, the same for the same size.
TestImage MakeTestImage(uint32_t width, uint32_t height, uint32_t components);
// One bit per pixel, the leftmost in the most significant bit, 1 for dark, lines padded to bytes.
Bytes ToBilevel(const TestImage& image);

enum class RawLayout {
    Bits,      // bi-level; READ announces the width in bytes
    Gray,      // one byte per pixel
    Triplets,  // red, green, blue per pixel
    Lines,     // per line: all red, all green, all blue
};
// The image cut into blocks of linesPerBlock lines (the last one may be shorter).
SimulatedPage RawPage(const TestImage& image, RawLayout layout, uint32_t linesPerBlock);
// Each block one JPEG stream (grey or colour, as the image).
SimulatedPage JpegPage(const TestImage& image, uint32_t linesPerBlock, int quality = 85);
// Each block one JBIG bi-level image entity of the thresholded image.
SimulatedPage JbigPage(const TestImage& image, uint32_t linesPerBlock);

// A page that fits a window: the picture at the window's pixel size, in the colour mode and
// compression it asks for, cut into blocks of linesPerBlock lines.
SimulatedPage MakePageFor(const SimulatedWindow& window, uint32_t linesPerBlock);

}  // namespace vftest
