#pragma once
// Test pages and tools for the JBIG decoder's tests: bi-level bitmaps, PBM files, the jbigkit
// programs as oracle, and pages rendered on demand (Ghostscript text, a netpbm halftone, a blank
// page) into a cache directory of the build tree that all test programs share.

#include <cstdint>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace JbigTest {

// Rows of (width + 7) / 8 bytes, leftmost pixel in the most significant bit, 1 = black.
struct Bitmap {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rows;

    uint32_t BytesPerLine() const { return (width + 7) / 8; }
    uint8_t* Row(uint32_t y) { return rows.data() + size_t(y) * BytesPerLine(); }
    const uint8_t* Row(uint32_t y) const { return rows.data() + size_t(y) * BytesPerLine(); }
    void Set(uint32_t x, uint32_t y) { Row(y)[x / 8] |= uint8_t(0x80 >> (x % 8)); }
};

Bitmap MakeBitmap(uint32_t width, uint32_t height);

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes);
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool ReadPbm(const std::string& path, Bitmap& bitmap, std::string& why);

// Runs a program without a shell, standard input and output from and to files (empty: none).
bool RunProgram(const std::vector<std::string>& argv, const std::string& input, const std::string& output,
                std::string& why);

// A test page as a PBM file, rendered once: "text" (an A4 page of text at 600 dpi from
// Ghostscript), "halftone" (an A4 photo at 600 dpi, ordered-dithered by netpbm), "diffused" (the
// same photo error-diffused), "blank" (a white A4 page at 600 dpi).
bool PagePath(const std::string& name, std::string& path, std::string& why);

using TempDir = VfTestSupport::TempDir;

// jbigkit's T.85 encoder, in process.
struct EncodeOptions {
    int options = 0x08;  // TPBON; LRLTWO 0x40, VLENGTH 0x20
    unsigned long l0 = 128;
    int mx = 8;
    unsigned long announcedHeight = 0;  // 0: the bitmap's height; 0xFFFFFFFF: unknown (VLENGTH)
    long newlenAfter = -1;              // after this many lines, announce the bitmap's height by NEWLEN
    std::string comment;                // a COMMENT segment written before the first stripe
};
std::vector<uint8_t> Encode85(const Bitmap& bitmap, const EncodeOptions& options);

// The offset of the nth (0-based) marker with this code, stepping over stuffed bytes and the
// payload of marker segments; bie.size() when there is none.
size_t FindMarker(const std::vector<uint8_t>& bie, uint8_t code, size_t nth = 0);
std::vector<uint8_t> Insert(std::vector<uint8_t> bie, size_t at, const std::vector<uint8_t>& bytes);

// A bitmap of seeded random pixels, black with the given probability in percent.
Bitmap RandomBitmap(uint32_t width, uint32_t height, unsigned seed, unsigned blackPercent = 50);

// The whole BIE in one chunk; the lines Decode reported.
std::vector<uint8_t> DecodeWhole(const std::vector<uint8_t>& bie, unsigned growthStep = 3600);
// The BIE cut into chunks of the given sizes (the last one repeats until the end; the first chunk
// is extended to hold the header and one byte); the lines of all Decode calls and of the Finish
// after the last chunk, in order.
std::vector<uint8_t> DecodeInChunks(const std::vector<uint8_t>& bie, const std::vector<size_t>& sizes,
                                    unsigned growthStep = 3600);
// The BIE cut in two at the given offset.
std::vector<uint8_t> DecodeSplit(const std::vector<uint8_t>& bie, size_t cut, unsigned growthStep = 3600);

}  // namespace JbigTest
