// A 300-page job through our filter (plain and as a booklet) and through CUPS's pstops, each a
// whole filter run as CUPS starts it. Prints seconds per job, MB/s and the time ratio.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <string>

#include "pstovelps/PsTest.h"
#include "vf/pstovelps/Booklet.h"
#include "vf/pstovelps/PassThrough.h"

namespace {

// This is the installed CUPS filter. It is run both to build the PJL job and as the benchmark
// peer.
const std::string kPstops = "/usr/lib/cups/filter/pstops";
constexpr int kPages = 300;

// Built once through TheJobs. The TempDir holds every file, and raw and pjl hold paths into it
// rather than PostScript text.
struct Jobs {
    pstest::TempDir dir;
    std::string raw;  // the application's PostScript
    std::string pjl;  // the same job as pstops hands it on, with its PJL header
    size_t rawSize = 0, pjlSize = 0;

    // The PPD declares a Booklet PickOne option that defaults to Off, so the "Booklet=On" option
    // given below names a choice that exists.
    Jobs() {
        pstest::WriteFile(
            dir / "test.ppd",
            pstest::TestPPD("*OpenUI *Booklet/Booklet: PickOne\n*DefaultBooklet: Off\n"
                            "*Booklet Off/Off: \"\"\n*Booklet On/On: \"\"\n*CloseUI: *Booklet\n"));
        // Pages of text, a few kilobytes each, as an office document gives.
        std::string ps = "%!PS-Adobe-3.0\n%%Pages: " + std::to_string(kPages) + "\n%%EndComments\n";
        for (int page = 1; page <= kPages; ++page) {
            ps += "%%Page: " + std::to_string(page) + " " + std::to_string(page) +
                  "\n/Helvetica findfont 10 scalefont setfont\n";
            // Sixty lines per page, 11 points apart, fall from y 760 down to 760 - 11 * 59 = 111.
            for (int line = 0; line < 60; ++line) {
                ps += "72 " + std::to_string(760 - 11 * line) +
                      " moveto (Line of text on the page, as a report would have it.) show\n";
            }
            ps += "showpage\n";
        }
        ps += "%%EOF\n";
        raw = dir / "raw.ps";
        pstest::WriteFile(raw, ps);
        rawSize = ps.size();
        pjl = dir / "pjl.ps";
        // The arguments are in CUPS filter order: job id, user, title, copies, options, file. The
        // pstops output lands in pjl, and its size is taken from that file.
        pstest::Run(dir, {kPstops, "1", "bench", "bench", "1", "", raw}, {"PPD=" + (dir / "test.ppd")},
                    "/dev/null", pjl);
        pjlSize = pstest::ReadFile(pjl).size();
    }
};

// A function-local static, so the job is built on first use. Each benchmark calls this before its
// timed loop starts, so the build is not timed.
Jobs& TheJobs() {
    static Jobs jobs;
    return jobs;
}

// RUSAGE_CHILDREN counts only children that have ended and been waited for. The value is user plus
// system time in seconds; for example, 1 s and 500000 µs give 1.5.
double ChildCpuSeconds() {
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void RunFilter(benchmark::State& state, const std::string& program, const std::string& options,
               const std::string& in, size_t bytes) {
    Jobs& jobs = TheJobs();
    // Only the difference matters: the processor time of the children that ended during this
    // benchmark's runs.
    const double cpuBefore = ChildCpuSeconds();
    for (auto _ : state) {
        const pstest::RunResult r = pstest::Run(jobs.dir, {program, "1", "bench", "bench", "1", options, in},
                                                {"PPD=" + (jobs.dir / "test.ppd")}, "/dev/null", "/dev/null");
        if (r.status != 0) state.SkipWithError(("filter failed: " + r.err).c_str());
    }
    // Bytes are the filter's input size, so the MB/s figures compare each filter over what it
    // reads.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    // The filter's own processor time (user and system), which the load of the machine disturbs less.
    state.counters["filter_cpu_ms"] =
        1000 * (ChildCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
}

void Pstovelps(benchmark::State& state) {
    // pstovelps reads the pstops output, so its rate is taken over pjlSize; pstops reads the raw
    // job.
    RunFilter(state, PSTOVELPS_FILTER, "", TheJobs().pjl, TheJobs().pjlSize);
}
void PstovelpsBooklet(benchmark::State& state) {
    RunFilter(state, PSTOVELPS_FILTER, "Booklet=On", TheJobs().pjl, TheJobs().pjlSize);
}
void Pstops(benchmark::State& state) {
    RunFilter(state, kPstops, "", TheJobs().raw, TheJobs().rawSize);
}

// The work happens in a child process, so the parent's processor time would show almost nothing;
// real time is measured instead. MinTime(2) runs each benchmark for at least two seconds.
BENCHMARK(Pstovelps)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(PstovelpsBooklet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(Pstops)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

// The filter's own work without the start of a process (loading libcups and its libraries is
// most of a run above): the pass-through and the booklet over the same job.
void PassThroughInProcess(benchmark::State& state) {
    Jobs& jobs = TheJobs();
    FILE* out = fopen("/dev/null", "wb");
    const std::string block = "@PJL DEFAULT SERVICEDATE=20250101\r\n@PJL SET HOLD=PROOF\r\n";
    for (auto _ : state) {
        // The job is reopened on each iteration so that every pass reads it from the start.
        FILE* in = fopen(jobs.pjl.c_str(), "rb");
        if (pstovelps::PassThroughJob(in, block.data(), block.size(), out) != pstovelps::PASS_OK)
            state.SkipWithError("pass-through failed");
        fclose(in);
    }
    fclose(out);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(jobs.pjlSize));
}

void BookletInProcess(benchmark::State& state) {
    Jobs& jobs = TheJobs();
    ppd_file_t* ppd = ppdOpenFile((jobs.dir / "test.ppd").c_str());
    // Marking the defaults leaves Booklet at Off in the PPD; makePSBooklet is then called
    // directly.
    ppdMarkDefaults(ppd);
    FILE* out = fopen("/dev/null", "wb");
    // The booklet's trace lines would fill the report.
    fflush(stderr);
    const int saved = dup(2);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(quiet, 2);
    for (auto _ : state) {
        FILE* in = fopen(jobs.pjl.c_str(), "rb");
        if (pstovelps::makePSBooklet(in, ppd, 0, out) != 0) state.SkipWithError("booklet failed");
        fclose(in);
    }
    dup2(saved, 2);
    close(saved);
    close(quiet);
    fclose(out);
    ppdClose(ppd);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(jobs.pjlSize));
}

BENCHMARK(PassThroughInProcess)->Unit(benchmark::kMillisecond);
BENCHMARK(BookletInProcess)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            // Only plain iterations without error are kept, so mean, median and other aggregate
            // rows never overwrite a time.
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                const std::string name = r.run_name.function_name;
                seconds[name] = r.real_accumulated_time / static_cast<double>(r.iterations);
                const auto cpu = r.counters.find("filter_cpu_ms");
                // Only RunFilter sets filter_cpu_ms, so having an entry here separates the process
                // runs from the in-process ones.
                if (cpu != r.counters.end()) cpuMs[name] = cpu->second.value;
            }
        }
    }
    std::map<std::string, double> seconds;
    std::map<std::string, double> cpuMs;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const Jobs& jobs = TheJobs();
    for (const auto& [name, seconds] : reporter.seconds) {
        if (reporter.cpuMs.count(name) == 0) continue;  // in-process runs: see their MB/s above
        // Pstops read the raw job and the others read the PJL job, so each rate uses the size of
        // the file that run actually read.
        const double megabytes = static_cast<double>(name == "Pstops" ? jobs.rawSize : jobs.pjlSize) / 1e6;
        std::printf("%-18s %d pages  %.4f s  %.1f MB/s\n", name.c_str(), kPages, seconds,
                    megabytes / seconds);
    }
    const auto ours = reporter.seconds.find("Pstovelps");
    const auto pstops = reporter.seconds.find("Pstops");
    if (ours != reporter.seconds.end() && pstops != reporter.seconds.end() && pstops->second > 0) {
        std::printf("ratio pstovelps/pstops %.2f (time), %.2f (processor time)\n",
                    ours->second / pstops->second, reporter.cpuMs["Pstovelps"] / reporter.cpuMs["Pstops"]);
    }
    benchmark::Shutdown();
    return 0;
}
