#pragma once
// Test pages for the raster filter: Ghostscript renders the PostScript pages of the tests' data
// folder, and an ordered dither turns grey bands into printer planes.

#include <cstdint>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace vpltest {

using Bytes = std::vector<uint8_t>;

using TempDir = VfTestSupport::TempDir;

// The tests' data folder (PostScript pages, PPD files).
std::string data_dir();

struct Gray {
    uint32_t width = 0, height = 0;
    Bytes pixels;  // 0 black, 255 white
};

// Renders the first page of a PostScript or PDF file to 8-bit grey at dpi; false when gs fails.
bool render_gray(const std::string& document, int dpi, Gray& out);
// Runs a command through the shell; returns its exit status.
int run(const std::string& command);
bool read_file(const std::string& path, Bytes& out);
bool write_file(const std::string& path, const void* data, size_t size);

// One blank compressed CUPS raster page (version 2): every line is code 128 (blank to its end) and
// each line record stands for 256 lines, so the stream is a few kilobytes whatever size its header
// declares. 8 bits per pixel is grey, more is sRGB.
Bytes blank_raster_page(uint32_t width, uint32_t height, uint32_t bits_per_pixel, uint32_t dpi);

// Lines [y0, y0 + lines) of a grey page as a plane of bpp bits per pixel, width_bytes per line,
// through a 4x4 ordered dither; in the plane a 0 bit is toner.
Bytes dither_band(const Gray& page, uint32_t y0, uint32_t lines, uint32_t width_bytes, int bpp);

}  // namespace vpltest
