// Band codecs and the JBIG encoder on the bands of an A4 page at 600 dpi (text and photo,
// dithered to 1 bit), with libjbig's encoder on the same planes for comparison.
extern "C" {
#include <jbig85.h>
}
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "TestPages.h"
#include "vf/rastertovpl/codecs.h"
#include "vf/rastertovpl/jbig.h"

namespace {

using vpltest::Bytes;
// 620 bytes of 1-bit pixels make a 4960-pixel line, and 128 lines make a band of 620 * 128 = 79360
// bytes.
constexpr uint32_t k_width = 620, k_lines = 128;  // 4960 pixels, one band

struct BandSet {
    std::vector<Bytes> bands;  // text bands, then photo bands
    Bytes page;                // all bands one after another
    uint32_t page_lines = 0;
};

const BandSet& bands() {
    // The lambda runs once, when bands() is first called, and later calls return the same set.
    static BandSet set = [] {
        BandSet s;
        for (const char* doc : {"/text.ps", "/photo.ps"}) {
            vpltest::Gray g;
            // A document that fails to render is skipped, so the set may hold the bands of only
            // one document, or none.
            if (!vpltest::render_gray(vpltest::data_dir() + doc, 600, g)) continue;
            // Only whole bands are taken. For example, a height of 7016 gives 54 bands (6912
            // lines), and the last 104 lines are dropped.
            for (uint32_t y = 0; y + k_lines <= g.height; y += k_lines) {
                s.bands.push_back(vpltest::dither_band(g, y, k_lines, k_width, 1));
                s.page.insert(s.page.end(), s.bands.back().begin(), s.bands.back().end());
                s.page_lines += k_lines;
            }
        }
        return s;
    }();
    return set;
}

template <typename F>
void run_codec(benchmark::State& state, F code) {
    const BandSet& s = bands();
    // The output has 1.3 times a band's size, 103168 bytes, leaving room for a band that grows.
    // The scratch buffer holds one band, for mode 17.
    Bytes out(size_t{k_width} * k_lines * 13 / 10), scratch(size_t{k_width} * k_lines);
    size_t bytes = 0, coded = 0;
    for (auto _ : state) {
        for (const Bytes& b : s.bands) {
            const size_t n = code(out, scratch, b);
            // Each band adds at most its own size, so a band whose output grows counts as its raw
            // size and the ratio never exceeds 1.
            coded += n > b.size() ? b.size() : n;
            bytes += b.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["ratio"] = static_cast<double>(coded) / static_cast<double>(bytes);
}

void BM_Mode13(benchmark::State& state) {
    run_codec(state, [](Bytes& o, Bytes&, const Bytes& b) {
        // mode13 and rle take lines before width; mode17 below takes width before lines.
        return compress_mode13(o.data(), o.size(), b.data(), k_lines, k_width, MODE13_INVERT);
    });
}
void BM_RunLength(benchmark::State& state) {
    run_codec(state, [](Bytes& o, Bytes&, const Bytes& b) {
        return compress_rle(o.data(), o.size(), b.data(), k_lines, k_width, 0);
    });
}
void BM_Mode14Choice(benchmark::State& state) {
    run_codec(state, [](Bytes& o, Bytes&, const Bytes& b) {
        // With a null output and CODEC_COUNT_ONLY, both calls only measure sizes. Mode 13 wins
        // ties; for example, 900 against 900 picks mode 13.
        const size_t rle = compress_rle(nullptr, 0, b.data(), k_lines, k_width, CODEC_COUNT_ONLY);
        const size_t m13 = compress_mode13(nullptr, 0, b.data(), k_lines, k_width, CODEC_COUNT_ONLY);
        return rle >= m13 ? compress_mode13(o.data(), o.size(), b.data(), k_lines, k_width, MODE13_INVERT)
                          : compress_rle(o.data(), o.size(), b.data(), k_lines, k_width, 0);
    });
}
void BM_Mode17(benchmark::State& state) {
    run_codec(state, [](Bytes& o, Bytes& t, const Bytes& b) {
        return compress_mode17(o.data(), o.size(), b.data(), k_width, k_lines, t.data(), 50);
    });
}

// count adds one for each call, while count_block adds each block's length; both only total the
// coded size.
void count(int, void* n) { ++*static_cast<size_t*>(n); }
void count_block(unsigned char*, size_t len, void* n) { *static_cast<size_t*>(n) += len; }

void BM_JbigOurs(benchmark::State& state) {
    const BandSet& s = bands();
    size_t coded = 0;
    for (auto _ : state) {
        JBIGEncoder e;
        // The width is given in pixels, 620 * 8 = 4960.
        JBIG_InitializeEncoder(&e, k_width * 8, s.page_lines, 1, count, &coded, static_cast<int>(s.page_lines), 1);
        JBIG_EncodeLines(&e, s.page.data(), s.page_lines);
        JBIG_FreeEncoder(&e);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.page.size()));
}

void BM_JbigLibjbig(benchmark::State& state) {
    const BandSet& s = bands();
    // libjbig codes 1 as a dot; the planes carry 1 for paper.
    Bytes inverted(s.page);
    // The page is inverted once, outside the timed loop.
    for (uint8_t& b : inverted) b = static_cast<uint8_t>(~b);
    size_t coded = 0;
    for (auto _ : state) {
        jbg85_enc_state e;
        jbg85_enc_init(&e, k_width * 8, s.page_lines, count_block, &coded);
        // The options select the two-line template and typical prediction. A stripe of page_lines
        // lines makes the whole page one stripe.
        jbg85_enc_options(&e, JBG_LRLTWO | JBG_TPBON, s.page_lines, 0);
        // Each line is passed with the two lines above it, and null stands in for lines above the
        // top of the page.
        for (uint32_t y = 0; y < s.page_lines; ++y)
            jbg85_enc_lineout(&e, &inverted[size_t{y} * k_width], y > 0 ? &inverted[size_t{y - 1} * k_width] : nullptr,
                              y > 1 ? &inverted[size_t{y - 2} * k_width] : nullptr);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.page.size()));
}

BENCHMARK(BM_Mode13)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLength)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mode14Choice)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mode17)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JbigOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JbigLibjbig)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
