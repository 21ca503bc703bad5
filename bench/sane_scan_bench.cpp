// scanimage scanning an A4 page at 600 dpi, colour (JPEG) and bi-level (JBIG), from the simulated
// scanner over loopback TCP with the freshly built backend, under /usr/bin/time -v; beside it a
// bare front end (sane_read into a 32 KB buffer, nothing written) that leaves out scanimage's own
// costs, and both for a tiny page, which leaves the start-up (programs loaded, scanner opened).
// Against them the time the simulator alone needs to send the page (the same commands, blocks
// taken as they come) and the time the decoder alone needs to decode its blocks. Prints
// scanimage's time over the two together, the backend's overhead over decoding, and the peak
// memory for an A4 page and for a page half as long (bounded by a band, not by the page).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TimeReporter.h"
#include "support/TempDirectory.h"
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
    const char* saneMode;
    uint32_t composition;
};
const Mode kModes[] = {{"colour_jpeg", "Color - 16 Million Colors", VSIPParamImageComposition::RGB},
                       {"bilevel_jbig", "Black and White - Line Art", VSIPParamImageComposition::LINEART}};

// The pages made once for each window (mode and length), so that no timing includes encoding.
std::map<std::string, vftest::SimulatedPage> g_pages;

std::string Key(const vftest::SimulatedWindow& w) {
    return std::to_string(w.composition) + "/" + std::to_string(w.widthPixels) + "x" + std::to_string(w.heightPixels);
}

struct Scanner {
    vftest::ScannerSimulator simulator;
    std::unique_ptr<vftest::ScannerTcpServer> server;
    std::string lastKey;

    Scanner() {
        simulator.setPageMaker(
            [this](const vftest::SimulatedWindow& w) {
                lastKey = Key(w);
                auto found = g_pages.find(lastKey);
                if (found == g_pages.end()) found = g_pages.emplace(lastKey, vftest::MakePageFor(w, kLinesPerBlock)).first;
                return found->second;
            },
            1u << 30);
        server.reset(new vftest::ScannerTcpServer(simulator));
    }
};

Scanner* g_scanner = nullptr;
vftest::TempDirectory* g_config = nullptr;

// The same job as scanimage's, blocks taken as they arrive: the scanner's own sending time.
bool SendOnly(const Mode& mode, uint64_t& bytes) {
    Common::SDevice device;
    Common::Net::STCPDeviceInfo info(g_scanner->server->address().c_str(), g_scanner->server->port());
    if (device.open(info) != Common::SDeviceRes::SUCCESS) return false;
    Common::SEmptyCallback callback;
    VSIPContinueWaitHostStart hostStart;
    VSIPSession session(device, callback, hostStart, VSIPSessionConfig{false, true});
    VSIPParameters p;
    p.imageComposition = mode.composition;
    p.resolutionX = p.resolutionY = 600;
    p.width = VSIPFIX::FromBasicUnits(9921);
    p.length = VSIPFIX::FromBasicUnits(14031);
    p.orientation = VSIPDocOrientation::SIDEWAYS;
    if (session.open(p) != VSIPRes::SUCCESS) return false;
    VSIPImageBlock block;
    bytes = 0;
    do {
        if (session.getImageBlock(VSIPOutputConversionType::AS_IS, block) != VSIPRes::SUCCESS) return false;
        bytes += block.getDataSize();
    } while (!block.isLastBlock());
    return session.close() == VSIPRes::SUCCESS;
}

struct Measured {
    bool ok = false;
    double seconds = 0;
    long peakKilobytes = 0;
    double cpuSeconds = 0;  // user and system time of the front end
};

// A front end under /usr/bin/time -v, its page thrown away: scanimage (its output to /dev/null) or
// the bare reader (sane_read into a 32 KB buffer, nothing written). Peak memory from time's
// report (the front end's own: the time process, not the big benchmark, is its parent); processor
// time from wait4, which counts time and the front end it waited for, in microseconds rather than
// time's hundredths. lengthMm 0: a 5 mm square at 75 dpi, which costs what every scan costs
// (programs loaded, framework started, scanner opened).
Measured Timed(const Mode& mode, int lengthMm, bool reader) {
    const std::string device = "vmfp_merinta:net;" + g_scanner->server->address();
    const std::string length = std::to_string(lengthMm == 0 ? 5 : lengthMm);
    const char* const resolution = lengthMm == 0 ? "75" : "600";
    const char* const width = lengthMm == 0 ? "5" : "210";
    const std::string library = std::string(VF_SANE_LIBRARY_DIR) + "/libsane-vmfp_merinta.so.1";
    const std::string timeLog = g_config->path() + "/time.log";
    const char* scanimage[] = {"/usr/bin/time", "-v", "-o", timeLog.c_str(), "scanimage", "-d", device.c_str(),
                               "--mode", mode.saneMode, "--resolution", resolution, "--doc-source", "Flatbed", "-l", "0",
                               "-t", "0", "-x", width, "-y", length.c_str(), "--format=pnm", nullptr};
    const char* bare[] = {"/usr/bin/time", "-v", "-o", timeLog.c_str(), VF_SANE_READ_PAGE, library.c_str(),
                          device.c_str(), mode.saneMode, resolution, width, length.c_str(), nullptr};
    const char* const* argv = reader ? bare : scanimage;
    Measured m;
    const auto began = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        dup2(null, 2);
        setenv("SANE_CONFIG_DIR", g_config->path().c_str(), 1);
        setenv("LD_LIBRARY_PATH", VF_SANE_LIBRARY_DIR, 1);
        execv("/usr/bin/time", const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // time's own share (a millisecond) is the same in every run.
    m.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::ifstream in(timeLog);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find("Maximum resident set size (kbytes): ");
        if (at != std::string::npos) m.peakKilobytes = std::atol(line.c_str() + at + 36);
    }
    return m;
}

Measured Scanimage(const Mode& mode, int lengthMm) { return Timed(mode, lengthMm, false); }

std::map<std::string, long> g_peaks;
std::map<std::string, double> g_cpu;  // mean CPU seconds of scanimage per benchmark

// Processor time of a front end, in ms per scan, by benchmark ("Scanimage/colour_jpeg/page"...).
void FrontEndRun(benchmark::State& state, Mode mode, int lengthMm, bool reader) {
    Measured m;
    double cpu = 0;
    for (auto _ : state) {
        m = Timed(mode, lengthMm, reader);
        if (!m.ok) {
            state.SkipWithError(reader ? "the bare reader failed" : "scanimage failed");
            return;
        }
        state.SetIterationTime(m.seconds);
        cpu += m.cpuSeconds;
    }
    state.counters["peak_RSS_MB"] = double(m.peakKilobytes) / 1024;
    state.counters["cpu_ms"] = 1000 * cpu / double(state.iterations());
    g_cpu[std::string(reader ? "reader/" : "scanimage/") + mode.name + (lengthMm == 0 ? "/tiny" : "/page")] =
        1000 * cpu / double(state.iterations());
}

void ScanimageRun(benchmark::State& state, Mode mode, int lengthMm) { FrontEndRun(state, mode, lengthMm, false); }
void ReaderRun(benchmark::State& state, Mode mode, int lengthMm) { FrontEndRun(state, mode, lengthMm, true); }

void SimulatorAlone(benchmark::State& state, Mode mode) {
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (!SendOnly(mode, bytes)) {
            state.SkipWithError("transfer failed");
            return;
        }
    }
    state.counters["compressed_MB"] = double(bytes) / 1e6;
}

// The page's compressed blocks as image blocks, made outside any timing.
bool MakeBlocks(const Mode& mode, const std::string& key, std::vector<std::unique_ptr<VSIPImageBlock>>& blocks) {
    const bool colour = mode.composition == VSIPParamImageComposition::RGB;
    const uint32_t uncompressed = colour ? VSIPImageBlockDataType::RGB_TRIPLETS : VSIPImageBlockDataType::BW_BITS;
    const uint32_t type = colour ? VSIPImageBlockDataType::JPEG_DATA : VSIPImageBlockDataType::JBIG_DATA;
    blocks.clear();
    for (const vftest::SimulatedBlock& b : g_pages[key]) {
        blocks.emplace_back(new VSIPImageBlock);
        if (blocks.back()->init(type, uint32_t(b.data.size()), 0, 0, false, uncompressed) != VSIPRes::SUCCESS)
            return false;
        std::memcpy(blocks.back()->getDataBufferPtr(), b.data.data(), b.data.size());
    }
    return true;
}

// Every block decoded once into one reused output block, as the scan session decodes.
bool DecodePage(const std::vector<std::unique_ptr<VSIPImageBlock>>& blocks, VSIPImageBlock& out) {
    for (const std::unique_ptr<VSIPImageBlock>& in : blocks) {
        out.clear();
        if (VSIPImageBlock::Decompress(*in, out) != VSIPRes::SUCCESS) return false;
        benchmark::DoNotOptimize(out.getData());
    }
    return true;
}

void DecodeOnly(benchmark::State& state, Mode mode, std::string key) {
    std::vector<std::unique_ptr<VSIPImageBlock>> blocks;
    if (!MakeBlocks(mode, key, blocks)) {
        state.SkipWithError("cannot make the blocks");
        return;
    }
    VSIPImageBlock out;
    for (auto _ : state) {
        if (!DecodePage(blocks, out)) {
            state.SkipWithError("decode failed");
            return;
        }
    }
}

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1000.0 * double(t.tv_sec) + double(t.tv_nsec) / 1e6;
}

// On a machine that others share, the load changes from one second to the next: the decoder
// alone, the bare reader's page and its tiny page, measured one right after the other, round
// after round; the median of the rounds' overheads.
void PairedRounds(const Mode& mode, const std::string& key, int rounds) {
    std::vector<std::unique_ptr<VSIPImageBlock>> blocks;
    VSIPImageBlock out;
    if (!MakeBlocks(mode, key, blocks) || !DecodePage(blocks, out)) return;
    std::vector<double> overheads, decodes, pages, tinies;
    for (int r = 0; r < rounds; ++r) {
        // The decoder at its best: the fastest of three passes, so that a pass right after the
        // front end ran (caches and processor taken by it) does not flatter the backend.
        double decode = 0;
        for (int pass = 0; pass < 3; ++pass) {
            const double began = ThreadCpuMs();
            if (!DecodePage(blocks, out)) return;
            const double took = ThreadCpuMs() - began;
            if (pass == 0 || took < decode) decode = took;
        }
        const Measured page = Timed(mode, 297, true), tiny = Timed(mode, 0, true);
        if (!page.ok || !tiny.ok) return;
        decodes.push_back(decode);
        pages.push_back(1000 * page.cpuSeconds);
        tinies.push_back(1000 * tiny.cpuSeconds);
        overheads.push_back(100.0 * (1000 * (page.cpuSeconds - tiny.cpuSeconds) - decode) / decode);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%-13s paired rounds (%d), processor time medians: bare reader %.1f ms, its tiny page %.1f ms, "
                "decoder alone %.1f ms; the page's overhead over decoding %.1f%% (rounds from %.1f%% to %.1f%%)\n",
                mode.name, rounds, median(pages), median(tinies), median(decodes), median(overheads),
                *std::min_element(overheads.begin(), overheads.end()),
                *std::max_element(overheads.begin(), overheads.end()));
}

// The console table, with the real and the processor time of every run kept by name.
class Reporter : public VfBench::TimeReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        VfBench::TimeReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) cpuTimes[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    std::map<std::string, double> cpuTimes;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vftest::TempDirectory config("sane-bench");
    g_config = &config;
    std::ofstream(config.path() + "/dll.conf") << "vmfp_merinta\n";
    std::ofstream(config.path() + "/vmfp.conf") << "<vmfpconfig><option name=\"network\">yes</option></vmfpconfig>\n";
    Scanner scanner;
    g_scanner = &scanner;
    if (!scanner.server->listening()) {
        std::fprintf(stderr, "no loopback address for the simulated scanner\n");
        return 1;
    }
    // The first scan of each mode makes its page (and warms the caches); half-length pages too.
    std::map<std::string, std::string> keys;
    for (const Mode& mode : kModes) {
        const Measured half = Scanimage(mode, 148);
        const Measured whole = Scanimage(mode, 297);
        if (!half.ok || !whole.ok) {
            std::fprintf(stderr, "scanimage cannot scan %s from the simulated scanner\n", mode.name);
            return 1;
        }
        keys[mode.name] = scanner.lastKey;
        const Measured halfAgain = Scanimage(mode, 148);
        g_peaks[std::string(mode.name) + "/half"] = halfAgain.peakKilobytes;
        std::printf("%s: window %s, %zu blocks\n", mode.name, scanner.lastKey.c_str(), g_pages[scanner.lastKey].size());
    }
    for (const Mode& mode : kModes) {
        benchmark::RegisterBenchmark((std::string("DecodeOnly/") + mode.name).c_str(), DecodeOnly, mode,
                                     keys[mode.name])
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("SimulatorAlone/") + mode.name).c_str(), SimulatorAlone, mode)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Scanimage/") + mode.name).c_str(), ScanimageRun, mode, 297)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark((std::string("ScanimageTinyPage/") + mode.name).c_str(), ScanimageRun, mode, 0)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark((std::string("BareReader/") + mode.name).c_str(), ReaderRun, mode, 297)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(5);
        benchmark::RegisterBenchmark((std::string("BareReaderTinyPage/") + mode.name).c_str(), ReaderRun, mode, 0)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(5);
    }
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Mode& mode : kModes) {
        const std::string n = mode.name;
        const auto scan = reporter.times.find("Scanimage/" + n + "/iterations:5/manual_time");
        const auto send = reporter.times.find("SimulatorAlone/" + n + "/real_time");
        const auto decode = reporter.times.find("DecodeOnly/" + n + "/real_time");
        const auto tiny = reporter.times.find("ScanimageTinyPage/" + n + "/iterations:5/manual_time");
        if (scan == reporter.times.end() || send == reporter.times.end() || decode == reporter.times.end() ||
            tiny == reporter.times.end())
            continue;
        const double base = send->second + decode->second;
        std::printf("%-13s scanimage %.1f ms (a tiny page %.1f ms), simulator alone %.1f ms, decoder alone %.1f ms: "
                    "scanimage/(simulator+decoder) %.3f; overhead over decoding %.1f%% with the start-up, "
                    "%.1f%% for the page alone\n",
                    mode.name, scan->second, tiny->second, send->second, decode->second, scan->second / base,
                    100.0 * (scan->second - base) / decode->second,
                    100.0 * (scan->second - tiny->second - base) / decode->second);
    }
    // On a shared machine processor time is the steadier measure: the front end's own (the
    // simulator's is not in it) against the decoder's; the page alone is the scan less a tiny
    // page's (start-up). The bare reader leaves out what scanimage itself adds.
    for (const Mode& mode : kModes) {
        const std::string n = mode.name;
        const auto decode = reporter.cpuTimes.find("DecodeOnly/" + n + "/real_time");
        if (decode == reporter.cpuTimes.end() || decode->second <= 0) continue;
        for (const char* front : {"scanimage", "reader"}) {
            const double page = g_cpu[std::string(front) + "/" + n + "/page"];
            const double tiny = g_cpu[std::string(front) + "/" + n + "/tiny"];
            std::printf("%-13s processor time: %-9s %.1f ms (a tiny page %.1f ms), decoder alone %.1f ms: "
                        "overhead over decoding %.1f%% with the start-up, %.1f%% for the page alone\n",
                        mode.name, front, page, tiny, decode->second, 100.0 * (page - decode->second) / decode->second,
                        100.0 * (page - tiny - decode->second) / decode->second);
        }
    }
    for (const Mode& mode : kModes) {
        const Measured whole = Scanimage(mode, 297);
        const Measured bare = Timed(mode, 297, true);
        std::printf("%-13s scanimage peak RSS: A4 %.1f MB, half an A4 %.1f MB; the bare reader: A4 %.1f MB\n",
                    mode.name, double(whole.peakKilobytes) / 1024,
                    double(g_peaks[std::string(mode.name) + "/half"]) / 1024, double(bare.peakKilobytes) / 1024);
    }
    for (const Mode& mode : kModes) PairedRounds(mode, keys[mode.name], 15);
    benchmark::Shutdown();
    return 0;
}
