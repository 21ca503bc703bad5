// The broadcast search (SLanseek, as the discovery program runs it: one second, asked every
// 250 ms) on crowded links made by one responder per namespace (needs root), three runs each:
//   others:  2,000 SNMP devices that are no printers answer first, then two printers 20 ms and
//            300 ms after the probe (info mask 0: listed by their addresses alone);
//   storm:   300 silent printers, printer-a, printer-late (snmpd, 300 ms late) and one of the
//            silent hosts repeating its answer 50,000 times a second (the package's info mask);
//   many:    1,100 printers answering at once (info mask 0).
// Prints what each run listed and its wall time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/DiscoveryLab.h"
#include "vf/DiscoverySDK/SLanseek.h"
#include "vf/SElapser.h"

namespace {

using VelmoraFramework::Common::Net::SNetDeviceInfo;
using VelmoraFramework::DiscoverySDK::SLanseek;

class OneSecond : public VelmoraFramework::Common::ISCallback {
public:
    bool execute(const Parameters& parameters) override { return parameters.elapsed <= 1000; }
};

std::string Text(const in_addr& address) {
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// One search: the addresses listed and the wall time.
std::vector<std::string> Search(const VfTestSupport::SnmpLab& lab, uint32_t mask, uint32_t& ms) {
    std::vector<std::string> listed;
    lab.RunClient([&] {
        SLanseek lanseek(3, "public", SLanseek::IPv4);
        OneSecond bound;
        lanseek.setCancelCallback(&bound, 250);
        std::vector<SNetDeviceInfo> devices;
        VelmoraFramework::SElapser elapser;
        lanseek.getDevices(devices, true, mask);
        ms = elapser.elapsed();
        for (const SNetDeviceInfo& device : devices) listed.push_back(device.ipAddress.c_str());
    });
    return listed;
}

size_t Count(const std::vector<std::string>& listed, const std::vector<std::string>& wanted) {
    size_t n = 0;
    for (const std::string& address : wanted) n += std::count(listed.begin(), listed.end(), address) != 0;
    return n;
}

void BM_OthersAheadOfPrinters(benchmark::State& state) {
    std::vector<in_addr> others, printers;
    std::string why;
    std::unique_ptr<VfTestSupport::SnmpLab> lab = DiscoveryTest::MakeCrowdLab(2000, 2, others, printers, why);
    if (!lab) return state.SkipWithError(("no lab: " + why).c_str());
    const std::vector<std::string> wanted = {Text(printers[0]), Text(printers[1])};
    int run = 0;
    for (auto _ : state) {
        int fd = -1;
        lab->RunAgent(0, [&] { fd = DiscoveryTest::SilentDecoys::Bind(); });
        DiscoveryTest::SilentDecoys crowd(fd, printers, -1, others);
        crowd.setPrinterDelays({20, 300});
        uint32_t ms = 0;
        const std::vector<std::string> listed = Search(*lab, 0, ms);
        std::printf("others run %d: %zu of 2 printers listed (late one %s) in %u ms\n", ++run,
                    Count(listed, wanted), Count(listed, {wanted[1]}) != 0 ? "listed" : "lost", ms);
        state.SetIterationTime(ms / 1000.0);
    }
}

void BM_AnswerStorm(benchmark::State& state) {
    std::vector<in_addr> decoys;
    std::string why;
    std::unique_ptr<VfTestSupport::SnmpLab> lab = DiscoveryTest::MakeDecoyLab(300, decoys, why, "0.3");
    if (!lab) return state.SkipWithError(("no lab: " + why).c_str());
    int run = 0;
    for (auto _ : state) {
        int fd = -1;
        lab->RunAgent(2, [&] { fd = DiscoveryTest::SilentDecoys::Bind(); });
        DiscoveryTest::SilentDecoys silent(fd, decoys);
        std::atomic<bool> stop{false};
        std::thread storm;
        const in_addr stormer = decoys[0];
        silent.setProbeHook([&](const sockaddr_in& to, const std::vector<uint8_t>& answer) {
            if (storm.joinable()) return;
            storm = std::thread([&silent, &stop, stormer, to, answer] {
                // 50,000 a second, for two seconds.
                const auto start = std::chrono::steady_clock::now();
                for (long i = 0; !stop && i < 100000; ++i) {
                    std::this_thread::sleep_until(start + std::chrono::microseconds(20 * i));
                    silent.SendFrom(stormer, to, answer);
                }
            });
        });
        uint32_t ms = 0;
        const std::vector<std::string> listed = Search(*lab, 315, ms);
        stop = true;
        if (storm.joinable()) storm.join();
        std::printf("storm run %d: printer-late %s, printer-a %s, in %u ms\n", ++run,
                    Count(listed, {DiscoveryTest::kPrinterLate.v4}) != 0 ? "listed" : "lost",
                    Count(listed, {DiscoveryTest::kPrinterA.v4}) != 0 ? "listed" : "lost", ms);
        state.SetIterationTime(ms / 1000.0);
    }
}

void BM_ManyPrinters(benchmark::State& state) {
    std::vector<in_addr> none, printers;
    std::string why;
    std::unique_ptr<VfTestSupport::SnmpLab> lab = DiscoveryTest::MakeCrowdLab(0, 1100, none, printers, why);
    if (!lab) return state.SkipWithError(("no lab: " + why).c_str());
    std::vector<std::string> wanted;
    for (const in_addr& address : printers) wanted.push_back(Text(address));
    int run = 0;
    for (auto _ : state) {
        int fd = -1;
        lab->RunAgent(0, [&] { fd = DiscoveryTest::SilentDecoys::Bind(); });
        DiscoveryTest::SilentDecoys crowd(fd, printers);
        uint32_t ms = 0;
        const std::vector<std::string> listed = Search(*lab, 0, ms);
        std::printf("many run %d: %zu of 1100 printers listed in %u ms\n", ++run, Count(listed, wanted), ms);
        state.SetIterationTime(ms / 1000.0);
    }
}

BENCHMARK(BM_OthersAheadOfPrinters)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswerStorm)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyPrinters)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
