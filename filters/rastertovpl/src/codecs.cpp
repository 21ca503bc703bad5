// Band compression codecs.

#include "vf/rastertovpl/codecs.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes bytes while there is room; the size keeps counting so that callers see the overflow.
struct sink {
    uint8_t* out;
    size_t room;
    size_t size = 0;
    bool fits() const { return size <= room; }
    void put(uint8_t b) {
        if (out != nullptr && size < room) out[size] = b;
        ++size;
    }
};

// ---- mode 13 ----

constexpr int64_t MODE13_MAX_RUN = 0x3FFF;

// Appends the code of one run; false when it cannot be expressed.
bool mode13_code(sink& s, uint64_t skip, int64_t delta, int64_t len, uint64_t line_pixels) {
    if (skip <= 1 && len < 64 && delta >= -128 && delta <= 127) {
        s.put(static_cast<uint8_t>((skip << 6) | static_cast<uint64_t>(len)));
        s.put(static_cast<uint8_t>(delta & 0xFF));
    } else if (skip < 4 && len < 4096 && delta >= -8192 && delta <= 8191) {
        const uint32_t w1 = 0x8000u | (static_cast<uint32_t>(delta) & 0x3FFFu);
        const uint32_t w2 = 0x8000u | static_cast<uint32_t>(skip << 12) | static_cast<uint32_t>(len);
        s.put(static_cast<uint8_t>(w1 >> 8));
        s.put(static_cast<uint8_t>(w1));
        s.put(static_cast<uint8_t>(w2 >> 8));
        s.put(static_cast<uint8_t>(w2));
    } else {
        const int64_t distance = delta + static_cast<int64_t>(skip * line_pixels);
        if (distance < -(int64_t{1} << 29) || distance >= (int64_t{1} << 29)) return false;
        const uint32_t w1 = 0xC0000000u | (static_cast<uint32_t>(distance) & 0x3FFFFFFFu);
        const uint32_t w2 = 0xC000u | static_cast<uint32_t>(len);
        s.put(static_cast<uint8_t>(w1 >> 24));
        s.put(static_cast<uint8_t>(w1 >> 16));
        s.put(static_cast<uint8_t>(w1 >> 8));
        s.put(static_cast<uint8_t>(w1));
        s.put(static_cast<uint8_t>(w2 >> 8));
        s.put(static_cast<uint8_t>(w2));
    }
    return true;
}

struct mode13_state {
    sink s;
    uint64_t line_pixels;
    uint64_t skip = 0;
    int64_t previous = 0;
    bool ok = true;

    void run(int64_t start, int64_t len) {
        // A run longer than the longest code continues in a second code right behind it.
        while (len > 0 && ok) {
            const int64_t part = std::min(len, MODE13_MAX_RUN);
            ok = mode13_code(s, skip, start - previous, part, line_pixels);
            previous = start;
            skip = 0;
            start += part;
            len -= part;
        }
    }
};

// ---- run-length ----

void rle_literal(sink& s, const uint8_t* p, size_t len) {
    while (len > 0) {
        const size_t part = std::min<size_t>(len, 16384);
        if (part <= 64) {
            s.put(static_cast<uint8_t>(part - 1));
        } else {
            s.put(static_cast<uint8_t>(0x80 | ((part - 1) >> 8)));
            s.put(static_cast<uint8_t>((part - 1) & 0xFF));
        }
        if (s.out != nullptr && s.size + part <= s.room) memcpy(s.out + s.size, p, part);
        s.size += part;
        p += part;
        len -= part;
    }
}

void rle_run(sink& s, uint8_t value, size_t len) {
    while (len > 0) {
        size_t part = std::min<size_t>(len, 16385);
        // Never leave a single byte behind: a run needs two.
        if (len - part == 1) --part;
        if (part <= 65) {
            s.put(static_cast<uint8_t>(129 - part));
        } else {
            const size_t code = 65537 - part;
            s.put(static_cast<uint8_t>(code >> 8));
            s.put(static_cast<uint8_t>(code & 0xFF));
        }
        s.put(value);
        len -= part;
    }
}

}  // namespace

namespace {

inline uint64_t load_be64(const uint8_t* p) {
    uint64_t w;
    memcpy(&w, p, 8);
    return __builtin_bswap64(w);
}

// Index of the first bit at or after bit whose value, after XOR with the byte flip, is 1; the
// line's bit count when there is none. Bits run most significant first, 64 at a time.
uint64_t next_bit(const uint8_t* row, uint32_t width, uint8_t flip, uint64_t bit) {
    const uint64_t total = uint64_t{width} * 8;
    const uint64_t flip64 = flip != 0 ? ~uint64_t{0} : 0;
    while (bit < total) {
        const uint64_t byte = bit >> 3;
        const unsigned skip = static_cast<unsigned>(bit & 7);
        if (byte + 8 <= width) {
            const uint64_t w = (load_be64(row + byte) ^ flip64) << skip;
            if (w != 0) return bit + static_cast<uint64_t>(__builtin_clzll(w));
            bit = byte * 8 + 64;
        } else {
            const unsigned b = static_cast<uint8_t>((row[byte] ^ flip) << skip);
            if (b != 0) return bit + static_cast<uint64_t>(__builtin_clz(b) - 24);
            bit = byte * 8 + 8;
        }
    }
    return total;
}

// End of the run of value from position i on (at most end), eight bytes at a time.
size_t run_end(const uint8_t* p, size_t i, size_t end, uint8_t value) {
    const uint64_t pattern = 0x0101010101010101ull * value;
    for (; i + 8 <= end; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        w ^= pattern;
        if (w != 0) {
            // The first differing byte: the lowest in memory order.
            const uint64_t first = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? w : __builtin_bswap64(w);
            return i + static_cast<size_t>(__builtin_ctzll(first)) / 8;
        }
    }
    while (i < end && p[i] == value) ++i;
    return i;
}

// ---- mode 17 ----

typedef uint8_t byte16 __attribute__((vector_size(16)));

// count[k - 1] += how often data[q - k] == data[q], over the sample positions q = 2048, 2048 +
// step ... below n (only 2048 when step is 0). Sixteen window bytes are compared at a time into
// byte counters, which go into the 32-bit counts before they can wrap.
void count_distances(const uint8_t* data, size_t n, size_t step, uint32_t count[2048]) {
    byte16 hits[128];
    unsigned pending = 0;
    auto drain = [&] {
        // hits[] counts by window position j, which is distance 2048 - j.
        const uint8_t* h = reinterpret_cast<const uint8_t*>(hits);
        for (int j = 0; j < 2048; ++j) count[2047 - j] += h[j];
        memset(hits, 0, sizeof(hits));
        pending = 0;
    };
    memset(hits, 0, sizeof(hits));
    for (size_t q = 2048; q < n; q += step) {
        byte16 v;
        memset(&v, data[q], sizeof(v));
        const uint8_t* window = data + q - 2048;
        for (int i = 0; i < 128; ++i) {
            byte16 w;
            memcpy(&w, window + 16 * i, sizeof(w));
            // An equal byte compares as all ones: subtracting it adds one.
            hits[i] -= reinterpret_cast<byte16>(w == v);
        }
        if (++pending == 255) drain();
        if (step == 0) break;
    }
    drain();
}

// Length of the match of cur against back, at least 1 (their first bytes are equal), at most max.
size_t match_length(const uint8_t* back, const uint8_t* cur, size_t max) {
    size_t len = 1;
    while (len + 8 <= max) {
        uint64_t a, b;
        memcpy(&a, back + len, 8);
        memcpy(&b, cur + len, 8);
        const uint64_t x = a ^ b;
        if (x != 0) {
            const uint64_t first = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? x : __builtin_bswap64(x);
            return len + static_cast<size_t>(__builtin_ctzll(first)) / 8;
        }
        len += 8;
    }
    while (len < max && back[len] == cur[len]) ++len;
    return len;
}

}  // namespace

size_t compress_mode13(uint8_t* out, size_t out_size, const uint8_t* plane, uint32_t lines, uint32_t width,
                       unsigned flags) {
    const uint8_t mask = (flags & MODE13_INVERT) ? 0xFF : 0x00;
    mode13_state st{sink{(flags & CODEC_COUNT_ONLY) ? nullptr : out, out_size}, uint64_t{width} * 8};
    const uint64_t total = uint64_t{width} * 8;
    for (uint32_t y = 0; y < lines; ++y) {
        const uint8_t* row = plane + static_cast<size_t>(y) * width;
        // Runs of set bits: from a set bit to the next clear one.
        for (uint64_t pos = 0; pos < total && st.ok;) {
            const uint64_t start = next_bit(row, width, mask, pos);
            if (start >= total) break;
            const uint64_t end = next_bit(row, width, static_cast<uint8_t>(~mask), start + 1);
            st.run(static_cast<int64_t>(start), static_cast<int64_t>(end - start));
            pos = end;
        }
        ++st.skip;
        if (!st.ok) return MODE13_GIVE_UP;
        const uint64_t done = uint64_t{y} + 1;
        if (done % 5 == 0 && st.s.size >= done * width) return MODE13_GIVE_UP;
    }
    if (st.s.size + 4 >= uint64_t{lines} * width) return MODE13_GIVE_UP;
    st.s.put(0);
    st.s.put(0);
    if (st.s.size % 4 != 0) {
        st.s.put(0);
        st.s.put(0);
    }
    if (!(flags & CODEC_COUNT_ONLY) && !st.s.fits()) return MODE13_GIVE_UP;
    return st.s.size;
}

size_t compress_rle(uint8_t* out, size_t out_size, const uint8_t* plane, uint32_t lines, uint32_t width,
                    unsigned flags) {
    if (lines == 0) return 0;
    sink s{(flags & CODEC_COUNT_ONLY) ? nullptr : out, out_size};
    for (uint32_t y = 0; y < lines; ++y) {
        const uint8_t* p = plane + static_cast<size_t>(y) * width;
        const size_t end = width;
        size_t i = 0;
        while (i < end) {
            if (i + 1 == end) {
                rle_literal(s, p + i, 1);
                ++i;
            } else if (p[i] == p[i + 1]) {
                const size_t j = run_end(p, i + 2, end, p[i]);
                rle_run(s, p[i], j - i);
                i = j;
            } else {
                // The literal stops before three equal bytes, or before a pair that only one more
                // byte of the line follows: those go better as a run.
                size_t j = i + 1;
                while (j < end) {
                    if (j + 1 < end && p[j] == p[j + 1] && ((j + 2 < end && p[j + 2] == p[j]) || j + 3 >= end))
                        break;
                    ++j;
                }
                rle_literal(s, p + i, j - i);
                i = j;
            }
        }
    }
    while (s.size % 4 != 0) s.put(0);
    if (!(flags & CODEC_COUNT_ONLY) && !s.fits()) return uint64_t{lines} * width + 1;
    return s.size;
}

void transpose_bytes(const uint8_t* plane, uint32_t width, uint32_t lines, uint8_t* out) {
    // Tiles keep both sides of the copy in the cache.
    constexpr uint32_t T = 32;
    for (uint32_t r0 = 0; r0 < lines; r0 += T) {
        const uint32_t r1 = std::min(lines, r0 + T);
        for (uint32_t c0 = 0; c0 < width; c0 += T) {
            const uint32_t c1 = std::min(width, c0 + T);
            for (uint32_t r = r0; r < r1; ++r) {
                const uint8_t* src = plane + static_cast<size_t>(r) * width;
                for (uint32_t c = c0; c < c1; ++c) out[static_cast<size_t>(c) * lines + r] = src[c];
            }
        }
    }
}

size_t compress_mode17(uint8_t* out, size_t out_size, const uint8_t* plane, uint32_t width, uint32_t lines,
                       uint8_t* scratch, int level) {
    const size_t n = static_cast<size_t>(width) * lines;
    const size_t give_up = 8 + n;
    const uint8_t* data = plane;
    size_t m = lines;
    if (scratch != nullptr && width != 1 && lines != 1) {
        transpose_bytes(plane, width, lines, scratch);
        data = scratch;
        m = width;
    }

    // Distance table: the 64 distances at which bytes repeat most often in a sample.
    uint32_t count[2048] = {};
    int32_t distance[2048];
    for (int k = 0; k < 2048; ++k) distance[k] = k + 1;
    if (n > 2048) {
        const size_t d = (m >= 2 && m <= 1025) ? m - 1 : 1024;
        const size_t step = (n - 2048) / d;
        count_distances(data, n, step, count);
    }
    for (int i = 0; i < 64; ++i)
        for (int j = i + 1; j < 2048; ++j)
            if (count[j] > count[i]) {
                std::swap(count[i], count[j]);
                std::swap(distance[i], distance[j]);
            }

    int threshold[64];
    const int step = (level <= 0 || level >= 100) ? 0 : (25700 / (level * 64)) & 0xFF;
    for (int i = 0; i < 64; ++i) threshold[i] = std::max(514 - i * step, 3);

    int32_t largest = 0;
    for (int i = 0; i < 64; ++i) largest = std::max(largest, distance[i]);
    const size_t prefix = static_cast<size_t>(std::min(largest, 128));
    if (prefix > n || out_size < 8 + 128 + prefix) return give_up;

    uint8_t* o = out;
    const uint32_t magic = 0x09ABCDEF;
    for (int b = 0; b < 4; ++b) *o++ = static_cast<uint8_t>(magic >> (8 * b));
    for (int b = 0; b < 4; ++b) *o++ = static_cast<uint8_t>(prefix >> (8 * b));
    for (int i = 0; i < 64; ++i) {
        // The table travels as the negative offsets the decoder adds to its position.
        const uint16_t v = static_cast<uint16_t>(-distance[i]);
        *o++ = static_cast<uint8_t>(v);
        *o++ = static_cast<uint8_t>(v >> 8);
    }
    memcpy(o, data, prefix);
    o += prefix;

    const size_t limit = (3 * n) / 4;
    const uint8_t* const out_end = out + out_size;
    uint8_t* literal = nullptr;  // header byte of the open literal run
    size_t literal_len = 0;
    size_t pos = prefix;
    while (pos < n) {
        const size_t left = n - pos;
        if (left >= 3) {
            const size_t max_len = std::min<size_t>(left, 514);
            size_t best = 0;
            int best_index = 0;
            const uint8_t v = data[pos];
            for (int e = 0; e < 64; ++e) {
                const size_t dist = static_cast<size_t>(distance[e]);
                if (dist > pos) continue;
                const uint8_t* back = data + pos - dist;
                if (*back != v) continue;
                const size_t len = match_length(back, data + pos, max_len);
                if (len > best) {
                    best = len;
                    best_index = e;
                }
                if (best >= static_cast<size_t>(threshold[e])) break;
            }
            if (best >= 3) {
                if (literal != nullptr) {
                    *literal = static_cast<uint8_t>(literal_len - 1);
                    literal = nullptr;
                }
                if (out_end - o < 2) return give_up;
                const size_t code = best - 3;
                *o++ = static_cast<uint8_t>(0x80 | (code & 0x7F));
                *o++ = static_cast<uint8_t>(((code >> 7) << 6) | static_cast<size_t>(best_index));
                pos += best;
                continue;
            }
        }
        if (literal == nullptr) {
            if (out_end - o < 1) return give_up;
            literal = o++;
            literal_len = 0;
        }
        if (out_end - o < 1) return give_up;
        *o++ = data[pos++];
        if (++literal_len == 128) {
            *literal = 127;
            literal = nullptr;
        }
        if (static_cast<size_t>(o - out) - 8 > limit) return give_up;
    }
    if (literal != nullptr) *literal = static_cast<uint8_t>(literal_len - 1);
    return static_cast<size_t>(o - out);
}
