// The resolver against a real NSS module: the program runs itself again under nss_wrapper with a
// hosts file of its own. Look-ups that could fall through to DNS run in a thread with an empty
// network namespace, so that no query leaves the host and the outcome does not depend on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/NetNamespace.h"
#include "vf/NetSDK/SIPAddress.h"
#include "vf/NetSDK/SResolver.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;
using VfTestSupport::NetNamespace;

namespace {

const char kHosts[] =
    "10.1.0.7 multi.vf.test multi\n"
    "10.1.0.3 multi.vf.test\n"
    "fd00::5 multi.vf.test\n"
    "10.1.0.3 multi.vf.test\n"
    "fd00::9 only6.vf.test\n";
// The host name the wrapper reports; SetUp compares it with GetHostName to tell that the wrapper
// answers.
const char kHostName[] = "vfhost.vf.test";

// Callback for dl_iterate_phdr: appends the path of each loaded sanitizer runtime and a space to
// the string, and returning 0 keeps the walk going over every loaded object.
int AddSanitizerRuntime(dl_phdr_info* info, size_t, void* data) {
    const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    for (const char* runtime : {"libasan.so", "libubsan.so", "libtsan.so"}) {
        if (name.find(runtime) != std::string::npos) *static_cast<std::string*>(data) += name + " ";
    }
    return 0;
}

// Before main: without the wrapper, put the hosts file into an anonymous memory file and run
// this program again under the wrapper. The memory file goes with the process, so nothing is
// left behind whatever way the program ends. A sanitizer runtime must stay first in the preload
// list.
struct UnderNssWrapper {
    UnderNssWrapper() {
        // Set only in the process this constructor execs, which stops that process from executing
        // itself again.
        if (std::getenv("VF_TEST_UNDER_NSS_WRAPPER") != nullptr) {
            active = true;
            return;
        }
        const int fd = memfd_create("vf-hosts", 0);  // kept open across exec
        if (fd < 0) return;
        // A short write would leave an incomplete hosts file; the program then goes on without the
        // wrapper and the tests skip.
        if (write(fd, kHosts, sizeof kHosts - 1) != static_cast<ssize_t>(sizeof kHosts - 1)) {
            close(fd);
            return;
        }
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        std::vector<std::string> args;
        // The command line is a run of NUL-terminated arguments, and getline with a NUL delimiter
        // splits it back into argv.
        for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
        if (args.empty()) {
            close(fd);
            return;
        }
        std::string preload;
        // The list is built in order: sanitizer runtimes first, then the wrapper, then whatever
        // LD_PRELOAD held before.
        dl_iterate_phdr(AddSanitizerRuntime, &preload);
        preload += "libnss_wrapper.so";
        if (const char* old = std::getenv("LD_PRELOAD")) preload += std::string(" ") + old;
        setenv("LD_PRELOAD", preload.c_str(), 1);
        // The file is named through /proc/self/fd, which after exec still refers to this process
        // and so to the descriptor it inherited.
        setenv("NSS_WRAPPER_HOSTS", ("/proc/self/fd/" + std::to_string(fd)).c_str(), 1);
        setenv("NSS_WRAPPER_HOSTNAME", kHostName, 1);
        setenv("NSS_WRAPPER_DISABLE_DEEPBIND", "1", 1);  // sanitizer runtimes refuse deep binding
        setenv("VF_TEST_UNDER_NSS_WRAPPER", "1", 1);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // execv returns only when it fails; the program then carries on with active false.
        execv("/proc/self/exe", argv.data());
        close(fd);  // not run again: the tests skip
    }
    bool active = false;
} g_underNssWrapper;

std::vector<std::string> Texts(const std::vector<SHostEntry>& entries) {
    std::vector<std::string> texts;
    for (const SHostEntry& e : entries) {
        texts.push_back(std::string(e.endpoint.toString().c_str()) + "/" + std::to_string(e.protocol));
    }
    return texts;
}

class ResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        VFString name;
        // Both checks are needed: the flag shows the program was run again, and the host name
        // shows the wrapper is loaded and answering.
        if (!g_underNssWrapper.active || SResolver::GetHostName(name) != SNetRes::SUCCESS ||
            name != VFString(kHostName)) {
            GTEST_SKIP() << "nss_wrapper (Debian package libnss-wrapper) is not in effect";
        }
    }

    // Runs a look-up with no network reachable; false when no namespace could be had.
    static bool Isolated(const std::function<void()>& fn) { return NetNamespace::RunIsolated(fn); }
};

TEST_F(ResolverTest, HostNamesGiveEachAddressOnceInOrder) {
    std::vector<SHostEntry> entries(3);
    // entries starts with three stale entries; each look-up replaces the whole list, as the exact
    // comparisons after the later calls show.
    ASSERT_EQ(SNetRes::SUCCESS, SResolver(SNet::AnyProtocol).resolveHost(VFString("multi.vf.test"), entries));
    // Every address is offered for TCP and UDP: one entry for any protocol.
    EXPECT_EQ((std::vector<std::string>{"10.1.0.3/0", "10.1.0.7/0", "[fd00::5]/0"}), Texts(entries));

    ASSERT_EQ(SNetRes::SUCCESS, SResolver(SNet::TCP).resolveHost(VFString("multi.vf.test"), entries));
    EXPECT_EQ((std::vector<std::string>{"10.1.0.3/1", "10.1.0.7/1", "[fd00::5]/1"}), Texts(entries));

    // Restricting the look-up to IPv6 and UDP leaves one address.
    ASSERT_EQ(SNetRes::SUCCESS,
              SResolver(SNet::IPv6, SNet::UDP).resolveHost(VFString("multi.vf.test"), entries));
    EXPECT_EQ((std::vector<std::string>{"[fd00::5]/2"}), Texts(entries));

    ASSERT_EQ(SNetRes::SUCCESS,
              SResolver(SNet::UDP).resolve(VFString("multi.vf.test"), VFString("snmp"), entries));
    EXPECT_EQ((std::vector<std::string>{"10.1.0.3:161/2", "10.1.0.7:161/2", "[fd00::5]:161/2"}),
              Texts(entries));

    SHostEntry single;
    ASSERT_EQ(SNetRes::SUCCESS,
              SResolver(SNet::AnyProtocol).resolveHostSingle(VFString("multi.vf.test"), single));
    EXPECT_STREQ("10.1.0.3", single.endpoint.toString().c_str());  // the lowest, not the first answer

    SIPAddress address(SNet::IPv4);
    // Takes the same lowest address as resolveHostSingle.
    ASSERT_TRUE(SIPAddress::FromStringWithResolve(VFString("multi.vf.test"), address));
    EXPECT_STREQ("10.1.0.3", address.toString().c_str());
    // Bracketed numeric text with a scope id is read directly and keeps the scope id 77.
    ASSERT_TRUE(SIPAddress::FromStringWithResolve(VFString("[fe80::1%77]"), address));
    EXPECT_EQ(77u, address.scopeId());
}

TEST_F(ResolverTest, NumericInputNeverReachesTheSystem) {
    // The system would not read these texts as addresses; they come back all the same.
    std::vector<SHostEntry> entries;
    // "09" is read as 9 and the text after the address is dropped.
    ASSERT_EQ(SNetRes::SUCCESS, SResolver(SNet::UDP).resolveHost(VFString("09.0.0.5 and more"), entries));
    EXPECT_EQ((std::vector<std::string>{"9.0.0.5/2"}), Texts(entries));
    ASSERT_EQ(SNetRes::SUCCESS,
              SResolver(SNet::AnyProtocol).resolve(VFString("[fe80::1%5]"), VFString("9400"), entries));
    EXPECT_EQ((std::vector<std::string>{"[fe80::1%5]:9400/0"}), Texts(entries));
    ASSERT_EQ(SNetRes::SUCCESS,
              SResolver(SNet::TCP).resolve(VFString("10.0.0.1"), VFString("9400"), entries));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1:9400/1"}), Texts(entries));

    // A numeric host with a service name asks only for the service.
    ASSERT_EQ(SNetRes::SUCCESS,
              SResolver(SNet::AnyProtocol).resolve(VFString("10.0.0.1"), VFString("ssh"), entries));
    // ssh is known only for TCP here (UDP fails in the Services test), so the single entry is TCP
    // despite the any-protocol resolver.
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1:22/1"}), Texts(entries));
    EXPECT_EQ(
        SNetRes::ADDRESS_ERROR,
        SResolver(SNet::AnyProtocol).resolve(VFString("10.0.0.1"), VFString("no-such-service"), entries));
    // A failed look-up clears the list left by the previous call.
    EXPECT_TRUE(entries.empty());
    // A family-restricted resolver does not take the other family's text as numeric.
    EXPECT_EQ(SNetRes::ADDRESS_ERROR,
              SResolver(SNet::IPv6).resolve(VFString("10.0.0.1"), VFString("9400"), entries));
}

TEST_F(ResolverTest, Services) {
    std::vector<SServiceEntry> services;
    // Writes each entry as port/family/protocol, with family 0 being IPv4 and 1 being IPv6, as the
    // last check shows.
    auto texts = [&] {
        std::vector<std::string> t;
        for (const SServiceEntry& s : services) {
            t.push_back(std::to_string(s.port) + "/" + std::to_string(s.family) + "/" +
                        std::to_string(s.protocol));
        }
        return t;
    };
    ASSERT_EQ(SNetRes::SUCCESS, SResolver(SNet::UDP).resolveService(VFString("161"), services));
    // A protocol-only resolver gives one entry per family; a family-only resolver, next, gives one
    // entry with protocol 0.
    EXPECT_EQ((std::vector<std::string>{"161/0/2", "161/1/2"}), texts());
    ASSERT_EQ(SNetRes::SUCCESS, SResolver(SNet::IPv6).resolveService(VFString("161"), services));
    EXPECT_EQ((std::vector<std::string>{"161/1/0"}), texts());
    ASSERT_EQ(SNetRes::SUCCESS, SResolver(SNet::AnyProtocol).resolveService(VFString("snmp"), services));
    EXPECT_EQ((std::vector<std::string>{"161/0/0", "161/1/0"}), texts());
    ASSERT_EQ(SNetRes::SUCCESS, SResolver(SNet::IPv4, SNet::TCP).resolveService(VFString("ssh"), services));
    EXPECT_EQ((std::vector<std::string>{"22/0/1"}), texts());
    EXPECT_EQ(SNetRes::ADDRESS_ERROR, SResolver(SNet::UDP).resolveService(VFString("ssh"), services));
    SServiceEntry one;
    // The leading zero is read as decimal, so 0161 is port 161, and the single entry taken is the
    // IPv4 one.
    ASSERT_EQ(SNetRes::SUCCESS, SResolver(SNet::AnyProtocol).resolveServiceSingle(VFString("0161"), one));
    EXPECT_EQ(161, one.port);
    EXPECT_EQ(SNet::IPv4, one.family);
}

TEST_F(ResolverTest, MissingInputIsMisuse) {
    std::vector<SHostEntry> entries(1);
    std::vector<SServiceEntry> services(1);
    const SResolver r(SNet::AnyProtocol);
    EXPECT_EQ(SNetRes::MISUSE, r.resolveHost(VFString(), entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(SNetRes::MISUSE, r.resolve(VFString("multi.vf.test"), VFString(), entries));
    EXPECT_EQ(SNetRes::MISUSE, r.resolve(VFString(), VFString("161"), entries));
    EXPECT_EQ(SNetRes::MISUSE, r.resolveService(VFString(), services));
    EXPECT_TRUE(services.empty());
    // With both output pointers null there is nothing to return, which counts as misuse.
    EXPECT_EQ(SNetRes::MISUSE, SResolver::Resolve(SEndpoint(161, SNet::IPv4), true, nullptr, nullptr));
    SHostEntry untouched(SEndpoint(SIPAddress(0x01020304u), 5), SNet::TCP);
    EXPECT_EQ(SNetRes::MISUSE, r.resolveHostSingle(VFString(), untouched));
    EXPECT_STREQ("1.2.3.4:5", untouched.endpoint.toString().c_str());
}

TEST_F(ResolverTest, UnknownNamesAndFailingNameServers) {
    SNetRes::E unknown = SNetRes::SUCCESS, wrongFamily = SNetRes::SUCCESS;
    std::vector<SHostEntry> entries(1);
    SHostEntry untouched(SEndpoint(SIPAddress(0x01020304u), 5), SNet::TCP);
    SIPAddress address(0x01020304u);
    bool resolvedUnknown = true;
    // These names are in no hosts line, so the look-up could go on to DNS; in an empty namespace
    // it fails without sending anything.
    if (!Isolated([&] {
            unknown = SResolver(SNet::AnyProtocol).resolveHost(VFString("nothere.vf.test"), entries);
            // only6.vf.test has an IPv6 address alone, so an IPv4 resolver finds nothing.
            wrongFamily = SResolver(SNet::IPv4).resolveHostSingle(VFString("only6.vf.test"), untouched);
            resolvedUnknown = SIPAddress::FromStringWithResolve(VFString("nothere.vf.test"), address);
        })) {
        GTEST_SKIP() << "no network namespace for an isolated look-up (needs root)";
    }
    EXPECT_EQ(SNetRes::ADDRESS_ERROR, unknown);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(SNetRes::ADDRESS_ERROR, wrongFamily);
    EXPECT_STREQ("1.2.3.4:5", untouched.endpoint.toString().c_str());
    EXPECT_FALSE(resolvedUnknown);
    // A failed FromStringWithResolve leaves the address as it was.
    EXPECT_EQ(SIPAddress(0x01020304u), address);
}

TEST_F(ResolverTest, ReverseLookUps) {
    SIPAddress address(0x0A010007u);
    VFString host, service;
    ASSERT_EQ(SNetRes::SUCCESS, SResolver::Resolve(address, true, host));
    EXPECT_STREQ("multi.vf.test", host.c_str());
    // The flag chooses between the full name and the short one for this address.
    ASSERT_EQ(SNetRes::SUCCESS, SResolver::Resolve(address, false, host));
    EXPECT_STREQ("multi", host.c_str());
    ASSERT_EQ(SNetRes::SUCCESS, SResolver::Resolve(SEndpoint(address, 22), true, &host, &service));
    EXPECT_STREQ("multi.vf.test", host.c_str());
    EXPECT_STREQ("ssh", service.c_str());
    // A null host pointer is accepted when the service pointer is given.
    ASSERT_EQ(SNetRes::SUCCESS, SResolver::Resolve(SEndpoint(address, 22), true, nullptr, &service));
    EXPECT_STREQ("ssh", service.c_str());

    SNetRes::E res = SNetRes::UNKNOWN;
    const bool isolated = Isolated([&] { res = SResolver::Resolve(SIPAddress(0x0A090909u), true, host); });
    if (isolated) {
        EXPECT_EQ(SNetRes::SUCCESS, res);
        EXPECT_STREQ("10.9.9.9", host.c_str());  // no name: the address text
    }
}

}  // namespace
