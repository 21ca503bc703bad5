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

size_t compress_mode13(uint8_t* out, size_t out_size, const uint8_t* plane, uint32_t lines, uint32_t width,
                       unsigned flags) {
    const uint8_t mask = (flags & MODE13_INVERT) ? 0xFF : 0x00;
    mode13_state st{sink{(flags & CODEC_COUNT_ONLY) ? nullptr : out, out_size}, uint64_t{width} * 8};
    for (uint32_t y = 0; y < lines; ++y) {
        const uint8_t* row = plane + static_cast<size_t>(y) * width;
        int64_t run_start = -1;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t b = row[x] ^ mask;
            const int64_t px = int64_t{x} * 8;
            if (b == 0x00) {
                if (run_start >= 0) {
                    st.run(run_start, px - run_start);
                    run_start = -1;
                }
            } else if (b == 0xFF) {
                if (run_start < 0) run_start = px;
            } else {
                for (int bit = 7; bit >= 0; --bit) {
                    const bool set = (b >> bit) & 1;
                    const int64_t p = px + (7 - bit);
                    if (set && run_start < 0) {
                        run_start = p;
                    } else if (!set && run_start >= 0) {
                        st.run(run_start, p - run_start);
                        run_start = -1;
                    }
                }
            }
        }
        if (run_start >= 0) st.run(run_start, int64_t{width} * 8 - run_start);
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
                size_t j = i + 2;
                while (j < end && p[j] == p[i]) ++j;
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
        for (size_t q = 2048; q < n; q += step) {
            const uint8_t v = data[q];
            // count[k - 1] counts data[q - k] == v; the window runs backwards from q - 1.
            const uint8_t* window = data + q - 2048;
            for (int j = 0; j < 2048; ++j) count[2047 - j] += window[j] == v;
            if (step == 0) break;
        }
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
                size_t len = 1;
                while (len < max_len && back[len] == data[pos + len]) ++len;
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
