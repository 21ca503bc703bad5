// The discovery program as CUPS runs it, against real snmpd agents in namespaces: its output for
// the networks of a table, job-mode arguments, its link line, and the device list of a private
// cupsd (lpinfo) with the program as its only backend.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PrinterNet.h"
#include "ProgramRun.h"
#include "support/TempDirectory.h"

using namespace LanseekTest;

namespace {

const std::string kProgram = LANSEEK_PROGRAM;

#define LAB_OR_SKIP(lab, agents)                                                          \
    std::unique_ptr<VfTestSupport::SnmpLab> lab;                                          \
    do {                                                                                  \
        std::string why_;                                                                 \
        lab = MakePrinterNet(agents, why_);                                               \
        if (!lab) {                                                                       \
            if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces: " << why_; \
            FAIL() << why_;                                                               \
        }                                                                                 \
    } while (0)

TEST(LanseekProgram, LinksNoUsbLibrary) {
    const Outcome ldd = RunProgram({"ldd", kProgram});
    ASSERT_EQ(0, ldd.status) << ldd.out;
    EXPECT_NE(std::string::npos, ldd.out.find("libnetsnmp")) << ldd.out;
    EXPECT_NE(std::string::npos, ldd.out.find("liblog4cplus")) << ldd.out;
    EXPECT_EQ(std::string::npos, ldd.out.find("libusb")) << ldd.out;
}

const char kVelmora[] = "MFG:Velmora;CMD:PCL,PS;MDL:Merinta M300;CLS:PRINTER;";
const char kAcme[] = "MFG:Acme Imaging;CMD:PCL6;MDL:LaserBox 5;CLS:PRINTER;";
const char kV6Only[] = "MFG:Velmora;CMD:PCL;MDL:Merinta M500;";

struct NetworkCase {
    const char* name;
    std::vector<NetAgent> agents;
    std::vector<std::string> arguments;  // after the program name
    std::string lines;
};

// Each network is made anew: the order of the lines follows the order in which printers answer.
TEST(LanseekProgram, LinesForEachNetwork) {
    const std::vector<NetworkCase> cases = {
        {"no printer: nothing, status 0",
         {{0, {"10.213.90.5/24", "fe80::5/64", "2001:db8:90::5/64"}, ""}},
         {},
         ""},
        {"two IPv4 printers (the second answers late) and one IPv6-only printer",
         {{0, {"10.213.90.2/24"}, kVelmora},
          {0, {"10.213.90.3/24"}, kAcme, true},
          {1, {"fe80::12/64"}, kV6Only},
          {0, {"10.213.90.5/24", "fe80::5/64"}, ""}},
         {},
         std::string("network socket://10.213.90.2 \"Velmora Merinta M300\" \"Velmora Merinta M300 on 10.213.90.2\" \"") +
             kVelmora + "\"\n" +
             "network socket://10.213.90.3 \"Acme Imaging LaserBox 5\" \"Acme Imaging LaserBox 5 on 10.213.90.3\" \"" +
             kAcme + "\"\n" +
             "network ipp://10.213.90.2 \"Velmora Merinta M300\" \"Velmora Merinta M300 on 10.213.90.2\" \"" +
             kVelmora + "\"\n" +
             "network ipp://10.213.90.3 \"Acme Imaging LaserBox 5\" \"Acme Imaging LaserBox 5 on 10.213.90.3\" \"" +
             kAcme + "\"\n" +
             "network socket://[fe80::12%25vfbr1] \"Velmora Merinta M500\" \"Velmora Merinta M500 on fe80::12%vfbr1\" \"" +
             kV6Only + "\"\n"},
        {"an IPv6 printer where the link has a global prefix: its global address, as it stands",
         {{0, {"fe80::4/64", "2001:db8:90::4/64"}, kV6Only}},
         {},
         std::string("network socket://[2001:db8:90::4] \"Velmora Merinta M500\" \"Velmora Merinta M500 on "
                     "2001:db8:90::4\" \"") +
             kV6Only + "\"\n"},
        {"keys with a blank before the colon: a printer whose record finds no maker and model",
         {{0, {"10.213.90.7/24"}, "MFG :Velmora;MDL :Merinta M700;CLS:PRINTER;"}},
         {},
         "network socket://10.213.90.7 \" \" \"  on 10.213.90.7\" \"MFG :Velmora;MDL :Merinta M700;CLS:PRINTER;\"\n"
         "network ipp://10.213.90.7 \" \" \"  on 10.213.90.7\" \"MFG :Velmora;MDL :Merinta M700;CLS:PRINTER;\"\n"},
        {"job-mode arguments: still a device list, status 0",
         {{0, {"10.213.90.2/24"}, kVelmora}},
         {"42", "alice", "report", "1", "media=a4", "/nonexistent/job.ps"},
         std::string("network socket://10.213.90.2 \"Velmora Merinta M300\" \"Velmora Merinta M300 on 10.213.90.2\" \"") +
             kVelmora + "\"\n" +
             "network ipp://10.213.90.2 \"Velmora Merinta M300\" \"Velmora Merinta M300 on 10.213.90.2\" \"" +
             kVelmora + "\"\n"},
    };
    for (const NetworkCase& c : cases) {
        SCOPED_TRACE(c.name);
        LAB_OR_SKIP(lab, c.agents);
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        Outcome outcome;
        lab->RunClient([&] { outcome = RunProgram(argv); });
        EXPECT_EQ(0, outcome.status);
        EXPECT_EQ(c.lines, outcome.out);
    }
}

// Started by a front end that holds 55 descriptors under a limit of 64 (so that a few host
// queries at once fit, fewer than the quarter of the limit that the search allows itself): a
// printer whose query finds no descriptor waits for one to come free, and every printer is listed.
TEST(LanseekProgram, EveryPrinterIsListedWhenDescriptorsRunShort) {
#if defined(__SANITIZE_ADDRESS__)
    // The search takes every descriptor the limit leaves (a printer whose query finds none waits),
    // and the instrumented build's vptr check needs two of them (a pipe) the first time it meets a
    // type: without them it calls a live object invalid and ends the program. No memory fault: a
    // build with AddressSanitizer alone runs this case clean. The plain build runs it.
    GTEST_SKIP() << "UndefinedBehaviorSanitizer's vptr check fails when no descriptor is free";
#endif
    std::vector<NetAgent> agents;
    for (int i = 0; i < 12; ++i)
        agents.push_back({0, {"10.213.90." + std::to_string(20 + i) + "/24"}, kVelmora});
    LAB_OR_SKIP(lab, agents);
    // Descriptors 3 to 54 held open, as inherited.
    const std::string run =
        "ulimit -n 64 && for fd in $(seq 3 54); do eval \"exec $fd</dev/null\"; done && exec \"$0\"";
    Outcome outcome;
    lab->RunClient([&] { outcome = RunProgram({"bash", "-c", run, kProgram}); });
    EXPECT_EQ(0, outcome.status);
    std::vector<std::string> listed;
    std::istringstream lines(outcome.out);
    for (std::string line; std::getline(lines, line);) {
        const std::string prefix = "network socket://";
        if (line.compare(0, prefix.size(), prefix) == 0)
            listed.push_back(line.substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size()));
    }
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected;
    for (int i = 0; i < 12; ++i) expected.push_back("10.213.90." + std::to_string(20 + i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, listed) << outcome.out;
}

// The program reads CUPS's own /etc/cups/snmp.conf: a copy naming a community of 36 characters is
// bound over it in a mount namespace of the run's own. The printer answers to that community
// only, so it is listed only when the whole community reached it.
TEST(LanseekProgram, APrinterIsListedWithALongCommunityFromSnmpConf) {
    const std::string community = "c0mmunity-of-thirty-six-characters-1";
    ASSERT_EQ(36u, community.size());
    if (access("/etc/cups/snmp.conf", F_OK) != 0) GTEST_SKIP() << "no /etc/cups/snmp.conf to bind over";
    NetAgent printer{0, {"10.213.90.2/24"}, kVelmora};
    printer.community = community;
    LAB_OR_SKIP(lab, (std::vector<NetAgent>{printer}));
    vftest::TempDirectory dir("vf-snmpconf");
    ASSERT_TRUE(dir.made());
    const std::string conf = dir.path() + "/snmp.conf";
    {
        std::ofstream out(conf);
        out << "Address 255.255.255.255\nCommunity " << community << "\n";
        ASSERT_TRUE(out.good());
    }
    chmod(conf.c_str(), 0644);
    const std::string run = "mount --bind \"$1\" /etc/cups/snmp.conf && exec \"$0\"";
    Outcome outcome;
    lab->RunClient([&] {
        outcome =
            RunProgram({"unshare", "--mount", "--propagation", "private", "sh", "-c", run, kProgram, conf});
    });
    EXPECT_EQ(0, outcome.status);
    EXPECT_EQ(
        std::string("network socket://10.213.90.2 \"Velmora Merinta M300\" \"Velmora Merinta M300 on "
                    "10.213.90.2\" \"") +
            kVelmora + "\"\n" +
            "network ipp://10.213.90.2 \"Velmora Merinta M300\" \"Velmora Merinta M300 on 10.213.90.2\" \"" +
            kVelmora + "\"\n",
        outcome.out);
}

// "lanseek | true": the reader is gone before the first line. The program ends quietly with
// status 0 instead of dying of SIGPIPE.
TEST(LanseekProgram, AReaderThatGoesAwayEndsTheListingWithStatus0) {
    LAB_OR_SKIP(lab, (std::vector<NetAgent>{{0, {"10.213.90.2/24", "fe80::2/64"}, kVelmora}}));
    lab->RunClient([&] {
        int fds[2];
        ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
        close(fds[0]);
        std::string why;
        const pid_t pid = Spawn({kProgram}, {}, fds[1], why);
        close(fds[1]);
        ASSERT_GT(pid, 0) << why;
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(0, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    });
}

// A cupsd of the test's own (its own ServerRoot, socket and logs in a temporary directory) with
// the program as its only backend, started in the calling thread's network namespace.
class PrivateCupsd {
public:
    ~PrivateCupsd() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            Reap(m_pid, 5000);
        }
    }

    bool Start(const std::string& backend, std::string& why) {
        if (!m_dir.made()) {
            why = "no temporary directory";
            return false;
        }
        namespace fs = std::filesystem;
        const std::string d = m_dir.path();
        std::error_code error;
        for (const char* sub : {"bin/backend", "bin/daemon", "spool", "cache", "state", "tmp", "log"})
            fs::create_directories(d + "/" + sub, error);
        // CUPS runs a backend that others may execute as the unprivileged user: the path to it
        // must be open to that user, and CUPS skips a backend that is not root's or is writable
        // by others.
        for (const char* dir : {"", "/bin", "/bin/backend"}) chmod((d + dir).c_str(), 0755);
        if (!fs::copy_file(backend, d + "/bin/backend/lanseek", error) ||
            chmod((d + "/bin/backend/lanseek").c_str(), 0755) != 0) {
            why = "cannot install the backend: " + error.message();
            return false;
        }
        for (const auto& entry : fs::directory_iterator("/usr/lib/cups/daemon", error))
            fs::create_symlink(entry.path(), d + "/bin/daemon/" + entry.path().filename().string(), error);
        std::ofstream(d + "/cupsd.conf") << "Listen " << d << "/sock\nLogLevel debug\n"
                                         << "<Location />\nOrder allow,deny\nAllow all\n</Location>\n";
        std::ofstream(d + "/cups-files.conf")
            << "ServerRoot " << d << "\nServerBin " << d << "/bin\nRequestRoot " << d << "/spool\nCacheDir " << d
            << "/cache\nStateDir " << d << "/state\nTempDir " << d << "/tmp\nAccessLog " << d
            << "/log/access_log\nErrorLog " << d << "/log/error_log\nPageLog " << d
            << "/log/page_log\nDataDir /usr/share/cups\n";
        m_pid = Spawn({"cupsd", "-f", "-c", d + "/cupsd.conf", "-s", d + "/cups-files.conf"}, {}, -1, why);
        if (m_pid < 0) return false;
        for (int i = 0; i < 400; ++i) {
            const Outcome probe = Lpstat();
            if (probe.status == 0) return true;
            usleep(25000);
        }
        why = "cupsd does not answer: " + ErrorLog();
        return false;
    }

    Outcome Lpinfo(const std::vector<std::string>& options) const {
        std::vector<std::string> argv{"lpinfo", "--timeout", "15"};
        argv.insert(argv.end(), options.begin(), options.end());
        return RunProgram(argv, {"CUPS_SERVER=" + m_dir.path() + "/sock"}, 30000);
    }

    std::string ErrorLog() const {
        std::ifstream in(m_dir.path() + "/log/error_log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    Outcome Lpstat() const { return RunProgram({"lpstat", "-r"}, {"CUPS_SERVER=" + m_dir.path() + "/sock"}, 5000); }

    vftest::TempDirectory m_dir{"vf-cupsd"};
    pid_t m_pid = -1;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The blocks of "lpinfo -l -v": one map of attribute to value per device, "uri" first.
std::vector<std::map<std::string, std::string>> Devices(const std::string& text) {
    std::vector<std::map<std::string, std::string>> devices;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t equals = line.find(" = ");
        if (equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        key.erase(0, key.find_first_not_of(' '));
        if (key == "Device: uri") {
            devices.emplace_back();
            key = "uri";
        }
        if (!devices.empty()) devices.back()[key] = line.substr(equals + 3);
    }
    return devices;
}

TEST(LanseekProgram, PrivateCupsdListsTheSimulatedPrinters) {
    // A device ID whose texts hold a quote, a backslash and a tab inside.
    const std::string quoted = "MFG:Velmora;CMD:PCL;MDL:Merinta \"Q\" 7;DES:back\\slash\tand tab;";
    const std::vector<NetAgent> agents = {{0, {"10.213.90.2/24"}, quoted},
                                          {0, {"10.213.90.3/24"}, kAcme, true},
                                          {1, {"fe80::12/64"}, kV6Only},
                                          {0, {"10.213.90.5/24", "fe80::5/64"}, ""}};
    LAB_OR_SKIP(lab, agents);
    PrivateCupsd cupsd;
    std::string why;
    bool started = false;
    lab->RunClient([&] { started = cupsd.Start(kProgram, why); });
    ASSERT_TRUE(started) << why;

    const Outcome list = cupsd.Lpinfo({"-v"});
    ASSERT_EQ(0, list.status) << list.out << cupsd.ErrorLog();
    // Hosts come in the order their answers arrived, which load can change; the blocks cannot.
    const std::vector<std::string> lines = Lines(list.out);
    ASSERT_EQ(5u, lines.size()) << list.out;
    const std::set<std::string> socketBlock = {lines[0], lines[1]}, ippBlock = {lines[2], lines[3]};
    EXPECT_EQ((std::set<std::string>{"network socket://10.213.90.2", "network socket://10.213.90.3"}), socketBlock);
    EXPECT_EQ((std::set<std::string>{"network ipp://10.213.90.2", "network ipp://10.213.90.3"}), ippBlock);
    EXPECT_EQ(lines[0].substr(lines[0].rfind('/')), lines[2].substr(lines[2].rfind('/')));
    EXPECT_EQ("network socket://[fe80::12%25vfbr1]", lines[4]);

    const Outcome details = cupsd.Lpinfo({"-l", "-v"});
    ASSERT_EQ(0, details.status) << details.out;
    const std::vector<std::map<std::string, std::string>> devices = Devices(details.out);
    ASSERT_EQ(5u, devices.size()) << details.out;
    const std::string makeQ = "Velmora Merinta \"Q\" 7";
    const std::string makeAcme = "Acme Imaging LaserBox 5";
    const std::vector<std::map<std::string, std::string>> expected = {
        {{"uri", "socket://10.213.90.2"}, {"class", "network"}, {"make-and-model", makeQ},
         {"info", makeQ + " on 10.213.90.2"}, {"device-id", quoted}},
        {{"uri", "socket://10.213.90.3"}, {"class", "network"}, {"make-and-model", makeAcme},
         {"info", makeAcme + " on 10.213.90.3"}, {"device-id", kAcme}},
        {{"uri", "ipp://10.213.90.2"}, {"class", "network"}, {"make-and-model", makeQ},
         {"info", makeQ + " on 10.213.90.2"}, {"device-id", quoted}},
        {{"uri", "ipp://10.213.90.3"}, {"class", "network"}, {"make-and-model", makeAcme},
         {"info", makeAcme + " on 10.213.90.3"}, {"device-id", kAcme}},
        {{"uri", "socket://[fe80::12%25vfbr1]"}, {"class", "network"}, {"make-and-model", "Velmora Merinta M500"},
         {"info", "Velmora Merinta M500 on fe80::12%vfbr1"}, {"device-id", kV6Only}},
    };
    std::map<std::string, std::map<std::string, std::string>> byUri;
    for (const auto& device : devices) byUri[device.count("uri") ? device.at("uri") : std::string()] = device;
    for (const auto& wanted : expected) {
        SCOPED_TRACE(wanted.at("uri"));
        ASSERT_EQ(1u, byUri.count(wanted.at("uri")));
        const auto& device = byUri.at(wanted.at("uri"));
        for (const auto& field : wanted) {
            ASSERT_EQ(1u, device.count(field.first)) << field.first;
            EXPECT_EQ(field.second, device.at(field.first)) << field.first;
        }
    }
}

}  // namespace
