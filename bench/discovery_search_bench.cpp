// The package's whole IPv4 network search (KLDCommon::Search, as the scanner backend and the
// discovery program run it) against 0, 1, 10 and 30 printer agents on one link, every third
// agent answering the probe 300 ms late. Prints the printers found against those expected and
// the wall time of one search. Needs root for the namespaces.
#include <benchmark/benchmark.h>

#include <list>
#include <memory>
#include <string>

#include "snmp/PrinterLab.h"
#include "support/SnmpLab.h"
#include "vf/SElapser.h"
#include "vf/varudur/Search.h"

namespace {

std::unique_ptr<VfTestSupport::SnmpLab> MakeLab(int agents, std::string& why) {
    std::unique_ptr<VfTestSupport::SnmpLab> lab = VfTestSupport::SnmpLab::Create(why);
    if (!lab || !lab->AddLink({"10.213.80.1/24"}, why)) return nullptr;
    for (int i = 0; i < agents; ++i) {
        VfTestSupport::SnmpAgentSpec wanted;
        wanted.addresses = {"10.213.80." + std::to_string(10 + i) + "/24"};
        wanted.withoutModules = {"hr_print"};
        const std::string deviceId = "MFG:Velmora;MDL:Merinta M" + std::to_string(100 + i) + ";";
        const std::string mib = "override .1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 octet_str \"" + deviceId + "\"\n";
        if (i % 3 == 2) {
            wanted.scripts = {{"probe.sh", SnmpTest::LateProbeScript()}};
            wanted.config = "pass .1.3.6.1.2.1.25.3.5.1.1 %DIR%/probe.sh\n" + mib;
        } else {
            wanted.config = SnmpTest::PrinterStatusOverride() + mib;
        }
        if (!lab->AddAgent(wanted, why)) return nullptr;
    }
    if (!lab->Start(why)) return nullptr;
    return lab;
}

void BM_WholeIPv4Search(benchmark::State& state) {
    const int agents = static_cast<int>(state.range(0));
    std::string why;
    std::unique_ptr<VfTestSupport::SnmpLab> lab = MakeLab(agents, why);
    if (!lab) {
        state.SkipWithError(("no lab: " + why).c_str());
        return;
    }
    const KLDCommon::Search search("/nonexistent/snmp.conf");
    size_t found = 0;
    double wallMs = 0;
    for (auto _ : state) {
        lab->RunClient([&] {
            std::list<KLDCommon::DeviceInfo> devices;
            VelmoraFramework::SElapser elapser;
            search.find_NetDevice_list_byType(devices, VelmoraFramework::DiscoverySDK::SLanseek::IPv4);
            wallMs = elapser.elapsed();
            found = devices.size();
        });
        state.SetIterationTime(wallMs / 1000.0);
    }
    state.counters["found"] = static_cast<double>(found);
    state.counters["expected"] = agents;
    state.counters["wall_ms"] = wallMs;
    std::printf("%d agents: found %zu/%d in %.0f ms\n", agents, found, agents, wallMs);
}

BENCHMARK(BM_WholeIPv4Search)->Arg(0)->Arg(1)->Arg(10)->Arg(30)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
