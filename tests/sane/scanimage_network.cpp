// scanimage -L with the freshly built backend over network scanners that real snmpd agents
// announce in network namespaces made here: scanimage runs inside the client namespace, so the
// search's broadcasts and multicasts never leave it. Network scanning switched on and off in
// vmfp.conf, IPv4 and IPv6 names, the scanner and vendor filters, the SNMP community of the CUPS
// SNMP configuration, and the empty name. Every listed name parses back through the backend's
// own name parser and reaches the scanner's TCP port at the address it carries.
//
//   link 0 (bridge "vfbr0"): client 10.213.90.1/24, fe80::1, 2001:db8:90::1
//     agent 0  10.213.90.2  fe80::2  2001:db8:90::2  "Merinta S300", announces SCN; also "s3cret"
//     agent 1  10.213.90.3  fe80::3  2001:db8:90::3  "Merinta L100", no SCN, named in vmfp.conf
//     agent 2  10.213.90.4  fe80::4                  "Merinta P10", a printer only
//     agent 3  10.213.90.5  fe80::5  2001:db8:90::5  "VX S1" of maker "vx", announces SCN
//     agent 4  10.213.90.7  fe80::7                  no agent: the test counts what reaches UDP 161
//   link 1 (bridge "vfbr1"): client 10.213.91.1/24, fe80::1 (no global prefix)
//     agent 5  10.213.91.2  fe80::12                 "Merinta S200", announces SCN
//
// The agents answer the IPv6 search from their link-local addresses; the search names such a host
// by the link's global prefix and the host's interface identifier, the agent's global address
// here. A host on a link without a global prefix keeps only its link-local address.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Scanimage.h"
#include "ScratchDir.h"
#include "snmp/PrinterLab.h"
#include "support/SnmpLab.h"
#include "vf/Logger/SLogger.h"
#include "vf/varudur/DeviceInfo.h"

using sanetest::Listed;

namespace {

const char kPrefix[] = "vmfp_merinta:";
const char kCommunity[] = "s3cret";
const uint16_t kScanPort = 9400;
const size_t kListener = 4;
const int kConnectTimeoutMs = 2000;

struct LabAgent {
    unsigned link;
    std::vector<std::string> addresses;
    const char* deviceId;  // null: no agent
};

const LabAgent kAgents[] = {
    {0, {"10.213.90.2/24", "fe80::2/64", "2001:db8:90::2/64"}, "MFG:Velmora;MDL:Merinta S300;CMD:PCL,SCN;"},
    {0, {"10.213.90.3/24", "fe80::3/64", "2001:db8:90::3/64"}, "MFG:Velmora;MDL:Merinta L100;CMD:PCL;"},
    {0, {"10.213.90.4/24", "fe80::4/64"}, "MFG:Velmora;MDL:Merinta P10;CMD:PCL;"},
    {0, {"10.213.90.5/24", "fe80::5/64", "2001:db8:90::5/64"}, "MFG:vx;MDL:VX S1;CMD:SCN;"},
    {0, {"10.213.90.7/24", "fe80::7/64"}, nullptr},
    {1, {"10.213.91.2/24", "fe80::12/64"}, "MFG:Velmora;MDL:Merinta S200;CMD:SCN;"},
};

std::string DirectoryOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int BoundSocket(int family, int type, uint16_t port) {
    const int fd = socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    bool bound;
    if (family == AF_INET6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        sockaddr_in6 address = {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    } else {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    if (!bound || (type == SOCK_STREAM && listen(fd, 8) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Datagrams waiting on a socket, read away.
int Drain(int fd) {
    char buffer[2048];
    int count = 0;
    while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0) ++count;
    return count;
}

// Whether a TCP connection to address:port is accepted (in the caller's namespace).
bool Connects(const std::string& address, uint16_t port) {
    sockaddr_storage storage = {};
    socklen_t length;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(*v4);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(*v6);
    } else {
        return false;
    }
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd waiting = {fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof(error);
        connected = poll(&waiting, 1, kConnectTimeoutMs) == 1 &&
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    close(fd);
    return connected;
}

class ScanimageNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "network namespaces and a private mount namespace need root";
        // The name parser logs; this program has no log configuration.
        VelmoraFramework::Logger::SLogger::SetQuietMode(true);
        std::string why;
        lab = VfTestSupport::SnmpLab::Create(why);
        ASSERT_TRUE(lab && lab->AddLink({"10.213.90.1/24", "fe80::1/64", "2001:db8:90::1/64"}, why) &&
                    lab->AddLink({"10.213.91.1/24", "fe80::1/64"}, why))
            << why;
        for (const LabAgent& agent : kAgents) {
            VfTestSupport::SnmpAgentSpec agentSetup;
            agentSetup.link = agent.link;
            agentSetup.addresses = agent.addresses;
            agentSetup.startAgent = agent.deviceId != nullptr;
            agentSetup.withoutModules = {"hr_print"};
            if (agent.deviceId != nullptr)
                agentSetup.config = SnmpTest::PrinterStatusOverride() +
                              "override .1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 octet_str \"" + agent.deviceId + "\"\n";
            if (agent.addresses.front() == "10.213.90.2/24")
                agentSetup.config += std::string("rocommunity ") + kCommunity + "\nrocommunity6 " + kCommunity + "\n";
            ASSERT_TRUE(lab->AddAgent(agentSetup, why)) << why;
        }
        ASSERT_TRUE(lab->Start(why)) << why;
        // The scanners' own port, where a name must lead.
        for (size_t i = 0; i < sizeof(kAgents) / sizeof(kAgents[0]); ++i) {
            if (kAgents[i].deviceId == nullptr) continue;
            lab->RunAgent(i, [&] {
                for (int family : {AF_INET, AF_INET6}) listeners.push_back(BoundSocket(family, SOCK_STREAM, kScanPort));
            });
        }
        lab->RunAgent(kListener, [&] {
            probes4 = BoundSocket(AF_INET, SOCK_DGRAM, 161);
            probes6 = BoundSocket(AF_INET6, SOCK_DGRAM, 161);
        });
        for (int fd : listeners) ASSERT_GE(fd, 0);
        ASSERT_GE(probes4, 0);
        ASSERT_GE(probes6, 0);

        config.write("dll.conf", "vmfp_merinta\n");
        setNetwork("yes");
        // A CUPS SNMP configuration without a community: "public".
        cups.write(BaseName(VF_CUPS_SNMP_CONF), "Address @LOCAL\n");
        opt.write("README", "nothing but the test's own files below /opt\n");
    }

    void TearDown() override {
        for (int fd : listeners)
            if (fd >= 0) close(fd);
        for (int fd : {probes4, probes6})
            if (fd >= 0) close(fd);
    }

    void setNetwork(const char* text) {
        config.write("vmfp.conf", std::string("<vmfpconfig><option name=\"network\">") + text +
                                      "</option><model vendor=\"Velmora\" modelstring=\"Merinta L100\" type=\"net\"/>"
                                      "</vmfpconfig>\n");
    }

    // scanimage with the arguments inside the client namespace, /opt and the CUPS configuration
    // directory replaced by the test's; the probes that reached the listening namespace counted.
    sanetest::ScanimageResult scanimage(const std::vector<std::string>& args) {
        sanetest::ScanimageRun run;
        run.configDir = config.path();
        run.libraryDir = VF_SANE_LIBRARY_DIR;
        run.overlays = {{opt.path(), "/opt"}, {cups.path(), DirectoryOf(VF_CUPS_SNMP_CONF)}};
        run.args = args;
        Drain(probes4);
        Drain(probes6);
        sanetest::ScanimageResult result;
        lab->RunClient([&] { result = sanetest::RunScanimage(run); });
        probesSeen4 = Drain(probes4);
        probesSeen6 = Drain(probes6);
        EXPECT_TRUE(result.started);
        return result;
    }

    // The names of scanimage -L, each checked to lead to a scanner that listens at its address.
    std::map<std::string, Listed> list() {
        const sanetest::ScanimageResult result = scanimage({"-L"});
        if (result.mountFailed) {
            mountFailed = true;
            return {};
        }
        EXPECT_EQ(0, result.status) << "signal " << result.signal << "\n" << result.output;
        std::map<std::string, Listed> listed;
        for (const Listed& l : sanetest::ParseListing(result.output)) {
            EXPECT_EQ(0u, l.name.rfind(kPrefix, 0)) << l.name;
            const std::string name = l.name.substr(std::strlen(kPrefix));
            EXPECT_TRUE(listed.emplace(name, l).second) << "listed twice: " << name;
            const KLDCommon::DeviceInfo back(name.c_str());
            EXPECT_TRUE(back.valid) << name;
            EXPECT_FALSE(back.isUsb) << name;
            bool reached = false;
            lab->RunClient([&] { reached = Connects(back.port.c_str(), kScanPort); });
            EXPECT_TRUE(reached) << name << " does not lead to the scanner at " << back.port.c_str();
        }
        return listed;
    }

    static std::set<std::string> Names(const std::map<std::string, Listed>& listed) {
        std::set<std::string> names;
        for (const auto& entry : listed) names.insert(entry.first);
        return names;
    }

    std::unique_ptr<VfTestSupport::SnmpLab> lab;
    std::vector<int> listeners;
    int probes4 = -1, probes6 = -1;
    int probesSeen4 = 0, probesSeen6 = 0;
    sanetest::ScratchDir config{"sane-net-conf"};
    sanetest::ScratchDir cups{"sane-net-cups"};
    sanetest::ScratchDir opt{"sane-net-opt"};
    bool mountFailed = false;
};

}  // namespace

TEST_F(ScanimageNetwork, ScannersOfBothFamiliesWhenTheConfigurationAllowsNetworkScanning) {
    const std::map<std::string, Listed> listed = list();
    if (mountFailed) GTEST_SKIP() << "no private mount namespace could be made";
    // The printer is no scanner; the scanner with a link-local address only is listed by IPv4
    // alone, since a name cannot carry the link it is reached on.
    EXPECT_EQ((std::set<std::string>{"net;10.213.90.2", "net;20010db8009000000000000000000002", "net;10.213.90.3",
                                     "net;20010db8009000000000000000000003", "net;10.213.90.5",
                                     "net;20010db8009000000000000000000005", "net;10.213.91.2"}),
              Names(listed));
    const std::map<std::string, std::pair<std::string, std::string>> shown = {
        {"net;10.213.90.2", {"Velmora", " Merinta S300 on 10.213.90.2 Scanner"}},
        {"net;20010db8009000000000000000000002", {"Velmora", " Merinta S300 on 2001:db8:90::2 Scanner"}},
        {"net;10.213.90.3", {"Velmora", " Merinta L100 on 10.213.90.3 Scanner"}},
        {"net;20010db8009000000000000000000003", {"Velmora", " Merinta L100 on 2001:db8:90::3 Scanner"}},
        {"net;10.213.90.5", {"vantell-porrick", " VX S1 on 10.213.90.5 Scanner"}},
        {"net;20010db8009000000000000000000005", {"vantell-porrick", " VX S1 on 2001:db8:90::5 Scanner"}},
        {"net;10.213.91.2", {"Velmora", " Merinta S200 on 10.213.91.2 Scanner"}},
    };
    for (const auto& entry : listed) {
        const auto expected = shown.find(entry.first);
        if (expected == shown.end()) continue;
        EXPECT_EQ(expected->second.first, entry.second.vendor) << entry.first;
        EXPECT_EQ(expected->second.second, entry.second.rest) << entry.first;
    }
    // The search asked on both families, inside the namespaces made here.
    EXPECT_GT(probesSeen4, 0);
    EXPECT_GT(probesSeen6, 0);
}

TEST_F(ScanimageNetwork, NoNetworkSearchWhenTheConfigurationDoesNotAllowIt) {
    for (const char* text : {"no", "YES", ""}) {
        SCOPED_TRACE(text);
        setNetwork(text);
        const std::map<std::string, Listed> listed = list();
        if (mountFailed) GTEST_SKIP() << "no private mount namespace could be made";
        EXPECT_TRUE(listed.empty());
        EXPECT_EQ(0, probesSeen4);
        EXPECT_EQ(0, probesSeen6);
    }
}

TEST_F(ScanimageNetwork, TheCommunityOfTheCupsSnmpConfigurationIsTheOneAsked) {
    cups.write(BaseName(VF_CUPS_SNMP_CONF), std::string("# Community public\nCommunity ") + kCommunity + "\n");
    const std::map<std::string, Listed> listed = list();
    if (mountFailed) GTEST_SKIP() << "no private mount namespace could be made";
    EXPECT_EQ((std::set<std::string>{"net;10.213.90.2", "net;20010db8009000000000000000000002"}), Names(listed));
}

TEST_F(ScanimageNetwork, AVendorListKeepsOnlyItsVendors) {
    if (std::strncmp(VF_SANE_VENDOR_DIR, "/opt/", 5) != 0) GTEST_SKIP() << "the vendor directory is not below /opt";
    opt.write(std::string(VF_SANE_VENDOR_DIR).substr(5) + "/VELMORA", "");
    const std::map<std::string, Listed> listed = list();
    if (mountFailed) GTEST_SKIP() << "no private mount namespace could be made";
    EXPECT_EQ((std::set<std::string>{"net;10.213.90.2", "net;20010db8009000000000000000000002", "net;10.213.90.3",
                                     "net;20010db8009000000000000000000003", "net;10.213.91.2"}),
              Names(listed));
}

TEST_F(ScanimageNetwork, TheEmptyNameOpensTheFirstListedScanner) {
    if (std::strncmp(VF_SANE_LOG_CONFIG, "/opt/", 5) != 0) GTEST_SKIP() << "the log configuration is not below /opt";
    const std::string log = config / "backend.log";
    opt.write(std::string(VF_SANE_LOG_CONFIG).substr(5),
              "log4cplus.rootLogger=TRACE, FILE\n"
              "log4cplus.appender.FILE=log4cplus::FileAppender\n"
              "log4cplus.appender.FILE.File=" + log + "\n"
              "log4cplus.appender.FILE.layout=log4cplus::PatternLayout\n"
              "log4cplus.appender.FILE.layout.ConversionPattern=%c|%m%n\n");
    // No scanner service behind the names: the open fails at once once it has chosen.
    for (int& fd : listeners) {
        close(fd);
        fd = -1;
    }
    const sanetest::ScanimageResult result = scanimage({"-d", "vmfp_merinta", "-n"});
    if (result.mountFailed) GTEST_SKIP() << "no private mount namespace could be made";
    // Listing order: USB first (none here), then the network sorted by model, IPv4 before IPv6.
    const std::string text = ReadFile(log);
    EXPECT_NE(std::string::npos, text.find("backend_c|[open] name = 0 - opening net;10.213.90.3\n")) << text;
}
