// The network discovery front against real snmpd agents in namespaces: broadcast searches of
// both families, the range search, single-address queries, and the end of a search with host
// queries still outstanding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/DiscoveryLab.h"
#include "support/TraceLogFile.h"
#include "vf/DiscoverySDK/SLanseek.h"
#include "vf/NetSDK/SIPAddressRange.h"
#include "vf/SElapser.h"

using namespace VelmoraFramework;
using namespace DiscoveryTest;
using Common::Net::SNetDeviceInfo;
using DiscoverySDK::SLanseek;

namespace {

const uint32_t kPackageMask = 315;

class StopAfter : public Common::ISCallback {
public:
    explicit StopAfter(uint64_t ms) : m_ms(ms) {}
    bool execute(const Parameters& parameters) override {
        ++calls;
        return parameters.elapsed <= m_ms;
    }
    int calls = 0;

private:
    uint64_t m_ms;
};

// By IPv4 or IPv6 address text.
std::map<std::string, SNetDeviceInfo> ByAddress(const std::vector<SNetDeviceInfo>& devices) {
    std::map<std::string, SNetDeviceInfo> out;
    for (const SNetDeviceInfo& device : devices) {
        EXPECT_EQ(0u, out.count(device.ipAddress.c_str())) << "reported twice: " << device.ipAddress.c_str();
        out[device.ipAddress.c_str()] = device;
    }
    return out;
}

// The lines of a search's log about the lab's printers and the probe, for a failure's message.
std::string PrinterLines(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        const bool printer =
            line.find(kPrinterA.v4) != std::string::npos || line.find(kPrinterLate.v4) != std::string::npos;
        if (printer || line.find(" over, ") != std::string::npos ||
            line.find("sending PDU") != std::string::npos)
            out += line + "\n";
    }
    return out;
}

void ExpectPrinter(const LabPrinter& printer, const SNetDeviceInfo& device) {
    EXPECT_EQ(DeviceId(printer.model), device.deviceId.c_str());
    EXPECT_EQ(std::string(printer.model), device.modelName.c_str());
    EXPECT_EQ("Velmora", std::string(device.vendorName.c_str()));
    EXPECT_EQ(std::string(printer.serial), device.serialNumber.c_str());
    EXPECT_EQ(std::string(printer.sysName), device.sysName.c_str());
    EXPECT_FALSE(device.sysDescription.isEmpty());
    EXPECT_TRUE(device.macAddress.isEmpty());  // not asked by the package's mask
}

// Each case gets agents of its own: an agent keeps answers (and a slow script's late ones) that
// a case before it asked for.
class LanseekTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        m_lab = MakeLab(why);
        if (m_lab) return;
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces: " << why;
        FAIL() << why;
    }
    std::unique_ptr<VfTestSupport::SnmpLab> m_lab;
};

TEST_F(LanseekTest, BroadcastOverIPv4FindsExactlyThePrintersWithTheirFields) {
    m_lab->RunClient([&] {
        SLanseek lanseek(3, "public", SLanseek::IPv4);
        lanseek.setAsyncRequestTimeout(1500);  // the late agent has time even on a loaded machine
        StopAfter callback(2000);
        lanseek.setCancelCallback(&callback, 250);
        std::vector<SNetDeviceInfo> devices(1);  // appended after what was there
        devices[0].ipAddress = "kept";
        lanseek.getDevices(devices, true, kPackageMask);
        ASSERT_GE(devices.size(), 1u);
        EXPECT_EQ(std::string("kept"), devices[0].ipAddress.c_str());
        devices.erase(devices.begin());
        const std::map<std::string, SNetDeviceInfo> found = ByAddress(devices);
        ASSERT_EQ(3u, found.size());
        for (const LabPrinter* printer : {&kPrinterA, &kPrinterLate, &kPrinterFar}) {
            SCOPED_TRACE(printer->v4);
            ASSERT_EQ(1u, found.count(printer->v4));
            ExpectPrinter(*printer, found.at(printer->v4));
        }
        EXPECT_GE(callback.calls, 1);
    });
}

TEST_F(LanseekTest, BroadcastOverIPv6FindsThePrintersByTheirAddresses) {
    m_lab->RunClient([&] {
        SLanseek lanseek(3, "public", SLanseek::IPv6);
        lanseek.setAsyncRequestTimeout(1500);
        StopAfter callback(2000);
        lanseek.setCancelCallback(&callback, 250);
        std::vector<SNetDeviceInfo> devices;
        lanseek.getDevices(devices, true, kPackageMask);
        std::map<std::string, std::string> models;  // link-local address to model
        for (const SNetDeviceInfo& device : devices) models[device.linkLocalAddress.c_str()] = device.modelName.c_str();
        const std::map<std::string, std::string> expected = {{"fe80::2%vfbr0", kPrinterA.model},
                                                             {"fe80::3%vfbr0", kPrinterLate.model},
                                                             {"fe80::12%vfbr1", kPrinterFar.model}};
        EXPECT_EQ(expected, models);
        for (const SNetDeviceInfo& device : devices) {
            const std::string ip = device.ipAddress.c_str();
            // A global address is derived where the receiving interface has one.
            if (std::string(device.linkLocalAddress.c_str()).find("vfbr0") != std::string::npos)
                EXPECT_EQ(0u, ip.find("2001:db8:70::")) << ip;
            else
                EXPECT_EQ(std::string(device.linkLocalAddress.c_str()), ip);
        }
    });
}

TEST_F(LanseekTest, RangeSearchOverASlash28AndPatternMatch) {
    m_lab->RunClient([&] {
        NetSDK::SIPAddress first(NetSDK::SNet::IPv4), last(NetSDK::SNet::IPv4);
        ASSERT_TRUE(NetSDK::SIPAddress::FromString("10.213.70.0", first));
        ASSERT_TRUE(NetSDK::SIPAddress::FromString("10.213.70.15", last));
        const NetSDK::SIPAddressRange range(first, last);
        SLanseek lanseek(3, "public", SLanseek::IPv4);
        StopAfter callback(1500);
        lanseek.setCancelCallback(&callback, 250);
        std::vector<SNetDeviceInfo> devices;
        lanseek.getDevicesByIPRange(devices, range, true, kPackageMask);
        const std::map<std::string, SNetDeviceInfo> found = ByAddress(devices);
        ASSERT_EQ(2u, found.size());
        ExpectPrinter(kPrinterA, found.at(kPrinterA.v4));
        ExpectPrinter(kPrinterLate, found.at(kPrinterLate.v4));

        // Only the model given, with a case that differs: no match; then the exact one.
        SNetDeviceInfo pattern;
        pattern.modelName = "merinta m300";
        EXPECT_FALSE(lanseek.findDeviceByIPRange(pattern, range, kPackageMask));
        pattern.modelName = kPrinterA.model;
        ASSERT_TRUE(lanseek.findDeviceByIPRange(pattern, range, kPackageMask));
        EXPECT_EQ(std::string(kPrinterA.v4), pattern.ipAddress.c_str());
        ExpectPrinter(kPrinterA, pattern);
    });
}

TEST_F(LanseekTest, FindDeviceByIPAsksOneHost) {
    m_lab->RunClient([&] {
        SLanseek lanseek(3, "public", SLanseek::IPv4AndIPv6);
        SNetDeviceInfo device;
        ASSERT_TRUE(lanseek.findDeviceByIP(kPrinterFar.v4, device, kPackageMask));
        EXPECT_EQ(std::string(kPrinterFar.v4), device.ipAddress.c_str());
        ExpectPrinter(kPrinterFar, device);

        SNetDeviceInfo v6;
        ASSERT_TRUE(lanseek.findDeviceByIP("2001:db8:70::3", v6, kPackageMask));
        ExpectPrinter(kPrinterLate, v6);

        // An agent without the Printer MIB, one whose device ID names nothing, and no agent.
        for (const char* address : {kPlainHost, kAnonymous, "10.213.70.77"}) {
            SCOPED_TRACE(address);
            SNetDeviceInfo other;
            other.spareText = "mine";
            EXPECT_FALSE(lanseek.findDeviceByIP(address, other, kPackageMask));
            EXPECT_EQ(std::string(address), other.ipAddress.c_str());
            EXPECT_EQ(std::string("mine"), other.spareText.c_str());
        }
        SNetDeviceInfo unresolved;
        EXPECT_FALSE(lanseek.findDeviceByIP("no-such-host.invalid", unresolved, kPackageMask));
        EXPECT_TRUE(unresolved.ipAddress.isEmpty());
    });
}

TEST_F(LanseekTest, SNMPv3IsRefusedForBroadcastAndUnknownVersionsSearchNothing) {
    m_lab->RunClient([&] {
        SLanseek lanseek(3, "public", SLanseek::IPv4);
        lanseek.setSNMPVersion(SLanseek::SNMPv3);
        std::vector<SNetDeviceInfo> devices;
        lanseek.getDevices(devices, true, kPackageMask);
        EXPECT_TRUE(devices.empty());
        SNetDeviceInfo pattern;
        EXPECT_FALSE(lanseek.findDevice(pattern, kPackageMask));
        lanseek.setSNMPVersion(static_cast<SLanseek::SNMPVersion>(7));
        EXPECT_FALSE(lanseek.findDeviceByIP(kPrinterA.v4, pattern, kPackageMask));
    });
}

// A host whose answers are still on their way when the search ends: its session and callback
// go without a late answer reaching them (ASan watches).
TEST_F(LanseekTest, EndOfSearchWithHostQueriesOutstanding) {
    m_lab->RunClient([&] {
        SLanseek lanseek(3, "public", SLanseek::IPv4);
        lanseek.setAsyncRequestTimeout(6000);  // tries of 2 s: still outstanding at the cut
        lanseek.setWholeDiscoveryTimeout(700);
        SElapser elapser;
        std::vector<SNetDeviceInfo> devices;
        lanseek.getDevices(devices, true, kPackageMask);
        EXPECT_LT(elapser.elapsed(), 10000u);  // the cut shows in the list; this only catches a hang
        for (const SNetDeviceInfo& device : devices)
            EXPECT_NE(std::string(kSlowPrinter), device.ipAddress.c_str())
                << elapser.elapsed() << " " << device.deviceId.c_str() << " " << device.sysName.c_str();
        // A second search while the slow agent's answers arrive.
        std::vector<SNetDeviceInfo> again;
        lanseek.setWholeDiscoveryTimeout(2500);
        lanseek.getDevices(again, true, 0);
        EXPECT_FALSE(again.empty());
    });
}

// Info mask 0: every printer host is reported at once with its addresses alone.
TEST_F(LanseekTest, InfoMaskZeroReportsAddressesOnly) {
    m_lab->RunClient([&] {
        SLanseek lanseek(3, "public", SLanseek::IPv4);
        lanseek.setAsyncRequestTimeout(1500);
        StopAfter callback(2000);
        lanseek.setCancelCallback(&callback, 250);
        std::vector<SNetDeviceInfo> devices;
        lanseek.getDevices(devices, true, 0);
        std::vector<std::string> addresses;
        for (const SNetDeviceInfo& device : devices) {
            addresses.push_back(device.ipAddress.c_str());
            EXPECT_TRUE(device.deviceId.isEmpty());
        }
        std::sort(addresses.begin(), addresses.end());
        // Every agent that answers the probe as a printer, the plain host aside.
        const std::vector<std::string> expected = {"10.213.70.2", "10.213.70.3", "10.213.70.4", "10.213.70.6",
                                                   "10.213.71.2"};
        EXPECT_EQ(expected, addresses);
    });
}

}  // namespace

// 100 addresses that answer the probe first and then stay silent hold no printer back: both
// printers are listed within the bound the package's search gives itself (one second, asked
// every 250 ms), with each silent host's question timing out after the default 500 ms.
TEST(LanseekSilentHosts, PrintersBehindAHundredSilentHostsAreListed) {
    std::vector<in_addr> decoys;
    DISCOVERY_LAB_OR_SKIP(lab, [&](std::string& why) { return MakeDecoyLab(100, decoys, why); });
    int fd = -1;
    lab->RunAgent(2, [&] { fd = SilentDecoys::Bind(); });
    ASSERT_GE(fd, 0);
    SilentDecoys silent(fd, decoys);
    // What the search saw (replies, host queries and how each ended), shown when it fails.
    vftest::TraceLogFile log("%r %c|%p|%m%n");
    lab->RunClient([&] {
        SLanseek lanseek(3, "public", SLanseek::IPv4);
        StopAfter callback(1000);
        lanseek.setCancelCallback(&callback, 250);
        std::vector<SNetDeviceInfo> devices;
        SElapser elapser;
        lanseek.getDevices(devices, true, kPackageMask);
        std::cout << "search with " << decoys.size() << " silent hosts: " << elapser.elapsed() << " ms\n";
        EXPECT_GE(silent.probesAnswered(), 1);
        const std::map<std::string, SNetDeviceInfo> found = ByAddress(devices);
        EXPECT_EQ(1u, found.count(kPrinterA.v4));
        EXPECT_EQ(1u, found.count(kPrinterLate.v4));
        ASSERT_EQ(2u, found.size());
        ExpectPrinter(kPrinterA, found.at(kPrinterA.v4));
        ExpectPrinter(kPrinterLate, found.at(kPrinterLate.v4));
    });
    if (::testing::Test::HasFailure() || getenv("SHOWLOG")) std::cout << PrinterLines(log.text());
}

// With a global prefix on the client's link, the follow-up questions first go to an address
// made of that prefix and the printer's link-local interface identifier. A printer without that
// address is asked again where it answered from, and listed with that address; one that has it
// is listed with it.
TEST(LanseekGlobalPrefix, EveryIPv6PrinterIsListed) {
    DISCOVERY_LAB_OR_SKIP(lab, MakePrefixLab);
    lab->RunClient([&] {
        SLanseek lanseek(3, "public", SLanseek::IPv6);
        StopAfter callback(3000);
        lanseek.setCancelCallback(&callback, 250);
        std::vector<SNetDeviceInfo> devices;
        lanseek.getDevices(devices, true, kPackageMask);
        std::map<std::string, std::string> found;  // address to model
        for (const SNetDeviceInfo& device : devices) {
            EXPECT_EQ(0u, found.count(device.ipAddress.c_str())) << device.ipAddress.c_str();
            found[device.ipAddress.c_str()] = device.modelName.c_str();
        }
        const std::map<std::string, std::string> expected = {{kPrefixPrinters[0].linkLocal, kPrefixPrinters[0].model},
                                                             {kPrefixPrinters[1].linkLocal, kPrefixPrinters[1].model},
                                                             {"2001:db8:5::23", kPrefixPrinters[2].model}};
        EXPECT_EQ(expected, found);
    });
}

// An answer to the probe from 0.0.0.0 (a broken or hostile stack; the link delivers it to the
// limited broadcast address) names no host: nothing is reported for it, even with info mask 0,
// where every answering host is reported by its addresses alone.
TEST(LanseekOddSources, AnAnswerFromTheUnspecifiedAddressNamesNoHost) {
    std::vector<in_addr> decoys;
    DISCOVERY_LAB_OR_SKIP(lab, [&](std::string& why) { return MakeDecoyLab(1, decoys, why); });
    int fd = -1, link = -1;
    lab->RunAgent(2, [&] {
        fd = SilentDecoys::Bind();
        link = SilentDecoys::BindLink();
    });
    ASSERT_GE(fd, 0);
    ASSERT_GE(link, 0);
    decoys.assign(1, in_addr{htonl(INADDR_ANY)});
    SilentDecoys nowhere(fd, decoys, link);
    lab->RunClient([&] {
        SLanseek lanseek(3, "public", SLanseek::IPv4);
        StopAfter callback(2000);
        lanseek.setCancelCallback(&callback, 250);
        std::vector<SNetDeviceInfo> devices;
        lanseek.getDevices(devices, true, 0);
        EXPECT_GE(nowhere.probesAnswered(), 1);
        std::vector<std::string> addresses;
        for (const SNetDeviceInfo& device : devices) addresses.push_back(device.ipAddress.c_str());
        std::sort(addresses.begin(), addresses.end());
        EXPECT_EQ((std::vector<std::string>{kPrinterA.v4, kPrinterLate.v4}), addresses);
    });
}

// Answers of SNMP devices that are no printers (switches, UPSes, phones) do not count against
// the bound on accepted hosts: 1,100 of them answer the probe before two printers (which stay
// silent afterwards, and info mask 0 reports them by their addresses alone), and both printers
// are listed.
TEST(LanseekCrowd, PrintersBehindMoreThanAThousandOtherDevicesAreListed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // An instrumented reader needs about half of the probe's half second for the 2,200 replies
    // on an idle machine, too little margin for a test: the plain build shows the bound on
    // accepted hosts (it reads them in about a tenth of the window), and bench_discovery_crowd
    // measures the same case.
    GTEST_SKIP() << "the crowd outpaces an instrumented reader";
#endif
    std::vector<in_addr> others, printers;
    DISCOVERY_LAB_OR_SKIP(lab,
                          [&](std::string& why) { return MakeCrowdLab(1100, 2, others, printers, why); });
    int fd = -1;
    lab->RunAgent(0, [&] { fd = SilentDecoys::Bind(); });
    ASSERT_GE(fd, 0);
    SilentDecoys crowd(fd, printers, -1, others);
    lab->RunClient([&] {
        SLanseek lanseek(3, "public", SLanseek::IPv4);
        StopAfter callback(1000);
        lanseek.setCancelCallback(&callback, 250);
        std::vector<SNetDeviceInfo> devices;
        lanseek.getDevices(devices, true, 0);
        EXPECT_GE(crowd.probesAnswered(), 1);
        std::vector<std::string> addresses;
        for (const SNetDeviceInfo& device : devices) addresses.push_back(device.ipAddress.c_str());
        std::sort(addresses.begin(), addresses.end());
        char first[INET_ADDRSTRLEN], second[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &printers[0], first, sizeof first);
        inet_ntop(AF_INET, &printers[1], second, sizeof second);
        EXPECT_EQ((std::vector<std::string>{first, second}), addresses);
    });
}
