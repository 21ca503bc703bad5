#pragma once
// The console table, and the time per iteration of every run kept by name, so that a benchmark
// program can print how its runs compare once the table is out.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace VfBench {

class TimeReporter : public benchmark::ConsoleReporter {
public:
    // CPU time suits single-threaded runs on a machine that others share; real time the rest.
    explicit TimeReporter(bool cpuTime = false) : m_cpuTime(cpuTime) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.benchmark_name()] = m_cpuTime ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
        }
    }

    std::map<std::string, double> times;

private:
    bool m_cpuTime;
};

}  // namespace VfBench
