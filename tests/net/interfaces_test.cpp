// Interfaces and broadcast in network namespaces made for the test: two namespaces joined by a
// veth pair, so that nothing outside them is touched.
#include <gtest/gtest.h>
#include <net/if.h>

#include <memory>
#include <string>
#include <vector>

#include "support/NetNamespace.h"
#include "vf/NetSDK/SDatagramSocket.h"
#include "vf/NetSDK/SNetInterface.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;
using VfTestSupport::NetNamespace;

namespace {

// One expected row of a listing: the address and netmask as toString prints them, and whether the
// index and the scope id must both equal the vfa index.
struct Entry {
    std::string address, netmask;
    bool indexed;  // index is the interface's (IPv6) or 0 (IPv4)
};

std::vector<SNetInterface> Interfaces(const NetNamespace& ns, int filter, SNetRes::E& res) {
    // The list starts with a stale entry of index 9, so a call that appended to the list or left
    // it alone would fail the size check in Expect; b's IPv6 listing must come back empty.
    std::vector<SNetInterface> list(1, SNetInterface(SIPAddress(SNet::IPv4), SIPAddress(SNet::IPv4), 9));
    // Runs inside the namespace so that only its interfaces are seen; a negative filter picks the
    // overload that takes no family.
    ns.RunInside([&] {
        res = filter < 0 ? SNetInterface::GetLocalInterfaces(list)
                         : SNetInterface::GetLocalInterfaces(static_cast<SNet::Family>(filter), list);
    });
    return list;
}

// ns "a": vfa 10.213.7.1/24 and fe80::a, up; vfc 10.213.9.1/24, down; lo down.
// ns "b": vfb 10.213.7.2/24 without IPv6, up; lo down.
class NamespacePairTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        a = NetNamespace::Create(why);
        // b is only tried when a was made, and either failure skips the test with the reason the
        // helper gave.
        if (a) b = NetNamespace::Create(why);
        if (!a || !b) GTEST_SKIP() << "cannot create a network namespace: " << why;
        // addrgenmode none keeps the kernel from adding its own link-local IPv6 address, so
        // fe80::a is the only one, and nodad makes it usable at once; the vfc/vfd pair is never
        // set up, so vfc's IPv4 address must not be listed.
        const std::vector<std::vector<std::string>> inA = {
            {"link", "add", "vfa", "type", "veth", "peer", "name", "vfb", "netns", b->name()},
            {"link", "set", "vfa", "addrgenmode", "none"},
            {"addr", "add", "10.213.7.1/24", "broadcast", "10.213.7.255", "dev", "vfa"},
            {"addr", "add", "fe80::a/64", "dev", "vfa", "nodad"},
            {"link", "set", "vfa", "up"},
            {"link", "add", "vfc", "type", "veth", "peer", "name", "vfd"},
            {"addr", "add", "10.213.9.1/24", "dev", "vfc"}};
        const std::vector<std::vector<std::string>> inB = {
            {"link", "set", "vfb", "addrgenmode", "none"},
            {"addr", "add", "10.213.7.2/24", "broadcast", "10.213.7.255", "dev", "vfb"},
            {"link", "set", "vfb", "up"}};
        // A failed step ends SetUp with a fatal failure, and the test body then does not run.
        for (const auto& args : inA) ASSERT_TRUE(a->Ip(args, why)) << why;
        for (const auto& args : inB) ASSERT_TRUE(b->Ip(args, why)) << why;
        a->Seal();
        b->Seal();
        // Interface indices belong to a namespace, so the lookup has to run in a; zero means no
        // such interface.
        a->RunInside([&] { vfa = if_nametoindex("vfa"); });
        ASSERT_NE(0u, vfa);
    }

    void Expect(const std::vector<SNetInterface>& got, const std::vector<Entry>& want, unsigned index) {
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); ++i) {
            // Scope ids are numbers here: interface names belong to the namespace.
            EXPECT_STREQ(want[i].address.c_str(), got[i].address.toString(false).c_str()) << i;
            EXPECT_STREQ(want[i].netmask.c_str(), got[i].netmask.toString(true).c_str()) << i;
            EXPECT_EQ(want[i].indexed ? index : 0u, got[i].index) << i;
            EXPECT_EQ(want[i].indexed ? index : 0u, got[i].address.scopeId()) << i;
        }
    }

    std::unique_ptr<NetNamespace> a, b;
    unsigned vfa = 0;
};

TEST_F(NamespacePairTest, ListsTheAddressesOfInterfacesThatAreUp) {
    SNetRes::E res = SNetRes::UNKNOWN;
    const Entry v4 = {"10.213.7.1", "255.255.255.0", false};
    const Entry v6 = {"fe80::a", "ffff:ffff:ffff:ffff::", true};
    std::vector<SNetInterface> got = Interfaces(*a, -1, res);
    EXPECT_EQ(SNetRes::SUCCESS, res);
    Expect(got, {v4, v6}, vfa);
    // The ASSERT inside Expect only leaves Expect, so the size is checked again here before got[1]
    // is read.
    ASSERT_EQ(2u, got.size());
    std::string text;
    // Printed inside a, the scope id comes out as the interface name, which only resolves in that
    // namespace.
    a->RunInside([&] { text = got[1].address.toString(true).c_str(); });
    EXPECT_EQ("fe80::a%vfa", text);

    Expect(Interfaces(*a, SNet::IPv4, res), {v4}, vfa);
    Expect(Interfaces(*a, SNet::IPv6, res), {v6}, vfa);

    // Only IPv4 there: an empty list, and that is success.
    got = Interfaces(*b, SNet::IPv6, res);
    EXPECT_EQ(SNetRes::SUCCESS, res);
    EXPECT_TRUE(got.empty());

    // Loopback is listed like any other interface once it is up.
    std::string why;
    a->RunInside([&] { EXPECT_TRUE(NetNamespace::RunIp({"link", "set", "lo", "up"}, why)) << why; });
    got = Interfaces(*a, SNet::IPv4, res);
    Expect(got, {{"127.0.0.1", "255.0.0.0", false}, v4}, vfa);
}

TEST_F(NamespacePairTest, BroadcastReachesTheOtherEnd) {
    // Each socket is created inside its namespace and stays in it, so the calls further down work
    // from outside RunInside.
    SDatagramSocket receiver, sender;
    b->RunInside([&] { ASSERT_EQ(SNetRes::SUCCESS, receiver.bind(SEndpoint(16161, SNet::IPv4), true)); });
    a->RunInside([&] {
        SIPAddress local(SNet::IPv4);
        ASSERT_TRUE(SIPAddress::FromString(VFString("10.213.7.1"), local));
        // Binding to vfa's address sends the broadcast out through vfa; port 0 takes a free port,
        // which is read back below and compared with the sender the receiver sees.
        ASSERT_EQ(SNetRes::SUCCESS, sender.bind(SEndpoint(local, 0), false));
    });
    SEndpoint from(0, SNet::IPv4), senderEndpoint(0, SNet::IPv4);
    ASSERT_EQ(SNetRes::SUCCESS, sender.getLocalEndpoint(senderEndpoint));
    const SEndpoint everyone(SIPAddress::Broadcast(), 16161);
    uint32_t count = 0;

    // Without the option the system refuses a broadcast.
    EXPECT_NE(SNetRes::SUCCESS, sender.sendTo("probe", 5, 1000, everyone, count));
    ASSERT_EQ(SNetRes::SUCCESS, sender.setBroadcast(true));
    ASSERT_EQ(SNetRes::SUCCESS, sender.sendTo("probe", 5, 1000, everyone, count));
    EXPECT_EQ(5u, count);

    char buffer[16] = {};
    // count now receives the length of the datagram that arrived.
    ASSERT_EQ(SNetRes::SUCCESS, receiver.receiveFrom(buffer, sizeof buffer, 5000, count, &from));
    EXPECT_EQ("probe", std::string(buffer, count));
    EXPECT_EQ(senderEndpoint, from);
    EXPECT_STREQ("10.213.7.1", from.address().toString().c_str());
}

}  // namespace
