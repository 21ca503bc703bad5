// The JBIG decoder against jbigkit's two decoders (jbg85_dec for T.85, jbg_dec for T.82) on A4
// pages at 600 dpi: a page of text, an ordered-dither halftone photo (it moves the adaptive pixel)
// and the same photo error-diffused. Each page is encoded once by jbigkit's T.85 encoder with its
// default options (three-line template, typical prediction, 128-line stripes, adaptive pixel up to
// 8). Prints megapixels per second and the speed of ours over each jbigkit decoder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "JbigPages.h"
#include "TimeReporter.h"
#include "vf/ImgLib/CJBIG.h"

extern "C" {
#include <jbig.h>
#include <jbig85.h>
}

namespace {

// bitmap.rows holds the expected decoded bytes, so its size is also the decoded size every decoder
// is checked against; bie is the encoding all three decoders are given.
struct Page {
    JbigTest::Bitmap bitmap;
    std::vector<uint8_t> bie;
};

// These names select the pages and also build the benchmark names, such as "Ours/text", that main
// looks up in the reporter afterwards.
const char* const kPages[] = {"text", "halftone", "diffused"};

// Filled once by PreparePages before any benchmark is registered; the benchmarks only read it.
std::map<std::string, Page>& Pages() {
    static std::map<std::string, Page> pages;
    return pages;
}

// Stops at the first page that cannot be found or read, printing why; encoding once here gives
// every decoder the same bytes.
bool PreparePages() {
    for (const char* name : kPages) {
        std::string path, why;
        Page page;
        if (!JbigTest::PagePath(name, path, why) || !JbigTest::ReadPbm(path, page.bitmap, why)) {
            std::fprintf(stderr, "page %s: %s\n", name, why.c_str());
            return false;
        }
        page.bie = JbigTest::Encode85(page.bitmap, JbigTest::EncodeOptions());
        Pages()[name] = std::move(page);
    }
    return true;
}

// An iteration-invariant rate multiplies the pixels by the iterations and divides by the time, so
// a page of 35 megapixels decoded in 50 ms shows 700 Mpx/s.
void SetRate(benchmark::State& state, const Page& page) {
    const double pixels = double(page.bitmap.width) * page.bitmap.height;
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bie_KiB"] = double(page.bie.size()) / 1024;
}

void Ours(benchmark::State& state, const std::string& name) {
    const Page& page = Pages()[name];
    ImgLib::CJBIG decoder(3600);
    for (auto _ : state) {
        // Init before each Load, so every iteration starts from a fresh decoder state.
        decoder.Init();
        decoder.Load(page.bie.data(), unsigned(page.bie.size()));
        unsigned size = 0;
        benchmark::DoNotOptimize(decoder.Decode(size));
        if (size != page.bitmap.rows.size()) state.SkipWithError("short image");
    }
    SetRate(state, page);
}

// Carries the output image through jbigkit's void pointer argument to the line callback.
struct Sink {
    uint8_t* image;
};

// jbg85 calls this once per decoded line; line y of len bytes lands at offset y * len, and
// returning 0 lets decoding go on.
int CopyLine(const jbg85_dec_state*, unsigned char* start, size_t len, unsigned long y, void* file) {
    std::memcpy(static_cast<Sink*>(file)->image + y * len, start, len);
    return 0;
}

void Jbg85(benchmark::State& state, const std::string& name) {
    const Page& page = Pages()[name];
    // The image and the three-line work buffer are allocated once outside the loop, so their cost
    // is left out of the timing.
    std::vector<uint8_t> image(page.bitmap.rows.size());
    std::vector<unsigned char> lines(3 * size_t(page.bitmap.BytesPerLine()));
    // A mutable copy, as jbigkit's input functions take non-const pointers.
    std::vector<unsigned char> bie(page.bie);
    Sink sink{image.data()};
    for (auto _ : state) {
        jbg85_dec_state decoder;
        jbg85_dec_init(&decoder, lines.data(), lines.size(), CopyLine, &sink);
        size_t used = 0;
        int result = jbg85_dec_in(&decoder, bie.data(), bie.size(), &used);
        // JBG_EAGAIN means the decoder still expects data; jbg85_dec_end tells it the input is
        // over so it can finish the image.
        if (result == JBG_EAGAIN) result = jbg85_dec_end(&decoder);
        if (result != JBG_EOK) state.SkipWithError("jbg85_dec failed");
        benchmark::DoNotOptimize(image.data());
    }
    SetRate(state, page);
}

// Unlike Jbg85, jbg_dec allocates its own image on each iteration and jbg_dec_free releases it, so
// that cost is inside the timed loop.
void Jbg(benchmark::State& state, const std::string& name) {
    const Page& page = Pages()[name];
    std::vector<unsigned char> bie(page.bie);
    for (auto _ : state) {
        jbg_dec_state decoder;
        jbg_dec_init(&decoder);
        size_t used = 0;
        const int result = jbg_dec_in(&decoder, bie.data(), bie.size(), &used);
        if (result != JBG_EOK) state.SkipWithError("jbg_dec failed");
        benchmark::DoNotOptimize(jbg_dec_getimage(&decoder, 0));
        jbg_dec_free(&decoder);
    }
    SetRate(state, page);
}

// Each page gets a new decoder; a failed Load or any differing byte stops the program before any
// timing.
bool SameAsJbigkit() {
    // Ours must give jbigkit's lines before its speed means anything.
    for (const auto& entry : Pages()) {
        ImgLib::CJBIG decoder(3600);
        unsigned size = 0;
        if (!decoder.Load(entry.second.bie.data(), unsigned(entry.second.bie.size()))) return false;
        const uint8_t* lines = decoder.Decode(size);
        if (size != entry.second.bitmap.rows.size() ||
            std::memcmp(lines, entry.second.bitmap.rows.data(), size) != 0) {
            std::fprintf(stderr, "page %s decodes wrongly\n", entry.first.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

// Pages are prepared and checked before registration, so the benchmarks never see an empty or
// wrongly decoded page.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!PreparePages() || !SameAsJbigkit()) return 1;
    for (const char* name : kPages) {
        benchmark::RegisterBenchmark((std::string("Ours/") + name).c_str(), Ours, std::string(name))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Jbg85/") + name).c_str(), Jbg85, std::string(name))
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Jbg/") + name).c_str(), Jbg, std::string(name))
            ->Unit(benchmark::kMillisecond);
    }
    // CPU time: these decoders are single-threaded.
    VfBench::TimeReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* name : kPages) {
        const auto ours = reporter.times.find(std::string("Ours/") + name);
        // Pages whose own run is missing, filtered out or failed are left out, and no division by
        // zero occurs.
        if (ours == reporter.times.end() || ours->second <= 0) continue;
        for (const char* peer : {"Jbg85", "Jbg"}) {
            const auto other = reporter.times.find(std::string(peer) + "/" + name);
            if (other == reporter.times.end()) continue;
            // The jbigkit time over ours, so above 1 means ours is faster: 60 ms against 40 ms
            // prints 1.50.
            std::printf("speed ours/%-5s %-9s %.2f\n", peer, name, other->second / ours->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
