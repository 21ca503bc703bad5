/*
 * Helpers for the raster-filter tests: shell commands, whole-file input and output, a Ghostscript
 * render read back from a binary PGM, a software dither of grey bands, and a minimal CUPS raster
 * stream. Each function stands alone and keeps no state between calls. render_gray writes its PGM
 * inside a TempDir it creates, so callers only see the parsed pixels.
 */
#include "TestPages.h"

#include <cups/raster.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vpltest {

std::string data_dir() {
    // VPL_TEST_DATA must be defined by the build as a string.
    return VPL_TEST_DATA;
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    // std::system returns a wait status. A shell ended by a signal, or one that could not be
    // started, gives -1 here instead of an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool read_file(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // A readable empty file gives an empty vector and true.
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool write_file(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The stream state after write reflects both a failed open and a short write.
    return static_cast<bool>(out);
}

bool render_gray(const std::string& document, int dpi, Gray& out) {
    TempDir tmp;
    const std::string pgm = tmp.file("page.pgm");
    std::ostringstream cmd;
    // Both paths are wrapped in single quotes for the shell, so they must not contain a single
    // quote themselves.
    cmd << "gs -q -dSAFER -dBATCH -dNOPAUSE -dFirstPage=1 -dLastPage=1 -sDEVICE=pgmraw -r" << dpi
        << " -sOutputFile='" << pgm << "' '" << document << "' >/dev/null 2>&1";
    if (run(cmd.str()) != 0) return false;
    Bytes file;
    if (!read_file(pgm, file)) return false;
    // P5 header: magic, width, height, maximum, each after blanks and "#" comments.
    size_t pos = 2;
    unsigned values[3] = {};
    if (file.size() < 2 || file[0] != 'P' || file[1] != '5') return false;
    // Each number is read after skipping blanks and any number of comment lines. If no digits
    // follow, the value stays 0.
    for (unsigned& v : values) {
        for (;;) {
            while (pos < file.size() && std::isspace(file[pos])) ++pos;
            if (pos < file.size() && file[pos] == '#') {
                while (pos < file.size() && file[pos] != '\n') ++pos;
                continue;
            }
            break;
        }
        while (pos < file.size() && std::isdigit(file[pos])) v = v * 10 + (file[pos++] - '0');
    }
    const unsigned w = values[0], h = values[1], max = values[2];
    // One whitespace byte separates the maximum from the pixels, and it is skipped without being
    // checked.
    const size_t start = pos + 1;
    // Only 8-bit files are accepted. Bytes past width times height are ignored.
    if (max != 255 || file.size() < start + size_t{w} * h) return false;
    out.width = w;
    out.height = h;
    out.pixels.assign(file.begin() + static_cast<long>(start),
                      file.begin() + static_cast<long>(start + size_t{w} * h));
    return true;
}

Bytes dither_band(const Gray& page, uint32_t y0, uint32_t lines, uint32_t width_bytes, int bpp) {
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const int levels = (1 << bpp) - 1;
    // The width comes from width_bytes, not from the page. For example, width_bytes 75 at bpp 2
    // gives 300 pixels, and columns past page.width are dithered as white.
    const uint32_t pixels = width_bytes * 8 / static_cast<uint32_t>(bpp);
    Bytes plane(size_t{width_bytes} * lines, 0);
    for (uint32_t y = 0; y < lines; ++y) {
        for (uint32_t x = 0; x < pixels; ++x) {
            const uint32_t py = y0 + y;
            const int g =
                (py < page.height && x < page.width) ? page.pixels[size_t{py} * page.width + x] : 255;
            // Level 0 is full toner (all bits 0), the top level is paper.
            const int scaled = g * levels * 16 + bayer[py % 4][x % 4] * 255;
            int v = scaled / (255 * 16);
            if (v > levels) v = levels;
            const uint32_t bit = x * static_cast<uint32_t>(bpp);
            // Pixels are packed from the most significant bit. At bpp 2, pixel 5 starts at bit 10,
            // so it goes into byte 1 shifted left by 4.
            plane[size_t{y} * width_bytes + bit / 8] |=
                static_cast<uint8_t>(v << (8 - bpp - static_cast<int>(bit % 8)));
        }
    }
    return plane;
}

Bytes blank_raster_page(uint32_t width, uint32_t height, uint32_t bits_per_pixel, uint32_t dpi) {
    cups_page_header2_t h;
    memset(&h, 0, sizeof(h));
    h.HWResolution[0] = h.HWResolution[1] = dpi;
    h.NumCopies = 1;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBitsPerPixel = bits_per_pixel;
    // 16 bits per colour is chosen only above 24 bits per pixel, so 8 bits per pixel gives one
    // grey colour and 24 gives three sRGB colours.
    h.cupsBitsPerColor = bits_per_pixel <= 24 ? 8 : 16;
    h.cupsBytesPerLine = static_cast<unsigned>((uint64_t{width} * bits_per_pixel + 7) / 8);
    h.cupsColorSpace = bits_per_pixel == 8 ? CUPS_CSPACE_SW : CUPS_CSPACE_SRGB;
    h.cupsNumColors = bits_per_pixel / h.cupsBitsPerColor;
    Bytes b(4 + sizeof(h));
    memcpy(b.data(), "2SaR", 4);
    memcpy(b.data() + 4, &h, sizeof(h));
    // Each record is a repeat byte of n - 1 (0 to 255 covering 1 to 256 lines) followed by code
    // 128. For example, a height of 600 writes records for 256, 256 and 88 lines. A height of 0
    // writes none.
    for (uint32_t left = height; left > 0;) {
        const uint32_t n = std::min(left, 256u);
        b.push_back(static_cast<uint8_t>(n - 1));
        b.push_back(128);
        left -= n;
    }
    return b;
}

}  // namespace vpltest
