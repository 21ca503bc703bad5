// The JPEG decoder against libturbojpeg on A4 pages at 300 dpi (2480 x 3508), each encoded by
// cjpeg (quality 85) as colour 2x2/1x1/1x1 (4:2:0), colour 1x1/1x1/1x1 (4:4:4) and grey:
//   letter: text, a table and a photograph, rendered by Ghostscript from imglib_jpeg_page.ps;
//     mostly white, so most blocks carry no AC terms;
//   photo: a dense synthetic photograph (smooth shapes, gradients and fine texture) filling the page;
//   noise: seeded uniform noise, the densest a page can be (every block has all its AC terms).
// libturbojpeg decodes with the same settings as the decoder: accurate integer DCT, chroma
// replicated (no fancy upsampling). It runs twice: with its SIMD code, and in a child process with
// JSIMD_FORCENONE=1 (libjpeg-turbo reads that once per process). The table at the end gives
// megapixels per second (medians of the repetitions) and the ratios.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "imglib_jpeg/JpegTestSupport.h"
#include "vf/ImgLib/CJFIFDecoder.h"

namespace {

using JpegTest::Bytes;

struct Page {
    std::string name;
    std::string source;  // letter, photo, noise
    int components;
    const char* sample;  // cjpeg's -sample for colour
    Bytes jpeg;
    size_t pixels = 0;
};

std::vector<Page> MakePageList() {
    std::vector<Page> pages;
    for (const char* source : {"letter", "photo", "noise"}) {
        pages.push_back({std::string(source) + "_420", source, 3, "2x2", {}, 0});
        pages.push_back({std::string(source) + "_444", source, 3, "1x1", {}, 0});
        pages.push_back({std::string(source) + "_grey", source, 1, nullptr, {}, 0});
    }
    return pages;
}

std::vector<Page> g_pages = MakePageList();

const int kWidth = 2480, kHeight = 3508;

// A PPM (components 3) or PGM (1) of a synthetic page.
Bytes SyntheticPage(const std::string& source, int components) {
    const std::string header = (components == 3 ? "P6\n" : "P5\n") + std::to_string(kWidth) + " " +
                               std::to_string(kHeight) + "\n255\n";
    Bytes image(header.begin(), header.end());
    image.reserve(image.size() + size_t(kWidth) * kHeight * size_t(components));
    uint32_t seed = 0x2545F491u;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < components; ++c) {
                int v;
                if (source == "noise") {
                    v = int(next() >> 24);
                } else {
                    // Large soft shapes, gradients, a fine texture and grain, each channel apart.
                    const double fx = x, fy = y, phase = 1.7 * c;
                    double value = 128 + 55 * std::sin(fx / 173.0 + phase) * std::cos(fy / 211.0 - phase) +
                                   30 * std::sin((fx + 2 * fy) / 61.0 + phase) + 18 * std::sin(fx / 7.3) * std::sin(fy / 5.9 + phase) +
                                   0.02 * (fx - fy);
                    value += double(int(next() >> 28) - 8);
                    v = int(value);
                }
                image.push_back(uint8_t(v < 0 ? 0 : v > 255 ? 255 : v));
            }
        }
    }
    return image;
}

bool PreparePages() {
    JpegTest::TempFile colour(".ppm"), grey(".pgm");
    const std::string page = VF_JPEG_BENCH_PAGE;
    for (const auto& [device, file] : {std::make_pair("ppmraw", &colour), std::make_pair("pgmraw", &grey)}) {
        if (!JpegTest::Run({"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=" + std::string(device), "-r300",
                            "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", "-sOutputFile=" + file->path(), page})) {
            std::fprintf(stderr, "gs failed to render %s\n", page.c_str());
            return false;
        }
    }
    for (Page& p : g_pages) {
        JpegTest::TempFile synthetic(p.components == 3 ? ".ppm" : ".pgm");
        std::string input = p.components == 3 ? colour.path() : grey.path();
        if (p.source != "letter") {
            if (!synthetic.Write(SyntheticPage(p.source, p.components))) return false;
            input = synthetic.path();
        }
        JpegTest::TempFile out(".jpg");
        std::vector<std::string> argv = {"cjpeg", "-quality", "85", "-outfile", out.path()};
        if (p.components == 3) {
            argv.push_back("-sample");
            argv.push_back(p.sample);
        } else {
            argv.push_back("-grayscale");
        }
        argv.push_back(input);
        if (!JpegTest::Run(argv)) return false;
        p.jpeg = out.Read();
        ImgLib::CJFIFDecoder probe;
        const int size = probe.Decode(p.jpeg.data(), int(p.jpeg.size()), nullptr);
        if (size <= 0) {
            std::fprintf(stderr, "the decoder refuses the %s page\n", p.name.c_str());
            return false;
        }
        p.pixels = size_t(probe.GetWidth()) * probe.GetHeight();
    }
    return true;
}

void SetRate(benchmark::State& state, const Page& page) {
    state.counters["MP/s"] =
        benchmark::Counter(double(page.pixels) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// As the scanner SDK does it: a decoder per block, the size estimate, then the decoding.
void Ours(benchmark::State& state, const Page* page) {
    Bytes out(page->pixels * size_t(page->components));
    for (auto _ : state) {
        ImgLib::CJFIFDecoder decoder;
        const int size = int(page->jpeg.size());
        if (decoder.Decode(page->jpeg.data(), size, nullptr) != int(out.size()) ||
            decoder.Decode(page->jpeg.data(), size, out.data()) != int(out.size())) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    SetRate(state, *page);
}

void Turbo(benchmark::State& state, const Page* page) {
    Bytes out(page->pixels * size_t(page->components));
    tjhandle handle = tjInitDecompress();
    for (auto _ : state) {
        int width, height, subsampling, colourspace;
        const unsigned long size = static_cast<unsigned long>(page->jpeg.size());
        if (tjDecompressHeader3(handle, page->jpeg.data(), size, &width, &height, &subsampling, &colourspace) != 0 ||
            tjDecompress2(handle, page->jpeg.data(), size, out.data(), width, 0, height,
                          page->components == 1 ? TJPF_GRAY : TJPF_RGB, TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE) != 0) {
            state.SkipWithError("libturbojpeg failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(handle);
    SetRate(state, *page);
}

// Keeps the median MP/s of each benchmark while the console reporter prints as usual.
class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.aggregate_name == "median") {
                const auto it = run.counters.find("MP/s");
                if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

std::map<std::string, double> RunRegistered(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.rates;
}

void Register(const char* prefix, void (*function)(benchmark::State&, const Page*)) {
    for (const Page& page : g_pages) {
        benchmark::RegisterBenchmark((std::string(prefix) + "/" + page.name).c_str(), function, &page)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ReportAggregatesOnly(true);
    }
}

// libturbojpeg without SIMD, in a child process that has never touched libjpeg-turbo; the rates
// come back over a pipe.
bool RunPeerWithoutSimd(int argc, char** argv, std::map<std::string, double>& rates) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        setenv("JSIMD_FORCENONE", "1", 1);
        Register("libturbojpeg_nosimd", &Turbo);
        for (const auto& [name, rate] : RunRegistered(argc, argv)) dprintf(fds[1], "%s %f\n", name.c_str(), rate);
        close(fds[1]);
        std::fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    char name[256];
    double rate;
    for (const char* p = text.c_str(); std::sscanf(p, "%255s %lf", name, &rate) == 2;) {
        rates[name] = rate;
        p = std::strchr(p, '\n');
        if (p == nullptr) break;
        ++p;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!PreparePages()) return 1;
    std::map<std::string, double> rates;
    if (!RunPeerWithoutSimd(argc, argv, rates)) return 1;
    Register("ours", &Ours);
    Register("libturbojpeg_simd", &Turbo);
    for (const auto& entry : RunRegistered(argc, argv)) rates.insert(entry);

    std::printf("\nA4 pages at 300 dpi (%zu pixels), megapixels per second (median of 5):\n", g_pages[0].pixels);
    std::printf("%-12s %8s %10s %12s %14s %11s %14s\n", "page", "KiB", "ours", "turbo SIMD", "turbo no SIMD",
                "ours/SIMD", "ours/no SIMD");
    for (const Page& page : g_pages) {
        const double ours = rates["ours/" + std::string(page.name)];
        const double simd = rates["libturbojpeg_simd/" + std::string(page.name)];
        const double plain = rates["libturbojpeg_nosimd/" + std::string(page.name)];
        std::printf("%-12s %8zu %10.1f %12.1f %14.1f %11.2f %14.2f\n", page.name.c_str(), page.jpeg.size() / 1024,
                    ours, simd, plain, simd > 0 ? ours / simd : 0.0, plain > 0 ? ours / plain : 0.0);
    }
    return 0;
}
