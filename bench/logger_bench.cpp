// The framework's log call against a plain log4cplus call, disabled and enabled, in one thread and
// in eight. Events go to a NullAppender, so the figures are the logging path, not the disk.
#include <benchmark/benchmark.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdio>
#include <map>
#include <string>

#include "vf/Logger/SLogger.h"

using VelmoraFramework::VFString;
using VelmoraFramework::Logger::SLogger;
using VelmoraFramework::Logger::SLoggerData;

namespace {

void ConfigureNull() {
    SLoggerData data;
    data.properties.insert(std::make_pair(VFString("log4cplus.rootLogger"), VFString("INFO, NULL")));
    data.properties.insert(
        std::make_pair(VFString("log4cplus.appender.NULL"), VFString("log4cplus::NullAppender")));
    SLogger::Configure(data);
}

// Level 1 is DEBUG: below the INFO threshold. Level 3 is WARN: logged.
void VfDisabled(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) VF_LOG("VF_BENCH", 1, "value %d of %ts", ++i, "text");
}

void PlainDisabled(benchmark::State& state) {
    const log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("PLAIN_BENCH"));
    int i = 0;
    for (auto _ : state) LOG4CPLUS_DEBUG_FMT(logger, "value %d of %s", ++i, "text");
}

void VfEnabled(benchmark::State& state) {
    int i = 0;
    for (auto _ : state) VF_LOG("VF_BENCH", 3, "value %d of %ts", ++i, "text");
}

void PlainEnabled(benchmark::State& state) {
    const log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("PLAIN_BENCH"));
    int i = 0;
    for (auto _ : state) LOG4CPLUS_WARN_FMT(logger, "value %d of %s", ++i, "text");
}

BENCHMARK(VfDisabled)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(PlainDisabled)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(VfEnabled)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(PlainEnabled)->Threads(1)->Threads(8)->UseRealTime();

// Prints, after the table, each framework figure as a multiple of the plain log4cplus one.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& entry : m_times) {
            if (entry.first.compare(0, 2, "Vf") != 0) continue;
            const std::string& name = entry.first;
            if (name.find("_stddev") != std::string::npos || name.find("_cv") != std::string::npos) continue;
            const auto plain = m_times.find("Plain" + entry.first.substr(2));
            if (plain == m_times.end() || plain->second <= 0) continue;
            std::printf("%-40s %.2fx plain log4cplus\n", entry.first.c_str(), entry.second / plain->second);
        }
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    ConfigureNull();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
