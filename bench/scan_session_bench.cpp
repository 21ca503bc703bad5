// An A4 page at 600 dpi, colour (JPEG) and bi-level (JBIG), scanned from the simulated scanner
// over loopback TCP through VSIPSession, against decoding the same blocks alone with
// VSIPImageBlock::Decompress. Prints the session's time over the decoding's and the peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "TimeReporter.h"
#include "support/scanner/ScannerSimulator.h"
#include "support/scanner/ScannerTcpServer.h"
#include "support/scanner/TestPages.h"
#include "vf/Common/Net/STCPDeviceInfo.h"
#include "vf/Common/SDevice.h"
#include "vf/VSIPSDK/VSIPSession.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;

namespace {

const uint32_t kLinesPerBlock = 128;

struct Mode {
    const char* name;
    uint32_t composition;
};
const Mode kModes[] = {{"colour_jpeg", VSIPParamImageComposition::RGB}, {"bilevel_jbig", VSIPParamImageComposition::LINEART}};

// The page of each mode, made once for the window the scanner is given.
std::map<std::string, vftest::SimulatedPage> g_pages;
std::map<std::string, vftest::SimulatedWindow> g_windows;

VSIPParameters A4(uint32_t composition) {
    VSIPParameters p;
    p.imageComposition = composition;
    p.resolutionX = p.resolutionY = 600;
    p.width = VSIPFIX::FromBasicUnits(9921);   // 210 mm
    p.length = VSIPFIX::FromBasicUnits(14031);  // 297 mm
    return p;
}

long PeakKilobytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Scanner {
    vftest::ScannerSimulator simulator;
    std::unique_ptr<vftest::ScannerTcpServer> server;
    Common::SDevice device;
    Common::SEmptyCallback callback;
    VSIPContinueWaitHostStart hostStart;

    bool start() {
        server.reset(new vftest::ScannerTcpServer(simulator));
        if (!server->listening()) return false;
        Common::Net::STCPDeviceInfo info(server->address().c_str(), server->port());
        info.readCommandTimeout = 2000;
        info.wholeTimeout = 10000;
        return device.open(info) == Common::SDeviceRes::SUCCESS;
    }
};

// One page through the session; false on any failure.
bool ScanPage(Scanner& scanner, const Mode& mode, uint64_t& bytes) {
    const std::string name = mode.name;
    scanner.simulator.setPageMaker(
        [name](const vftest::SimulatedWindow& w) {
            auto found = g_pages.find(name);
            if (found == g_pages.end()) {
                g_windows[name] = w;
                found = g_pages.emplace(name, vftest::MakePageFor(w, kLinesPerBlock)).first;
            }
            return found->second;
        },
        1);
    VSIPSession session(scanner.device, scanner.callback, scanner.hostStart, VSIPSessionConfig{false, true});
    if (session.open(A4(mode.composition)) != VSIPRes::SUCCESS) return false;
    VSIPImageBlock block;
    bytes = 0;
    do {
        if (session.getImageBlock(VSIPOutputConversionType::RGB_TRIPLETS, block) != VSIPRes::SUCCESS) return false;
        bytes += block.getDataSize();
        benchmark::DoNotOptimize(block.getData());
    } while (!block.isLastBlock());
    return session.close() == VSIPRes::SUCCESS;
}

uint64_t CompressedBytes(const Mode& mode) {
    uint64_t total = 0;
    for (const vftest::SimulatedBlock& b : g_pages[mode.name]) total += b.data.size();
    return total;
}

void Session(benchmark::State& state, Mode mode) {
    Scanner scanner;
    if (!scanner.start()) {
        state.SkipWithError("no loopback scanner");
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (!ScanPage(scanner, mode, bytes)) {
            state.SkipWithError("scan failed");
            return;
        }
    }
    state.counters["decoded_MB"] = double(bytes) / 1e6;
    state.counters["compressed_MB"] = double(CompressedBytes(mode)) / 1e6;
    state.counters["peak_RSS_MB"] = double(PeakKilobytes()) / 1024;
}

void DecodeOnly(benchmark::State& state, Mode mode) {
    const vftest::SimulatedPage& page = g_pages[mode.name];
    const uint32_t uncompressed =
        mode.composition == VSIPParamImageComposition::RGB ? VSIPImageBlockDataType::RGB_TRIPLETS : VSIPImageBlockDataType::BW_BITS;
    const uint32_t type =
        mode.composition == VSIPParamImageComposition::RGB ? VSIPImageBlockDataType::JPEG_DATA : VSIPImageBlockDataType::JBIG_DATA;
    VSIPImageBlock in, out;
    for (auto _ : state) {
        for (const vftest::SimulatedBlock& b : page) {
            in.clear();
            out.clear();
            if (in.init(type, uint32_t(b.data.size()), 0, 0, false, uncompressed) != VSIPRes::SUCCESS) return;
            std::memcpy(in.getDataBufferPtr(), b.data.data(), b.data.size());
            if (VSIPImageBlock::Decompress(in, out) != VSIPRes::SUCCESS) {
                state.SkipWithError("decode failed");
                return;
            }
            benchmark::DoNotOptimize(out.getData());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The pages are made by the first scan of each mode, before any timing.
    for (const Mode& mode : kModes) {
        Scanner scanner;
        uint64_t bytes = 0;
        if (!scanner.start() || !ScanPage(scanner, mode, bytes)) {
            std::fprintf(stderr, "cannot scan %s from the simulated scanner\n", mode.name);
            return 1;
        }
        std::printf("%s: %u x %u pixels, %zu blocks\n", mode.name, g_windows[mode.name].widthPixels,
                    g_windows[mode.name].heightPixels, g_pages[mode.name].size());
    }
    for (const Mode& mode : kModes) {
        benchmark::RegisterBenchmark((std::string("DecodeOnly/") + mode.name).c_str(), DecodeOnly, mode)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Session/") + mode.name).c_str(), Session, mode)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    VfBench::TimeReporter reporter(false);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Mode& mode : kModes) {
        const auto session = reporter.times.find(std::string("Session/") + mode.name + "/real_time");
        const auto decode = reporter.times.find(std::string("DecodeOnly/") + mode.name + "/real_time");
        if (session == reporter.times.end() || decode == reporter.times.end() || decode->second <= 0) continue;
        std::printf("session/decode %-13s %.3f (overhead %.1f%%)\n", mode.name, session->second / decode->second,
                    100.0 * (session->second - decode->second) / decode->second);
    }
    std::printf("peak RSS %.1f MB\n", double(PeakKilobytes()) / 1024);
    benchmark::Shutdown();
    return 0;
}
