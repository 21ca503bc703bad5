// Every failure code of the system look-ups, with the result each look-up reports and the line it
// logs. No name service can be made to report most of these on demand, so the look-up calls are
// replaced by ones that fail with the code.
#include <gtest/gtest.h>
#include <netdb.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/TraceLogFile.h"
#include "vf/NetSDK/Inner/SLookUpCalls.h"
#include "vf/NetSDK/SResolver.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;

namespace {

// The code both replacements return; the counters show how many times each one ran and are reset
// for every case.
int g_code = 0;
int g_forwardCalls = 0;
int g_reverseCalls = 0;

// Leaves the result pointer unwritten, so only the return code reaches the resolver.
int FailingGetAddrInfo(const char*, const char*, const addrinfo*, addrinfo**) {
    ++g_forwardCalls;
    return g_code;
}

int FailingGetNameInfo(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int) {
    ++g_reverseCalls;
    return g_code;
}

// The table of replacements that m_installed puts in place of the system look-ups for each test.
const Inner::SLookUpCalls kFailing = {&FailingGetAddrInfo, &FailingGetNameInfo};

class LookUpErrorsTest : public ::testing::Test {
protected:
    // The log grows over the whole loop, so exact counts hold only because each case's code occurs
    // in no other case.
    int CountLogged(const std::string& message) const {
        std::istringstream in(m_log.text());
        int count = 0;
        for (std::string line; std::getline(in, line);) count += line == "VF_NET_SDK|TRACE|" + message;
        return count;
    }

    vftest::TraceLogFile m_log;
    SScopedSystemCalls<Inner::SLookUpCalls> m_installed{kFailing};
};

TEST_F(LookUpErrorsTest, EveryCodeGivesItsResultAndIsLogged) {
    struct Case {
        int code;
        SNetRes::E result;
    };
    // The last two codes are not named by the system; like the failures with no closer meaning,
    // they map to UNKNOWN.
    const Case cases[] = {
        {EAI_ADDRFAMILY, SNetRes::ADDRESS_ERROR},
        {EAI_SERVICE, SNetRes::ADDRESS_ERROR},
        {EAI_NODATA, SNetRes::ADDRESS_ERROR},
        {EAI_NONAME, SNetRes::ADDRESS_ERROR},
        {EAI_SOCKTYPE, SNetRes::NOT_SUPPORTED},
        {EAI_FAMILY, SNetRes::NOT_SUPPORTED},
        {EAI_BADFLAGS, SNetRes::MISUSE},
        {EAI_AGAIN, SNetRes::UNKNOWN},
        {EAI_FAIL, SNetRes::UNKNOWN},
        {EAI_MEMORY, SNetRes::UNKNOWN},
        {EAI_SYSTEM, SNetRes::UNKNOWN},
        {EAI_OVERFLOW, SNetRes::UNKNOWN},
        {-100, SNetRes::UNKNOWN},
        {7, SNetRes::UNKNOWN},
    };
    const SResolver resolver(SNet::TCP);
    const VFString host("printer.vf.test");
    const VFString service("ipp");
    // Preset values for the single look-ups: on failure they must come back with every field
    // unchanged.
    const SHostEntry keptHost(SEndpoint(SIPAddress::Loopback(SNet::IPv4), 7), SNet::UDP);
    const SServiceEntry keptService(7, SNet::IPv6, SNet::UDP);

    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code));
        g_code = c.code;
        g_forwardCalls = 0;
        g_reverseCalls = 0;

        // The lists start non-empty to show that a failed look-up clears them.
        std::vector<SHostEntry> hosts(2);
        EXPECT_EQ(c.result, resolver.resolve(host, service, hosts));
        EXPECT_TRUE(hosts.empty());
        hosts.resize(1);
        EXPECT_EQ(c.result, resolver.resolveHost(host, hosts));
        EXPECT_TRUE(hosts.empty());
        std::vector<SServiceEntry> services(1);
        EXPECT_EQ(c.result, resolver.resolveService(service, services));
        EXPECT_TRUE(services.empty());

        SHostEntry oneHost = keptHost;
        EXPECT_EQ(c.result, resolver.resolveHostSingle(host, oneHost));
        EXPECT_EQ(keptHost.endpoint, oneHost.endpoint);
        EXPECT_EQ(keptHost.protocol, oneHost.protocol);
        SServiceEntry oneService = keptService;
        EXPECT_EQ(c.result, resolver.resolveServiceSingle(service, oneService));
        EXPECT_EQ(keptService.port, oneService.port);
        EXPECT_EQ(keptService.family, oneService.family);
        EXPECT_EQ(keptService.protocol, oneService.protocol);

        // The reverse look-up must likewise leave both outputs as they were.
        VFString name("kept");
        VFString port("kept");
        EXPECT_EQ(c.result,
                  SResolver::Resolve(SEndpoint(SIPAddress::Loopback(SNet::IPv4), 631), true, &name, &port));
        EXPECT_EQ(VFString("kept"), name);
        EXPECT_EQ(VFString("kept"), port);

        // Each of the five forward look-ups above calls getaddrinfo once and the reverse one calls
        // getnameinfo once; none retries after the failure.
        EXPECT_EQ(5, g_forwardCalls);
        EXPECT_EQ(1, g_reverseCalls);
        // Each failed call writes exactly one log line carrying its code.
        EXPECT_EQ(5,
                  CountLogged("[ERROR] NET ResolveInternal: getaddrinfo error: " + std::to_string(c.code)));
        EXPECT_EQ(
            1, CountLogged("[ERROR] NET SResolver::Resolve: getnameinfo error: " + std::to_string(c.code)));
    }
}

}  // namespace
