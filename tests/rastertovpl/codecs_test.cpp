// Band codecs: the worked examples byte for byte, round trips through decoders written from the
// record formats over real bands, and the no-gain rule.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "TestPages.h"
#include "VplDecoders.h"
#include "vf/rastertovpl/codecs.h"

namespace {

using vpltest::Bytes;

// Reads pairs of hex digits and skips spaces between pairs; the loop needs two characters left, so
// a lone last digit is dropped. For example, "77FF 03" gives 77 FF 03.
Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes repeat(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes rle(const Bytes& line, uint32_t lines = 1) {
    Bytes out(line.size() * 2 + 64);
    const uint32_t width = static_cast<uint32_t>(line.size() / lines);
    const size_t n = compress_rle(out.data(), out.size(), line.data(), lines, width, 0);
    EXPECT_EQ(n, compress_rle(nullptr, 0, line.data(), lines, width, CODEC_COUNT_ONLY));
    out.resize(n);
    return out;
}

TEST(RunLength, WorkedExamples) {
    // Bytes 0 to 119 have no two equal neighbours, so nothing can be coded as a run.
    Bytes literal120(120);
    for (size_t i = 0; i < literal120.size(); ++i) literal120[i] = static_cast<uint8_t>(i);
    struct Case {
        const char* name;
        Bytes line;
        Bytes coded;
    } cases[] = {
        {"mixed line of 37", cat({repeat(10, 0xFF), hex("00112233"), repeat(3, 0xFF), repeat(20, 0x5A)}),
         hex("77FF 0300112233 7EFF 6D5A 00")},
        {"one byte", hex("C3"), hex("00C3 0000")},
        {"literal of 120", literal120, cat({hex("8077"), literal120, hex("0000")})},
        {"run of 70", repeat(70, 0x42), hex("FFBB42 00")},
        {"run of 10", repeat(10, 0x42), hex("7742 0000")},
        // A pair with only one byte after it ends the literal; a pair inside stays in it.
        {"pair near the end", hex("0102 0303 04"), hex("010102 7F03 0004 00")},
        {"pair inside a literal", hex("01 0202 03 04 05"), hex("05010202030405 00")},
    };
    // The scoped trace puts the case name on any failure inside the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rle(c.line), c.coded);
    }
}

TEST(RunLength, LinesAreCodedApartAndLongRunsSplit) {
    // Runs never cross lines: two lines of 4 equal bytes are two runs.
    EXPECT_EQ(rle(repeat(8, 0), 2), hex("7D00 7D00"));
    // Zero lines with a null plane and a null buffer must count to zero bytes, so the codec may
    // not touch either pointer when there is nothing to code.
    EXPECT_EQ(compress_rle(nullptr, 0, nullptr, 0, 10, CODEC_COUNT_ONLY), 0u);
    // Longer than the longest code: split so that each part is a run.
    const Bytes line = repeat(16386, 0xAB);
    // The check goes through the separate decoder rather than fixed bytes, so any valid way of
    // splitting 16386 equal bytes passes.
    Bytes plane;
    const Bytes coded = rle(line);
    ASSERT_TRUE(vpltest::decode_rle(coded.data(), coded.size(), 16386, 1, plane));
    EXPECT_EQ(plane, line);
}

// A give-up comes back as an empty vector, so callers can tell it apart from real codes. The line
// count is the plane size over the width; for example, 32 bytes at width 16 give 2 lines.
Bytes mode13(const Bytes& plane, uint32_t width, unsigned flags) {
    Bytes out(plane.size() * 2 + 64);
    const uint32_t lines = static_cast<uint32_t>(plane.size() / width);
    const size_t n = compress_mode13(out.data(), out.size(), plane.data(), lines, width, flags);
    if (n == MODE13_GIVE_UP) return {};
    out.resize(n);
    return out;
}

TEST(Mode13, WorkedExamples) {
    // Inverted bits with runs at pixels 24 (1 long) and 27 (5 long) on a 16-byte line.
    Bytes line(16, 0xFF);
    // 0x7F & 0xE0 is 0x60, so with inversion pixels 24 and 27 to 31 are set and 25 and 26 are
    // clear.
    line[3] = static_cast<uint8_t>(~0x80 & ~0x1F);
    Bytes two_lines = line;
    // The second line is all 0xFF, which is blank once inverted. Only the first four code bytes
    // are compared.
    two_lines.resize(32, 0xFF);
    const Bytes coded = mode13(two_lines, 16, MODE13_INVERT);
    ASSERT_GE(coded.size(), 4u);
    EXPECT_EQ(Bytes(coded.begin(), coded.begin() + 4), hex("0118 0503"));

    // A run at pixel 16 of the next line after one that started at pixel 105.
    Bytes plane(2 * 16, 0x00);
    plane[105 / 8] |= static_cast<uint8_t>(0x80 >> (105 % 8));
    plane[16 + 2] = 0x80;
    const Bytes c2 = mode13(plane, 16, 0);
    ASSERT_GE(c2.size(), 4u);
    EXPECT_EQ(c2[2], 0x41);
    EXPECT_EQ(c2[3], 0xA7);
}

TEST(Mode13, CodeFormsAndTerminator) {
    struct Case {
        const char* name;
        uint32_t width, lines;
        std::vector<std::pair<uint32_t, std::pair<uint32_t, uint32_t>>> runs;  // line, start, length
        Bytes codes;
    } cases[] = {
        {"2-byte", 64, 5, {{0, {8, 8}}}, hex("0808")},
        {"4-byte for a long run", 64, 5, {{0, {0, 100}}}, hex("8000 8064")},
        {"4-byte for two skipped lines", 64, 5, {{2, {3, 1}}}, hex("8003 A001")},
        {"6-byte for a far line", 64, 10, {{5, {2, 1}}}, hex("C0000A02 C001")},
        {"6-byte for a run past 4095", 1024, 5, {{0, {0, 5000}}}, hex("C0000000 D388")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each run sets bits MSB first in its line: pixel x goes to byte x / 8 with mask 0x80 >>
        // (x % 8).
        Bytes plane(size_t{c.width} * c.lines, 0);
        for (const auto& r : c.runs)
            for (uint32_t x = r.second.first; x < r.second.first + r.second.second; ++x)
                plane[r.first * c.width + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        const Bytes coded = mode13(plane, c.width, 0);
        ASSERT_FALSE(coded.empty());
        // The output must be a multiple of 4 bytes and must start with exactly the expected codes,
        // followed by two zero bytes. The separate decoder must then rebuild the plane bit for
        // bit.
        EXPECT_EQ(coded.size() % 4, 0u);
        ASSERT_GE(coded.size(), c.codes.size() + 2);
        EXPECT_EQ(Bytes(coded.begin(), coded.begin() + static_cast<long>(c.codes.size())), c.codes);
        EXPECT_EQ(coded[c.codes.size()], 0);
        EXPECT_EQ(coded[c.codes.size() + 1], 0);
        Bytes back;
        ASSERT_TRUE(vpltest::decode_mode13(coded.data(), coded.size(), c.width, c.lines, false, back));
        EXPECT_EQ(back, plane);
    }
}

TEST(Mode13, GivesUpWhenItCannotGain) {
    // Alternate pixels: one code per set pixel costs more than the raw bytes.
    const Bytes plane(64 * 10, 0x55);
    Bytes out(plane.size() * 10);
    EXPECT_EQ(compress_mode13(out.data(), out.size(), plane.data(), 10, 64, 0), MODE13_GIVE_UP);
    EXPECT_EQ(compress_mode13(nullptr, 0, plane.data(), 10, 64, CODEC_COUNT_ONLY), MODE13_GIVE_UP);
    // The end rule: the codes and the terminator must stay below the raw size.
    const Bytes tiny(2, 0x00);
    EXPECT_EQ(compress_mode13(out.data(), out.size(), tiny.data(), 1, 2, MODE13_INVERT), MODE13_GIVE_UP);
}

TEST(Mode17, SmallPlaneGoesRaw) {
    // Mode 17 takes the width before the line count, unlike the other two codecs. The varied bytes
    // i * 7 leave nothing to gain, and a result above the plane size means the plane went raw.
    Bytes plane(8 * 16);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i * 7);
    Bytes out(plane.size() * 13 / 10), scratch(plane.size());
    EXPECT_GT(compress_mode17(out.data(), out.size(), plane.data(), 8, 16, scratch.data(), 50), plane.size());
}

TEST(Mode17, HeaderTableAndCodes) {
    // A plane of one repeated byte: all distances tie, the table is 1 to 64, the prefix one byte.
    const uint32_t width = 64, lines = 64;
    const Bytes plane(size_t{width} * lines, 0xFF);
    Bytes out(plane.size()), scratch(plane.size());
    const size_t n = compress_mode17(out.data(), out.size(), plane.data(), width, lines, scratch.data(), 50);
    ASSERT_LT(n, plane.size());
    // After the first 8 bytes comes a table of 16-bit little-endian entries. Entry 0 is FF FF,
    // which is -1, and entry 63 at byte 8 + 126 is C0 FF, which is 0xFFC0 or -64.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), hex("EFCDAB09 40000000"));
    EXPECT_EQ(out[8], 0xFF);  // -1
    EXPECT_EQ(out[9], 0xFF);
    EXPECT_EQ(out[8 + 2 * 63], 0xC0);  // -64
    EXPECT_EQ(out[9 + 2 * 63], 0xFF);
    Bytes back;
    ASSERT_TRUE(vpltest::decode_mode17(out.data(), n, width, lines, back));
    EXPECT_EQ(back, plane);
}

TEST(Transpose, ColumnsBecomeRows) {
    // There are 2 lines of 3 bytes. Output row j holds column j, so 01 02 03 / 04 05 06 becomes 01
    // 04 / 02 05 / 03 06.
    const Bytes plane = hex("010203 040506");
    Bytes out(6);
    transpose_bytes(plane.data(), 3, 2, out.data());
    EXPECT_EQ(out, hex("0104 0205 0306"));
}

// ---- round trips over real bands ----

struct Pages {
    vpltest::Gray text, photo;
    bool ok = false;
};

const Pages& pages() {
    // Both pages are rendered once at 300 dpi and kept in a function-local static for every later
    // call. ok is false if either render fails.
    static Pages p = [] {
        Pages r;
        r.ok = vpltest::render_gray(vpltest::data_dir() + "/text.ps", 300, r.text) &&
               vpltest::render_gray(vpltest::data_dir() + "/photo.ps", 300, r.photo);
        return r;
    }();
    return p;
}

enum class Codec { Mode13, Rle, Mode17 };

// Encodes into a buffer of 13/10 of the plane, as the renderer does; decodes what was not given up.
void round_trip(Codec codec, const Bytes& plane, uint32_t width, uint32_t lines, int& compressed) {
    // The scratch buffer is used only by mode 17. The output room of 13/10 of the plane lets a
    // coded result pass the plane size, which is how no gain is signalled.
    Bytes out(plane.size() * 13 / 10), scratch(plane.size());
    size_t n = 0;
    switch (codec) {
        case Codec::Mode13:
            n = compress_mode13(out.data(), out.size(), plane.data(), lines, width, MODE13_INVERT);
            ASSERT_EQ(n, compress_mode13(nullptr, 0, plane.data(), lines, width, MODE13_INVERT | CODEC_COUNT_ONLY));
            break;
        case Codec::Rle:
            n = compress_rle(out.data(), out.size(), plane.data(), lines, width, 0);
            ASSERT_EQ(n, compress_rle(nullptr, 0, plane.data(), lines, width, CODEC_COUNT_ONLY));
            break;
        case Codec::Mode17:
            n = compress_mode17(out.data(), out.size(), plane.data(), width, lines, scratch.data(), 50);
            break;
    }
    // A result larger than the plane is not decoded and does not count as compressed.
    if (n > plane.size()) return;  // written raw
    ++compressed;
    Bytes back;
    std::string why;
    bool ok = false;
    switch (codec) {
        case Codec::Mode13: ok = vpltest::decode_mode13(out.data(), n, width, lines, true, back, &why); break;
        case Codec::Rle: ok = vpltest::decode_rle(out.data(), n, width, lines, back, &why); break;
        case Codec::Mode17: ok = vpltest::decode_mode17(out.data(), n, width, lines, back, &why); break;
    }
    ASSERT_TRUE(ok) << why;
    ASSERT_EQ(back, plane);
}

TEST(Codecs, RoundTripOverRenderedBands) {
    const Pages& p = pages();
    ASSERT_TRUE(p.ok) << "Ghostscript could not render the test pages";
    const uint32_t lines = 128;
    for (const auto* page : {&p.text, &p.photo}) {
        for (int bpp : {1, 2, 4}) {
            // Bytes per line are rounded up to a multiple of 32. For example, 2480 pixels at 2 bpp
            // are 4960 bits, (4960 + 255) / 256 = 20, and 20 * 32 = 640 bytes.
            const uint32_t width = (page->width * static_cast<uint32_t>(bpp) + 255) / 256 * 32;
            for (Codec codec : {Codec::Mode13, Codec::Rle, Codec::Mode17}) {
                SCOPED_TRACE(std::string(page == &p.text ? "text" : "photo") + " bpp " + std::to_string(bpp) +
                             " codec " + std::to_string(static_cast<int>(codec)));
                int compressed = 0;
                for (uint32_t y0 = 0; y0 + lines <= page->height; y0 += 9 * lines)
                    round_trip(codec, vpltest::dither_band(*page, y0, lines, width, bpp), width, lines, compressed);
                // Photo bands may all go raw, but the text page must compress at least one band
                // for every depth and codec.
                if (page == &p.text) {
                    EXPECT_GT(compressed, 0) << "no text band compressed";
                }
            }
        }
    }
}

TEST(Codecs, NoGainMeansLargerThanThePlane) {
    std::mt19937 rng(1);
    Bytes plane(620 * 128);
    for (uint8_t& b : plane) b = static_cast<uint8_t>(rng());
    Bytes out(plane.size() * 13 / 10), scratch(plane.size());
    EXPECT_GT(compress_mode13(out.data(), out.size(), plane.data(), 128, 620, MODE13_INVERT), plane.size());
    EXPECT_GT(compress_rle(out.data(), out.size(), plane.data(), 128, 620, 0), plane.size());
    // When nothing is gained, mode 17 returns exactly 8 bytes more than the plane.
    EXPECT_EQ(compress_mode17(out.data(), out.size(), plane.data(), 620, 128, scratch.data(), 50), 8 + plane.size());
}

TEST(Codecs, OutputRoomIsNeverExceeded) {
    // Output buffers exactly as large as the give-up limits: an overflow shows under ASan.
    const Bytes alternating(64 * 64, 0x55);
    // Room 0 and room 3 are too small for anything. The check is that each codec returns a no-gain
    // size instead of writing past the room.
    for (size_t room : {size_t{0}, size_t{3}, size_t{100}, size_t{600}}) {
        Bytes out(room);
        EXPECT_GT(compress_mode13(out.data(), room, alternating.data(), 64, 64, 0), alternating.size());
        // RLE with room above 200 is only required to return something positive, because the
        // alternating plane may fit there.
        EXPECT_GT(compress_rle(out.data(), room, alternating.data(), 64, 64, 0), room > 200 ? 0u : alternating.size());
        // Mode 17 runs here without a scratch buffer. Its result must either fit in the room or
        // mean no gain.
        const size_t n17 = compress_mode17(out.data(), room, alternating.data(), 64, 64, nullptr, 50);
        EXPECT_TRUE(n17 <= room || n17 > alternating.size()) << n17;
    }
}

}  // namespace
