#pragma once
// Comparing several ways of doing one job under the same load: the machine's load drifts between
// benchmarks, so rounds take turns, each way in every place of the order in turn.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace vfbench {

typedef bool (*Job)();

// The median seconds per call of each job over the rounds, each round making calls calls of each
// job; empty when a call failed.
inline std::vector<double> InterleavedMedians(const std::vector<Job>& jobs, int rounds, int calls) {
    const size_t n = jobs.size();
    std::vector<std::vector<double>> times(n);
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < n; ++k) {
            const size_t j = (static_cast<size_t>(round) + k) % n;
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < calls; ++i)
                if (!jobs[j]()) return {};
            times[j].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() /
                               calls);
        }
    }
    std::vector<double> medians;
    for (auto& t : times) {
        std::sort(t.begin(), t.end());
        medians.push_back(t[t.size() / 2]);
    }
    return medians;
}

// Runs the Google Benchmarks named on the command line; false on an argument it does not know.
inline bool RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

// One Google Benchmark of a job; reports why when the set-up failed or a call failed.
inline void RunJob(benchmark::State& state, bool ready, Job job) {
    if (!ready) {
        state.SkipWithError("no loopback connection");
        return;
    }
    for (auto _ : state) {
        if (!job()) {
            state.SkipWithError("call failed");
            return;
        }
    }
}

}  // namespace vfbench
