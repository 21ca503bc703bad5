#pragma once
// What a scan from the simulated scanner must look like: the simulator's own picture for the
// window it was given (decoded by libjpeg-turbo when it went as JPEG), enlarged by the software
// factors, turned for a long-edge back side and cut to the requested window; and the comparison
// of a scanned page with it, sample by sample on the scanner's own grid.

#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/scanner/ScannerSimulator.h"
#include "support/scanner/TestPages.h"

namespace sanetest {

// A page as the front end received it: 1 (bits, 1 dark), 8 (grey) or 24 (RGB) bits per pixel.
struct Page {
    uint32_t width = 0, height = 0, bits = 0;
    std::vector<uint8_t> data;
    uint64_t stride() const { return bits == 1 ? (width + 7) / 8 : uint64_t(width) * (bits / 8); }
    // Sample c of pixel (x, y): 0 or 255 for bits (255 dark), else the byte.
    int sample(uint32_t x, uint32_t y, uint32_t c) const {
        const uint8_t* line = &data[y * stride()];
        if (bits == 1) return (line[x / 8] & (0x80 >> (x % 8))) ? 255 : 0;
        return line[x * (bits / 8) + c];
    }
    uint32_t components() const { return bits == 24 ? 3 : 1; }
};

// A PNM file (P4, P5, P6) as scanimage writes it; false when it is none.
inline bool ReadPnm(const std::string& bytes, Page& page) {
    std::istringstream in(bytes);
    std::string magic;
    in >> magic;
    auto number = [&in](uint32_t& v) {
        for (;;) {
            in >> std::ws;
            if (in.peek() != '#') break;
            std::string comment;
            std::getline(in, comment);
        }
        return static_cast<bool>(in >> v);
    };
    uint32_t maxval = 1;
    if (!number(page.width) || !number(page.height)) return false;
    if (magic == "P4") {
        page.bits = 1;
    } else if (magic == "P5" || magic == "P6") {
        if (!number(maxval) || maxval != 255) return false;
        page.bits = magic == "P5" ? 8 : 24;
    } else {
        return false;
    }
    in.get();  // the one white space after the header
    const size_t size = static_cast<size_t>(page.stride() * page.height);
    page.data.resize(size);
    in.read(reinterpret_cast<char*>(page.data.data()), static_cast<std::streamsize>(size));
    return static_cast<size_t>(in.gcount()) == size;
}

// The picture the simulator scanned for its last window, as the backend must have decoded it.
// linesPerBlock: as the simulator was told (its JPEG blocks are streams of their own).
inline Page ScannedPicture(const vftest::SimulatedWindow& window, uint32_t linesPerBlock) {
    const bool color = window.composition == 5;
    const bool bilevel = window.composition == 0 || window.composition == 1;
    const vftest::TestImage image = vftest::MakeTestImage(window.widthPixels, window.heightPixels, color ? 3 : 1);
    Page page;
    page.width = image.width;
    page.height = image.height;
    if (bilevel) {
        page.bits = 1;
        page.data = vftest::ToBilevel(image);
        return page;
    }
    page.bits = color ? 24 : 8;
    if (window.compression != vftest::vsip::JPEG_LOSSY && window.compression != 5) {
        page.data = image.pixels;
        return page;
    }
    // The same blocks the simulator sent, decoded by libjpeg-turbo.
    const vftest::SimulatedPage blocks = vftest::JpegPage(image, linesPerBlock);
    tjhandle handle = tjInitDecompress();
    page.data.resize(static_cast<size_t>(page.stride() * page.height));
    uint32_t top = 0;
    for (const vftest::SimulatedBlock& block : blocks) {
        const uint32_t lines = std::min(linesPerBlock, page.height - top);
        tjDecompress2(handle, block.data.data(), static_cast<unsigned long>(block.data.size()),
                      page.data.data() + top * page.stride(), static_cast<int>(page.width), 0,
                      static_cast<int>(lines), color ? TJPF_RGB : TJPF_GRAY, TJFLAG_ACCURATEDCT);
        top += lines;
    }
    tjDestroy(handle);
    return page;
}

// How the scanned picture becomes the page: enlarged by scaleX x scaleY, the back side of a
// long-edge duplex sheet turned by 180 degrees (on the enlarged page of pageWidth x pageHeight
// pixels), then the window at (left, top) cut out.
struct Expected {
    uint32_t scaleX = 1, scaleY = 1;
    uint32_t reduceX = 1, reduceY = 1;  // the page takes every reduceX-th pixel of every reduceY-th line
    bool turned = false;
    uint32_t pageWidth = 0, pageHeight = 0;  // needed when turned
    uint32_t left = 0, top = 0;
    int tolerance = 0;  // per sample; 0 exact
};

// "" when the page matches: every page pixel that lies on the scanner's grid (a multiple of the
// factors) and inside the picture equals the picture's sample; else the first difference.
inline std::string Compare(const Page& page, const Page& picture, const Expected& e) {
    if (page.bits != picture.bits) return "depth " + std::to_string(page.bits) + " instead of " + std::to_string(picture.bits);
    uint64_t compared = 0;
    for (uint32_t y = 0; y < page.height; ++y) {
        for (uint32_t x = 0; x < page.width; ++x) {
            int64_t px = int64_t(x) + e.left, py = int64_t(y) + e.top;
            if (e.turned) {
                px = int64_t(e.pageWidth) - 1 - px;
                py = int64_t(e.pageHeight) - 1 - py;
            }
            if (px < 0 || py < 0 || px % e.scaleX != 0 || py % e.scaleY != 0) continue;
            const uint32_t sx = uint32_t(px / e.scaleX) * e.reduceX, sy = uint32_t(py / e.scaleY) * e.reduceY;
            if (sx >= picture.width || sy >= picture.height) continue;
            for (uint32_t c = 0; c < page.components(); ++c) {
                const int a = page.sample(x, y, c), b = picture.sample(sx, sy, c);
                if (a - b > e.tolerance || b - a > e.tolerance) {
                    char text[160];
                    std::snprintf(text, sizeof text, "pixel (%u, %u) sample %u is %d, the scanner's (%u, %u) is %d", x,
                                  y, c, a, sx, sy, b);
                    return text;
                }
            }
            ++compared;
        }
    }
    if (compared == 0) return "no pixel to compare";
    return "";
}

// "" when every page pixel lies within the range of the scanner's samples around the point it
// stands for, widened by one pixel on each side (a resampler places each band's lines over that
// band alone) and by the tolerance: the picture's pixels from x scanned / requested to
// (x + 1) scanned / requested, the next one too when the page is finer than the scan. Whatever
// the reduction or enlargement, a page that shows the picture where it lies passes; a page
// shifted, stretched, or with filler or foreign bytes in it does not.
inline std::string CompareResampled(const Page& page, const Page& picture, uint32_t scannedX,
                                    uint32_t scannedY, uint32_t requestedX, uint32_t requestedY,
                                    int tolerance) {
    if (page.bits != picture.bits)
        return "depth " + std::to_string(page.bits) + " instead of " + std::to_string(picture.bits);
    if (picture.width == 0 || picture.height == 0 || requestedX == 0 || requestedY == 0) return "no picture";
    // The source range [first, last] of page pixel i on one axis.
    const auto range = [](uint32_t i, uint32_t scanned, uint32_t requested, uint32_t size, uint32_t& first,
                          uint32_t& last) {
        const uint64_t lo = uint64_t(i) * scanned / requested;
        uint64_t hi = (uint64_t(i + 1) * scanned + requested - 1) / requested - 1;
        if (hi < lo + 1) hi = lo + 1;
        first = static_cast<uint32_t>(std::min<uint64_t>(lo > 0 ? lo - 1 : 0, size - 1));
        last = static_cast<uint32_t>(std::min<uint64_t>(hi + 1, size - 1));
    };
    for (uint32_t y = 0; y < page.height; ++y) {
        uint32_t y0, y1;
        range(y, scannedY, requestedY, picture.height, y0, y1);
        for (uint32_t x = 0; x < page.width; ++x) {
            uint32_t x0, x1;
            range(x, scannedX, requestedX, picture.width, x0, x1);
            for (uint32_t c = 0; c < page.components(); ++c) {
                int low = 255, high = 0;
                for (uint32_t sy = y0; sy <= y1; ++sy)
                    for (uint32_t sx = x0; sx <= x1; ++sx) {
                        const int v = picture.sample(sx, sy, c);
                        low = std::min(low, v);
                        high = std::max(high, v);
                    }
                const int a = page.sample(x, y, c);
                if (a < low - tolerance || a > high + tolerance) {
                    char text[200];
                    std::snprintf(
                        text, sizeof text,
                        "pixel (%u, %u) sample %u is %d, the scanner's (%u..%u, %u..%u) lie in %d..%d", x, y,
                        c, a, x0, x1, y0, y1, low, high);
                    return text;
                }
            }
        }
    }
    return "";
}

}  // namespace sanetest
