// The package's device search against real snmpd agents in namespaces: the network lists of
// each family and of both, the community from a private snmp.conf (never logged in clear), the
// look-up of one network device, and the cancel callback's one-second rule.
#include "vf/varudur/Search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "support/DiscoveryLab.h"
#include "support/TraceLogFile.h"
#include "vf/SElapser.h"

using namespace DiscoveryTest;
using KLDCommon::DeviceInfo;
using KLDCommon::Search;
using VelmoraFramework::DiscoverySDK::SLanseek;

namespace {

std::vector<std::string> Ports(const std::list<DeviceInfo>& devices) {
    std::vector<std::string> out;
    for (const DeviceInfo& device : devices) out.push_back(device.port.c_str());
    return out;
}

std::vector<std::string> Models(const std::list<DeviceInfo>& devices) {
    std::vector<std::string> out;
    for (const DeviceInfo& device : devices) out.push_back(device.model.c_str());
    return out;
}

class PrivateConfig {
public:
    explicit PrivateConfig(const std::string& text) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/search-XXXXXX";
        if (mkdtemp(&pattern[0]) != nullptr) dir = pattern;
        path = dir + "/snmp.conf";
        std::ofstream(path, std::ios::binary) << text;
    }
    ~PrivateConfig() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir, path;
};

TEST(DiscoveryCallback, GoesOnForOneSecondOrAnyFlag) {
    KLDCommon::DiscoveryCallback callback;
    VelmoraFramework::Common::ISCallback::Parameters parameters;
    parameters.elapsed = 1000;
    EXPECT_TRUE(callback.execute(parameters));
    parameters.elapsed = 1001;
    EXPECT_FALSE(callback.execute(parameters));
    parameters.flag = 7;
    EXPECT_TRUE(callback.execute(parameters));
}

TEST(SearchCommunity, ReadFromTheConfigurationAndMaskedInTheLog) {
    PrivateConfig config("# Community commented\r\nAddress @LOCAL\r\nCommunity \t s3cret \t\r\n");
    vftest::TraceLogFile log;
    Search search(config.path.c_str());
    EXPECT_EQ(std::string("s3cret"), search.community().c_str());
    EXPECT_NE(std::string::npos, log.text().find("Use not default community = "));
    EXPECT_EQ(std::string::npos, log.text().find("s3cret"));

    // Several Community lines: the first counts, the others are logged without their values.
    PrivateConfig several("Community first-secret\ncommunity second-secret\nCOMMUNITY\tthird-secret\n");
    vftest::TraceLogFile both;
    Search first(several.path.c_str());
    EXPECT_EQ(std::string("first-secret"), first.community().c_str());
    EXPECT_NE(std::string::npos, both.text().find("2 further Community line(s)")) << both.text();
    EXPECT_EQ(std::string::npos, both.text().find("secret")) << both.text();

    vftest::TraceLogFile quiet;
    Search none("/nonexistent/snmp.conf");
    EXPECT_TRUE(none.community().isEmpty());
    EXPECT_EQ(std::string::npos, quiet.text().find("community"));
}

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        lab = MakeLab(why);
        if (lab) return;
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces: " << why;
        FAIL() << why;
    }
    std::unique_ptr<VfTestSupport::SnmpLab> lab;
};

// Each search below runs on agents of its own: snmpd keeps a pass script's answer for a while,
// so a second search on the same agents could get the slow printer's device ID at once.
TEST_F(SearchTest, NetworkListOfIPv4) {
    lab->RunClient([&] {
        PrivateConfig config("");
        const Search search(config.path.c_str());
        std::list<DeviceInfo> v4;
        VelmoraFramework::SElapser elapser;
        search.find_NetDevice_list_byType(v4, SLanseek::IPv4);
        // The one-second rule shows in the list, which lacks the printer whose device ID comes
        // after 5 s; the bound only catches a search that never ends, whatever the load.
        EXPECT_LT(elapser.elapsed(), 10000u);
        std::vector<std::string> ports = Ports(v4);
        std::sort(ports.begin(), ports.end());
        EXPECT_EQ((std::vector<std::string>{kPrinterA.v4, kPrinterLate.v4, kPrinterFar.v4}), ports);
        for (const DeviceInfo& device : v4) {
            EXPECT_FALSE(device.isUsb);
            EXPECT_EQ(std::string("Velmora"), device.vendor.c_str());
            EXPECT_EQ(DeviceId(device.model.c_str()), device.device_id.c_str());
        }
    });
}

TEST_F(SearchTest, NetworkListOfIPv6) {
    lab->RunClient([&] {
        PrivateConfig config("");
        const Search search(config.path.c_str());
        std::list<DeviceInfo> v6;
        search.find_NetDevice_list_byType(v6, SLanseek::IPv6);
        std::vector<std::string> models6 = Models(v6);
        std::sort(models6.begin(), models6.end());
        EXPECT_EQ((std::vector<std::string>{kPrinterLate.model, kPrinterFar.model, kPrinterA.model}), models6);
    });
}

TEST_F(SearchTest, NetworkListOfBothFamilies) {
    lab->RunClient([&] {
        PrivateConfig config("");
        const Search search(config.path.c_str());
        // Both families, appended after what the list held and sorted by model among themselves.
        std::list<DeviceInfo> both;
        both.push_back(DeviceInfo("net;10.0.0.9"));
        both.back().model = "ZZZ";
        search.find_NetDevice_list(both);
        const std::vector<std::string> models = Models(both);
        EXPECT_EQ((std::vector<std::string>{"ZZZ", kPrinterLate.model, kPrinterLate.model, kPrinterFar.model,
                                            kPrinterFar.model, kPrinterA.model, kPrinterA.model}),
                  models);
    });
}

// Whole, however long (a community cut short finds nothing).
TEST_F(SearchTest, TheConfiguredCommunityIsTheOneAsked) {
    lab->RunClient([&] {
        for (const char* community : {kSecretCommunity, kLongCommunity}) {
            SCOPED_TRACE(community);
            PrivateConfig config(std::string("Community ") + community + "\n");
            const Search search(config.path.c_str());
            std::list<DeviceInfo> devices;
            search.find_NetDevice_list_byType(devices, SLanseek::IPv4);
            EXPECT_EQ(std::vector<std::string>{kPrinterA.v4}, Ports(devices));
        }
    });
}

TEST_F(SearchTest, FindNetDeviceLooksUpOneRecord) {
    lab->RunClient([&] {
        PrivateConfig config("");
        const Search search(config.path.c_str());
        std::unique_ptr<VelmoraFramework::Common::Net::STCPDeviceInfo> found(
            search.findNETdevice(DeviceInfo("net;10.213.71.2")));
        ASSERT_NE(nullptr, found);
        EXPECT_EQ(9400, found->tcpPort);
        EXPECT_EQ(std::string(kPrinterFar.model), found->modelName.c_str());
        EXPECT_EQ(std::string(kPrinterFar.v4), found->ipAddress.c_str());

        // No agent, and an agent whose detail answers come late (after 5 s): null, so the late
        // answer was not waited for.
        for (const char* name : {"net;10.213.70.77", "net;10.213.70.6"}) {
            SCOPED_TRACE(name);
            VelmoraFramework::SElapser elapser;
            EXPECT_EQ(nullptr, search.findNETdevice(DeviceInfo(name)));
            EXPECT_LT(elapser.elapsed(), 10000u);  // a look-up that never ends, not its speed
        }
    });
}

}  // namespace

// On a link with a global IPv6 prefix the package's list holds every printer twice, by its IPv4
// address and by the IPv6 address that answered (the scanner listing names only the global one
// and keeps the IPv4 entry of the others).
TEST(SearchGlobalPrefix, EveryPrinterListedByBothFamilies) {
    DISCOVERY_LAB_OR_SKIP(lab, MakePrefixLab);
    lab->RunClient([&] {
        PrivateConfig config("");
        const Search search(config.path.c_str());
        std::list<DeviceInfo> both;
        search.find_NetDevice_list(both);
        std::vector<std::string> ports = Ports(both);
        std::sort(ports.begin(), ports.end());
        std::vector<std::string> expected = {"10.213.75.21", "10.213.75.22", "10.213.75.23", "2001:db8:5::23",
                                             kPrefixPrinters[0].linkLocal, kPrefixPrinters[1].linkLocal};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, ports);
    });
}
