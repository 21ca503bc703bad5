// The framework's bounded printf engine against the C library's snprintf on three formats
// typical of the framework's log messages. Prints the time ratio (engine / snprintf) per format.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "TimeReporter.h"
#include "vf/VFStringRoutines.h"

using VelmoraFramework::VFStringRoutines;

namespace {

// Both engines write into this one buffer. At 1024 bytes it holds the longest of the three
// messages whole, so neither side is timed on truncation. The Device format also prints its
// address through %p.
char g_buffer[1024];

// Each engine format writes %ts where its snprintf twin writes %s, and both pass these same char
// pointers, so each pair formats identical arguments.
const char* const kHost = "192.168.17.40";
const char* const kFunction = "STCPDevicePort::open";
const char* const kModel = "Velmora MFP 4120dn";

void Engine_Status(benchmark::State& state) {
    for (auto _ : state) {
        // Passing the return value through DoNotOptimize keeps the compiler from dropping a call
        // whose output is never read.
        benchmark::DoNotOptimize(VFStringRoutines::Snprintf(g_buffer, sizeof(g_buffer), "SUCCESS: %ts %ts:%u",
                                                            kFunction, kHost, 9400u));
    }
}

void Libc_Status(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            std::snprintf(g_buffer, sizeof(g_buffer), "SUCCESS: %s %s:%u", kFunction, kHost, 9400u));
    }
}

void Engine_Transfer(benchmark::State& state) {
    // Masking with 0xFFFF makes the %d field vary with each iteration while staying within
    // 0..65535. After 65536 iterations it starts again at 0, so the message length stays bounded.
    int32_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(VFStringRoutines::Snprintf(
            g_buffer, sizeof(g_buffer),
            "[ERROR] NET SSocket::receive: read %d of %u bytes, error %d (%ts), fd %x", n++ & 0xFFFF, 65536u,
            110, "Connection timed out", 0x2Au));
    }
}

void Libc_Transfer(benchmark::State& state) {
    int32_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            std::snprintf(g_buffer, sizeof(g_buffer),
                          "[ERROR] NET SSocket::receive: read %d of %u bytes, error %d (%s), fd %x",
                          n++ & 0xFFFF, 65536u, 110, "Connection timed out", 0x2Au));
    }
}

void Engine_Device(benchmark::State& state) {
    for (auto _ : state) {
        // %04x pads 0x0C3D to "0c3d". The size argument is an unsigned long literal, matching %lu
        // in both calls.
        benchmark::DoNotOptimize(VFStringRoutines::Snprintf(
            g_buffer, sizeof(g_buffer), "device %ts vid %04x pid %04x size %lu at %p", kModel, 0x1A2Bu,
            0x0C3Du, 1234567890123ul, g_buffer));
    }
}

void Libc_Device(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(g_buffer, sizeof(g_buffer),
                                               "device %s vid %04x pid %04x size %lu at %p", kModel, 0x1A2Bu,
                                               0x0C3Du, 1234567890123ul, g_buffer));
    }
}

BENCHMARK(Engine_Status);
BENCHMARK(Libc_Status);
BENCHMARK(Engine_Transfer);
BENCHMARK(Libc_Transfer);
BENCHMARK(Engine_Device);
BENCHMARK(Libc_Device);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The loop below reads this reporter's times map by the full benchmark name.
    VfBench::TimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* format : {"Status", "Transfer", "Device"}) {
        const auto engine = reporter.times.find(std::string("Engine_") + format);
        const auto libc = reporter.times.find(std::string("Libc_") + format);
        // A format is skipped when a filter ran only one of the pair, or when the snprintf time is
        // not positive, which keeps the division away from zero.
        if (engine == reporter.times.end() || libc == reporter.times.end() || libc->second <= 0) continue;
        // A ratio above 1 means the engine took longer than snprintf; for example, 0.5 means it
        // took half the time.
        std::printf("ratio engine/snprintf %-9s %.2f\n", format, engine->second / libc->second);
    }
    // Shutdown comes after the ratios, since they read the reporter that the run filled.
    benchmark::Shutdown();
    return 0;
}
