// The items between the decoder and the front end's buffer on A4 pages at 600 dpi (4960 x 7016),
// colour and bi-level, read as scanimage reads them (32 KiB per sane_read). The reference is the
// page copied out of memory in the same portions, which is what the device item does anyway:
// the ratios give each item's cost on top of that copy.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "PageSource.h"
#include "TimeReporter.h"
#include "vf/Logger/SLogger.h"
#include "vf/sane/Cutter.h"
#include "vf/sane/Trimmer.h"
#include "vf/sane/Turner.h"

namespace {

const unsigned long kWidth = 4960, kHeight = 7016;
const size_t kRead = 32768;

const sanetest::Page& A4(unsigned long bpp) {
    static const sanetest::Page colour = sanetest::MakePage(kWidth, kHeight, 24, 1);
    static const sanetest::Page lineart = sanetest::MakePage(kWidth, kHeight, 1, 2);
    return bpp == 24 ? colour : lineart;
}

void SetRate(benchmark::State& state, uint64_t bytes) {
    state.counters["MB/s"] = benchmark::Counter(double(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Reads every page of the head, page after page; false when a page fails.
bool Drain(StreamImageProcItem& head, unsigned pages) {
    std::vector<unsigned char> buffer(kRead);
    for (unsigned p = 0; p < pages; ++p) {
        if (head.startPage() != StreamImageProcItem::STREAM_GOOD) return false;
        for (;;) {
            size_t bytes = 0;
            const StreamImageProcItem::StreamStatus status = head.read(buffer.data(), kRead, bytes);
            if (status == StreamImageProcItem::STREAM_EOF) break;
            if (status != StreamImageProcItem::STREAM_GOOD) return false;
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    return true;
}

// A sheet (two pages) through the item that make() puts over the device, or the device alone.
template <typename Make>
void Sheet(benchmark::State& state, unsigned long bpp, Make make) {
    const sanetest::Page& page = A4(bpp);
    sanetest::PageSource source({page, page});
    for (auto _ : state) {
        source.rewind();
        auto item = make(&source);
        if (!Drain(item ? *item : static_cast<StreamImageProcItem&>(source), 2)) state.SkipWithError("page failed");
    }
    SetRate(state, 2 * page.data.size());
}

// The reference: the device's own copy of the pages.
void Device(benchmark::State& state, unsigned long bpp) {
    Sheet(state, bpp, [](StreamImageProcItem*) { return std::unique_ptr<StreamImageProcItem>(); });
}

// The first page passes, the second is spooled and turned.
void Turner(benchmark::State& state, unsigned long bpp) {
    Sheet(state, bpp, [](StreamImageProcItem* up) { return std::make_unique<SANEBackendVMFP::Turner>(up); });
}

// A window 20 pixels in from every edge, at an odd offset.
void Trimmer(benchmark::State& state, unsigned long bpp) {
    Sheet(state, bpp, [](StreamImageProcItem* up) {
        return std::make_unique<SANEBackendVMFP::Trimmer>(21, 20, kWidth - 41, kHeight - 40, up);
    });
}

// The cutter as the session drives it, with block lines 8 bytes longer than requested (so each
// line is cut) and, for colour, the swap to red, green, blue; scale: the software factor.
void Cutter(benchmark::State& state, unsigned long bpp, int scale) {
    const uint64_t need = sanetest::LineBytes(kWidth, bpp);
    const uint64_t real = need / static_cast<uint64_t>(scale) + (bpp == 24 ? 9 : 8);
    const unsigned long lines = kHeight / static_cast<unsigned long>(scale);
    const std::vector<unsigned char> blocks = sanetest::MakePage(real * 8 / bpp, lines, bpp, 3).data;
    std::vector<unsigned char> buffer(kRead);
    for (auto _ : state) {
        for (int p = 0; p < 2; ++p) {
            SANEBackendVMFP::Cutter cutter(need, kWidth, static_cast<int>(bpp), scale, scale, bpp == 1 ? 0 : 255);
            cutter.free();
            cutter.setRealBytesPerLine(real);
            for (unsigned long used = 0; used < lines;) {
                used += cutter.apply(blocks.data() + used * real, lines - used);
                while (cutter.hasData()) cutter.getData(buffer.data(), kRead);
            }
            while (cutter.flush())
                while (cutter.hasData()) cutter.getData(buffer.data(), kRead);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    SetRate(state, 2 * need * kHeight);
}

}  // namespace

BENCHMARK_CAPTURE(Device, colour, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cutter, colour, 24, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cutter, colour_2x2, 24, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Trimmer, colour, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turner, colour, 24)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Device, lineart, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cutter, lineart, 1, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cutter, lineart_2x2, 1, 2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Trimmer, lineart, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Turner, lineart, 1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // As the backend runs by default: logging configured, nothing below warnings written.
    VelmoraFramework::Logger::SLoggerData quiet;
    quiet.properties[VelmoraFramework::VFString("log4cplus.rootLogger")] = VelmoraFramework::VFString("WARN, NULL");
    quiet.properties[VelmoraFramework::VFString("log4cplus.appender.NULL")] =
        VelmoraFramework::VFString("log4cplus::NullAppender");
    VelmoraFramework::Logger::SLogger::Configure(quiet);
    VfBench::TimeReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nTime per sheet (two A4 pages at 600 dpi) against the device's copy of it:\n");
    for (const char* mode : {"colour", "lineart"}) {
        const auto device = reporter.times.find(std::string("Device/") + mode);
        if (device == reporter.times.end()) continue;
        for (const char* item : {"Cutter", "Cutter_2x2", "Trimmer", "Turner"}) {
            std::string name = item;
            std::string suffix = name == "Cutter_2x2" ? std::string(mode) + "_2x2" : mode;
            if (name == "Cutter_2x2") name = "Cutter";
            const auto it = reporter.times.find(name + "/" + suffix);
            if (it != reporter.times.end())
                std::printf("  %-8s %-12s %8.1f ms  %5.2fx the device's copy (%.1f ms)\n", mode, item, it->second,
                            it->second / device->second, device->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
