// The resolver over the host's own name service, cut off from every name server by an empty
// network namespace: the system reports a temporary failure.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/NetNamespace.h"
#include "vf/NetSDK/SResolver.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;

namespace {

bool HostsUseDns() {
    std::ifstream nsswitch("/etc/nsswitch.conf");
    for (std::string line; std::getline(nsswitch, line);) {
        if (line.compare(0, 6, "hosts:") == 0) return line.find(" dns") != std::string::npos;
    }
    return true;  // the C library's default includes dns
}

TEST(SystemResolverTest, UnreachableNameServersGiveUnknown) {
    if (!HostsUseDns()) GTEST_SKIP() << "/etc/nsswitch.conf does not ask DNS for host names";
    SNetRes::E res = SNetRes::SUCCESS;
    std::vector<SHostEntry> entries(1);
    if (!VfTestSupport::NetNamespace::RunIsolated(
            [&] { res = SResolver(SNet::AnyProtocol).resolveHost(VFString("nothere.vf.test"), entries); })) {
        GTEST_SKIP() << "no network namespace for an isolated look-up (needs root)";
    }
    EXPECT_EQ(SNetRes::UNKNOWN, res);
    EXPECT_TRUE(entries.empty());
}

}  // namespace
