/*
 * Decodes the three band codecs back into row-major planes of width bytes by lines, so tests can
 * check what the filter writes. Each decoder walks its stream once and checks every code against
 * the band's bounds. On the first bad code it returns fail with a reason; otherwise it checks the
 * trailing padding and only then moves the result into plane, so plane is untouched on failure.
 * Mode 13 sets the bits of pixel runs in a zeroed plane, decode_rle (mode 14) emits bytes line by
 * line, and mode 17 rebuilds a column-major byte stream from a raw prefix plus literal and
 * back-reference codes, then transposes it.
 */
#include "VplDecoders.h"

#include <cstring>

namespace vpltest {
namespace {

// Stores the reason only when the caller asked for one; returning false lets every check be a
// single return fail(...).
bool fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

// Reads the low bits of v as a two's-complement field; masking first drops any tag bits above it.
// With bits 14, v 0x3FFF gives m 0x2000 and (0x1FFF - 0x2000) = -1, while 0x1FFF stays 8191.
int64_t sign_extend(uint64_t v, int bits) {
    const uint64_t m = uint64_t{1} << (bits - 1);
    v &= (uint64_t{1} << bits) - 1;
    return static_cast<int64_t>((v ^ m) - m);
}

}  // namespace

bool decode_mode13(const uint8_t* d, size_t size, uint32_t width, uint32_t lines, bool inverted, Bytes& plane,
                   std::string* error) {
    const int64_t line_px = int64_t{width} * 8;
    Bytes bits(size_t{width} * lines, 0);
    // line is the current band line and prev the start pixel of the last run; every code moves
    // relative to them.
    int64_t line = 0, prev = 0;
    size_t i = 0;
    for (;;) {
        if (i + 2 > size) return fail(error, "mode 13: no end code");
        const uint8_t b0 = d[i], b1 = d[i + 1];
        int64_t start, len;
        // Two-byte code (top bit clear): bit 6 steps one line down, bits 0-5 give the length (at
        // most 63), and the second byte is a signed step from prev. For example, b0 0x45 with b1
        // 0xFE starts a 5-pixel run one line down and two pixels left of prev.
        if ((b0 & 0x80) == 0) {
            if (b0 == 0 && b1 == 0) {
                i += 2;
                break;
            }
            line += (b0 >> 6) & 1;
            len = b0 & 0x3F;
            start = prev + static_cast<int8_t>(b1);
            i += 2;
        } else if ((b0 & 0xC0) == 0x80) {
            if (i + 4 > size) return fail(error, "mode 13: cut 4-byte code");
            const uint32_t w2 = (uint32_t{d[i + 2]} << 8) | d[i + 3];
            if ((w2 & 0xC000) != 0x8000) return fail(error, "mode 13: bad second word");
            line += (w2 >> 12) & 3;
            len = w2 & 0xFFF;
            start = prev + sign_extend((uint32_t{b0} << 8) | b1, 14);
            i += 4;
        } else {
            // Six-byte code (top bits 11): a 30-bit signed offset from the absolute position
            // line*line_px+prev, so it can reach any line and column, and a 14-bit length in a
            // word tagged 11.
            if (i + 6 > size) return fail(error, "mode 13: cut 6-byte code");
            const uint32_t w1 = (uint32_t{d[i]} << 24) | (uint32_t{d[i + 1]} << 16) | (uint32_t{d[i + 2]} << 8) | d[i + 3];
            const uint32_t w2 = (uint32_t{d[i + 4]} << 8) | d[i + 5];
            if ((w2 & 0xC000) != 0xC000) return fail(error, "mode 13: bad length word");
            const int64_t p = line * line_px + prev + sign_extend(w1, 30);
            if (p < 0) return fail(error, "mode 13: run before the band");
            line = p / line_px;
            start = p % line_px;
            len = w2 & 0x3FFF;
            i += 6;
        }
        // A run must be non-empty, fit inside one line and lie within the band, so no code can
        // write outside bits.
        if (len == 0 || start < 0 || start + len > line_px || line >= lines)
            return fail(error, "mode 13: run outside the band");
        uint8_t* row = bits.data() + static_cast<size_t>(line) * width;
        // Pixels are packed MSB first: pixel x is bit 7-(x%8) of byte x/8.
        for (int64_t x = start; x < start + len; ++x) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        // prev becomes the start of this run, not its end.
        prev = start;
    }
    // Only zero bytes may follow the end code, and the whole stream must be whole 4-byte words.
    while (i < size) {
        if (d[i++] != 0) return fail(error, "mode 13: bytes after the end code");
    }
    if (size % 4 != 0) return fail(error, "mode 13: size not a multiple of 4");
    if (inverted)
        for (uint8_t& b : bits) b = static_cast<uint8_t>(~b);
    plane = std::move(bits);
    return true;
}

bool decode_rle(const uint8_t* d, size_t size, uint32_t width, uint32_t lines, Bytes& plane, std::string* error) {
    Bytes out;
    out.reserve(size_t{width} * lines);
    size_t i = 0;
    // Codes never span lines: each line must be filled to exactly width bytes before the next one
    // begins.
    for (uint32_t y = 0; y < lines; ++y) {
        size_t have = 0;
        while (have < width) {
            if (i >= size) return fail(error, "rle: cut line");
            const uint8_t b = d[i++];
            size_t count;
            bool run;
            // One-byte codes: 0x00-0x3F are literals of 1-64 bytes; 0x40-0x7F are runs of 129-b,
            // from 65 bytes at 0x40 down to 2 at 0x7F.
            if (b < 0x40) {
                count = size_t{b} + 1;
                run = false;
            } else if (b < 0x80) {
                count = 129 - size_t{b};
                run = true;
            } else {
                if (i >= size) return fail(error, "rle: cut code");
                const size_t b1 = d[i++];
                if (b < 0xC0) {
                    count = (size_t{b} & 0x3F) * 256 + b1 + 1;
                    run = false;
                } else {
                    count = 65537 - (size_t{b} * 256 + b1);
                    run = true;
                }
            }
            if (have + count > width) return fail(error, "rle: code crosses the line end");
            if (run) {
                if (i >= size) return fail(error, "rle: cut run");
                out.insert(out.end(), count, d[i++]);
            } else {
                if (i + count > size) return fail(error, "rle: cut literal");
                out.insert(out.end(), d + i, d + i + count);
                i += count;
            }
            have += count;
        }
    }
    // After the last line, fewer than four bytes may remain, all of them zero, and the total size
    // must be a multiple of 4.
    if (size - i >= 4 || size % 4 != 0) return fail(error, "rle: bad padding");
    for (; i < size; ++i)
        if (d[i] != 0) return fail(error, "rle: padding not zero");
    plane = std::move(out);
    return true;
}

bool decode_mode17(const uint8_t* d, size_t size, uint32_t width, uint32_t lines, Bytes& plane,
                   std::string* error) {
    const size_t n = size_t{width} * lines;
    // The header is 136 bytes: a little-endian magic, a little-endian prefix length and 64
    // little-endian signed 16-bit distances (8 + 128 bytes).
    if (size < 136) return fail(error, "mode 17: short header");
    const uint32_t magic =
        uint32_t{d[0]} | (uint32_t{d[1]} << 8) | (uint32_t{d[2]} << 16) | (uint32_t{d[3]} << 24);
    if (magic != 0x09ABCDEF) return fail(error, "mode 17: bad magic");
    const uint32_t prefix =
        uint32_t{d[4]} | (uint32_t{d[5]} << 8) | (uint32_t{d[6]} << 16) | (uint32_t{d[7]} << 24);
    int32_t offset[64];
    for (int k = 0; k < 64; ++k) offset[k] = static_cast<int16_t>(d[8 + 2 * k] | (d[9 + 2 * k] << 8));
    // The prefix bytes follow the header unencoded and start the output; they may exceed neither
    // the plane nor the stream.
    if (prefix > n || 136 + prefix > size) return fail(error, "mode 17: bad prefix");
    Bytes data(d + 136, d + 136 + prefix);
    size_t i = 136 + prefix;
    while (data.size() < n) {
        if (i >= size) return fail(error, "mode 17: cut stream");
        const uint8_t b0 = d[i++];
        // Match: len is 3 plus the low seven bits of b0 plus 128 times the top two bits of b1
        // (3-514 bytes). The low six bits of b1 pick a distance, which must point back into bytes
        // already written.
        if (b0 & 0x80) {
            if (i >= size) return fail(error, "mode 17: cut match");
            const uint8_t b1 = d[i++];
            const size_t len = 3 + (b0 & 0x7F) + (size_t{b1} >> 6 << 7);
            const int32_t off = offset[b1 & 0x3F];
            if (off >= 0 || static_cast<size_t>(-off) > data.size()) return fail(error, "mode 17: bad distance");
            if (data.size() + len > n) return fail(error, "mode 17: match past the end");
            // The copy goes one byte at a time, so a distance shorter than the length repeats
            // bytes: distance -1 with length 5 writes the last byte five more times.
            for (size_t k = 0; k < len; ++k) {
                const uint8_t v = data[data.size() - static_cast<size_t>(-off)];
                data.push_back(v);
            }
        } else {
            const size_t len = size_t{b0} + 1;
            if (i + len > size || data.size() + len > n) return fail(error, "mode 17: bad literal");
            data.insert(data.end(), d + i, d + i + len);
            i += len;
        }
    }
    if (i != size) return fail(error, "mode 17: bytes after the plane");
    // The decoded bytes are column-major (byte c*lines+r) and are transposed into rows here. With
    // one column or one line both orders match, so the copy is skipped.
    if (width != 1 && lines != 1) {
        Bytes back(n);
        for (uint32_t r = 0; r < lines; ++r)
            for (uint32_t c = 0; c < width; ++c) back[size_t{r} * width + c] = data[size_t{c} * lines + r];
        data.swap(back);
    }
    plane = std::move(data);
    return true;
}

}  // namespace vpltest
