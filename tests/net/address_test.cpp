/*
 * Tests the network address types from their text forms. SIPAddress is checked for parsing,
 * printing, classification, conversion and ordering, SEndpoint for its text and raw socket forms
 * and its ordering, SIPAddressRange for iteration and validity, and SNetRes for its names. Most
 * cases are tables run through the Parse and Text helpers, so each table row states one input and
 * its expected result. Several expectations resolve interface names through if_nametoindex, so the
 * host needs a loopback interface named lo.
 */
#include <gtest/gtest.h>
#include <net/if.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vf/NetSDK/SEndpoint.h"
#include "vf/NetSDK/SIPAddress.h"
#include "vf/NetSDK/SIPAddressRange.h"
#include "vf/NetSDK/SNetRes.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;

namespace {

// Starts from an IPv4 placeholder and lets FromString pick the family. A parse failure is recorded
// as a test failure that names the text, and the placeholder is returned so the caller can
// continue.
SIPAddress Parse(const char* text) {
    SIPAddress a(SNet::IPv4);
    EXPECT_TRUE(SIPAddress::FromString(VFString(text), a)) << text;
    return a;
}

// Converts to std::string so EXPECT_EQ compares contents rather than pointers. withScope decides
// whether a "%scope" suffix is printed.
std::string Text(const SIPAddress& a, bool withScope = true) {
    return a.toString(withScope).c_str();
}

}  // namespace

// The table shows the parse rules. Text after the IPv4 address and a space is ignored, but a
// leading space is rejected. Brackets must be balanced and are allowed only around IPv6. After '%'
// the scope is a number or an interface name. Names resolve only for link-local addresses, and an
// unknown name still parses but leaves scope 0. An empty scope is rejected.
TEST(SIPAddressTest, FromStringTriesStrictIPv4ThenIPv6) {
    // Scopes given by name become interface indexes, so the expected scope for "%lo" is the host's
    // index for lo. ASSERT_NE stops the test if lo does not exist.
    const unsigned lo = if_nametoindex("lo");
    ASSERT_NE(0u, lo);
    const struct {
        const char* text;
        bool ok;
        SNet::Family family;
        // nullptr skips the print check. A link-local scope that names an interface prints as the
        // name, so the text for "%3" depends on which interface the host has at index 3.
        const char* printed;  // with scope
        unsigned scope;
    } cases[] = {
        {"192.168.1.10", true, SNet::IPv4, "192.168.1.10", 0},
        {"1.2.3.4 and more", true, SNet::IPv4, "1.2.3.4", 0},
        {"09.0.0.1", true, SNet::IPv4, "9.0.0.1", 0},
        {"192.168.001.010", false, SNet::IPv4, "", 0},
        {"0x7f.0.0.1", false, SNet::IPv4, "", 0},
        {"1.2.3", false, SNet::IPv4, "", 0},
        {"256.1.1.1", false, SNet::IPv4, "", 0},
        {" 1.2.3.4", false, SNet::IPv4, "", 0},
        {"::", true, SNet::IPv6, "::", 0},
        {"::1", true, SNet::IPv6, "::1", 0},
        {"[::1]", true, SNet::IPv6, "::1", 0},
        {"[fe80::1%3]", true, SNet::IPv6, nullptr, 3},
        {"fe80::1%lo", true, SNet::IPv6, "fe80::1%lo", lo},
        {"[fe80::1%lo]", true, SNet::IPv6, "fe80::1%lo", lo},
        {"2001:db8::1%lo", true, SNet::IPv6, "2001:db8::1", 0},  // names count only for link-local
        {"2001:db8::1%7", true, SNet::IPv6, "2001:db8::1%7", 7},
        {"fe80::1%no-such-if", true, SNet::IPv6, "fe80::1", 0},
        {"fe80::1%", false, SNet::IPv6, "", 0},
        {"[fe80::1%]", false, SNet::IPv6, "", 0},
        {"[::1", false, SNet::IPv6, "", 0},
        {"::1]", false, SNet::IPv6, "", 0},
        {"[]", false, SNet::IPv6, "", 0},
        {"[", false, SNet::IPv6, "", 0},
        {"", false, SNet::IPv6, "", 0},
        {"1:2:3:4:5:6:7:8::", false, SNet::IPv6, "", 0},
        {"1::2::3", false, SNet::IPv6, "", 0},
        {"00001::", true, SNet::IPv6, "1::", 0},
        {"::ffff:192.168.0.1", true, SNet::IPv6, "::ffff:192.168.0.1", 0},
    };
    // Each case parses into a fresh IPv4 address. Rejected texts are checked only by the return
    // value, not by what the address holds afterwards.
    for (const auto& c : cases) {
        SIPAddress a(SNet::IPv4);
        // ASSERT stops at the first case whose acceptance differs, so later checks never run on a
        // half-parsed address.
        ASSERT_EQ(c.ok, SIPAddress::FromString(VFString(c.text), a)) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(c.family, a.family()) << c.text;
        EXPECT_EQ(c.scope, a.scopeId()) << c.text;
        if (c.printed != nullptr) {
            EXPECT_EQ(c.printed, Text(a)) << c.text;
        }
    }
    // A scope that names no interface prints as its number.
    SIPAddress a(SNet::IPv4);
    // 999999 is taken to match no interface index, so the scope stays numeric when printed.
    ASSERT_TRUE(SIPAddress::FromString(VFString("fe80::1%999999"), a));
    EXPECT_EQ(999999u, a.scopeId());
    EXPECT_EQ("fe80::1%999999", Text(a));
    // Printing without the scope drops the whole "%..." suffix.
    EXPECT_EQ("fe80::1", Text(a, false));
}

// The family overload rejects text of the other family.
TEST(SIPAddressTest, FamilyFormsAcceptOnlyTheirFamily) {
    SIPAddress a(SNet::IPv4);
    EXPECT_TRUE(SIPAddress::FromString(VFString("10.0.0.1"), SNet::IPv4, a));
    EXPECT_FALSE(SIPAddress::FromString(VFString("::1"), SNet::IPv4, a));
    EXPECT_FALSE(SIPAddress::FromString(VFString("10.0.0.1"), SNet::IPv6, a));
    // A family value outside the enum, such as 7, restricts nothing: the bracketed text is parsed
    // as IPv6.
    EXPECT_TRUE(SIPAddress::FromString(VFString("[::1]"), static_cast<SNet::Family>(7), a));
    EXPECT_EQ(SNet::IPv6, a.family());
    // The in6_addr overload returns raw bytes and the scope directly. scope starts at 99 to show
    // that it is overwritten.
    in6_addr bytes = {};
    unsigned scope = 99;
    ASSERT_TRUE(SIPAddress::FromString(VFString("[fe80::2%12]"), bytes, scope));
    EXPECT_EQ(12u, scope);
    EXPECT_EQ(0xFE, bytes.s6_addr[0]);
    EXPECT_EQ(2, bytes.s6_addr[15]);
}

// ExtractScopeId reads exactly len characters with no terminator. A digit string is accepted for
// any address, while a name is resolved only for link-local. A mixed string such as "4x" gives 0.
// Values above 4294967295 give 0, so the maximum is 2^32−1. A name of IF_NAMESIZE characters
// leaves no room for a terminator and gives 0. Length 0 gives 0, and length 1 over "12" reads only
// "1".
TEST(SIPAddressTest, ScopeTextIsReadWithinItsLength) {
    in6_addr linkLocal = {};
    linkLocal.s6_addr[0] = 0xFE;
    linkLocal.s6_addr[1] = 0x80;
    in6_addr global = {};
    global.s6_addr[0] = 0x20;
    // Unterminated heap copies: reading past the length is caught by the address sanitizer.
    auto extract = [](const in6_addr& a, const std::string& s) {
        // Copies are made without a trailing NUL so that any read past the given length lands
        // outside the allocation.
        std::unique_ptr<char[]> text(new char[s.size()]);
        std::memcpy(text.get(), s.data(), s.size());
        return ExtractScopeId(a, text.get(), s.size());
    };
    EXPECT_EQ(if_nametoindex("lo"), extract(linkLocal, "lo"));
    EXPECT_EQ(0u, extract(global, "lo"));
    EXPECT_EQ(42u, extract(linkLocal, "42"));
    EXPECT_EQ(42u, extract(global, "42"));
    EXPECT_EQ(0u, extract(linkLocal, "4x"));
    EXPECT_EQ(0u, extract(global, "4294967296"));
    EXPECT_EQ(4294967295u, extract(global, "4294967295"));
    EXPECT_EQ(0u, extract(linkLocal, std::string(IF_NAMESIZE, 'a')));
    EXPECT_EQ(0u, extract(linkLocal, std::string(4000, '1')));
    EXPECT_EQ(0u, ExtractScopeId(linkLocal, "12", 0));
    EXPECT_EQ(1u, ExtractScopeId(global, "12", 1));

    // AppendScopeId appends '%' and the scope to the existing text. A global address always gets
    // the number, even a large one.
    VFString text("x");
    AppendScopeId(global, text, 4000000000u);
    EXPECT_STREQ("x%4000000000", text.c_str());
    VFString named;
    // named starts empty, so the result is only the suffix. The lo index on a link-local address
    // becomes the name.
    AppendScopeId(linkLocal, named, if_nametoindex("lo"));
    EXPECT_STREQ("%lo", named.c_str());
}

TEST(SIPAddressTest, Classification) {
    const struct {
        const char* text;
        const char* flags;  // U unspecified, B broadcast, L loopback, M multicast, u unicast,
                            // l link-local, s site-local, c compatible, m mapped
    } cases[] = {
        {"0.0.0.0", "Ucm"},
        {"255.255.255.255", "Bcm"},
        {"127.0.0.1", "Lucm"},
        {"127.255.0.9", "Lucm"},
        {"224.0.0.1", "Mcm"},
        {"239.255.255.255", "Mcm"},
        {"240.0.0.1", "ucm"},
        {"169.254.3.4", "lucm"},
        {"10.1.2.3", "sucm"},
        {"172.16.0.1", "sucm"},
        {"172.31.255.255", "sucm"},
        {"172.32.0.1", "ucm"},
        {"192.168.9.9", "sucm"},
        {"::", "U"},
        {"::1", "Lu"},
        {"::2", "uc"},
        {"::1.2.3.4", "uc"},
        {"::ffff:1.2.3.4", "um"},
        {"ff02::1", "M"},
        {"fe80::1", "lu"},
        {"febf::1", "lu"},
        {"fec0::1", "su"},
        {"feff::1", "su"},
        {"2001:db8::1", "u"},
        {"::ffff:0:0", "um"},
    };
    // A letter missing from the flags means the predicate must return false, so each of the nine
    // predicates is checked in both directions.
    for (const auto& c : cases) {
        const SIPAddress a = Parse(c.text);
        const std::string f = c.flags;
        auto has = [&](char x) { return f.find(x) != std::string::npos; };
        EXPECT_EQ(has('U'), a.isUnspecified()) << c.text;
        EXPECT_EQ(has('B'), a.isBroadcast()) << c.text;
        EXPECT_EQ(has('L'), a.isLoopback()) << c.text;
        EXPECT_EQ(has('M'), a.isMulticast()) << c.text;
        EXPECT_EQ(has('u'), a.isUnicast()) << c.text;
        EXPECT_EQ(has('l'), a.isLinkLocal()) << c.text;
        EXPECT_EQ(has('s'), a.isSiteLocal()) << c.text;
        EXPECT_EQ(has('c'), a.isIPv4Compatible()) << c.text;
        EXPECT_EQ(has('m'), a.isIPv4Mapped()) << c.text;
    }
}

TEST(SIPAddressTest, ConstructorsAndRawForms) {
    // The 32-bit constructor takes the address in host order: 0x0A000001 is 10.0.0.1.
    EXPECT_EQ("10.0.0.1", Text(SIPAddress(0x0A000001u)));
    // The arguments are (low, high, scope). high holds the first eight bytes, so 0xFF02 shifted
    // left by 48 puts ff02 in the first group, and low = 1 sets the last group.
    EXPECT_EQ("ff02::1", Text(SIPAddress(1ull, 0xFF02ull << 48, 0)));
    EXPECT_EQ("::", Text(SIPAddress(SNet::IPv6)));
    EXPECT_EQ("127.0.0.1", Text(SIPAddress::Loopback(SNet::IPv4)));
    EXPECT_EQ("::1", Text(SIPAddress::Loopback(SNet::IPv6)));
    EXPECT_EQ("255.255.255.255", Text(SIPAddress::Broadcast()));

    unsigned long long low = 0, high = 0;
    // The 16-bit groups are packed big-endian into two 64-bit halves: groups 1–4 go to high and
    // groups 5–8 to low. getIPv6 returns false for an IPv4 address.
    ASSERT_TRUE(Parse("1:2:3:4:5:6:7:8").getIPv6(low, high));
    EXPECT_EQ(0x0005000600070008ull, low);
    EXPECT_EQ(0x0001000200030004ull, high);
    EXPECT_FALSE(Parse("1.2.3.4").getIPv6(low, high));

    // These bytes form fe80::9 and are reused as 4-byte and 16-byte input.
    const uint8_t bytes[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    SIPAddress a = Parse("1.1.1.1");
    // A length of 5 is rejected. A 4-byte address cannot carry a scope, so scope 3 is rejected
    // too, and a failed call leaves a unchanged.
    EXPECT_FALSE(SIPAddress::FromRaw(bytes, 5, a));
    EXPECT_FALSE(SIPAddress::FromRaw(bytes, 4, 3, a));
    EXPECT_EQ("1.1.1.1", Text(a));
    // A length of 4 reads only the first four bytes: fe 80 00 00 gives 254.128.0.0.
    ASSERT_TRUE(SIPAddress::FromRaw(bytes, 4, a));
    EXPECT_EQ("254.128.0.0", Text(a));
    ASSERT_TRUE(SIPAddress::FromRaw(bytes, 16, 5, a));
    EXPECT_EQ("fe80::9%5", Text(a));
    EXPECT_EQ(16u, a.rawLength());
    EXPECT_EQ(AF_INET6, a.af());

    // Setting a scope on IPv4 fails and leaves the scope at 0.
    SIPAddress v4 = Parse("1.2.3.4");
    EXPECT_FALSE(v4.setScopeId(3));
    EXPECT_EQ(0u, v4.scopeId());
    SIPAddress v6 = Parse("::1");
    // swap exchanges the families as well as the values.
    v4.swap(v6);
    EXPECT_EQ("::1", Text(v4));
    EXPECT_EQ("1.2.3.4", Text(v6));
}

// toIPv4 accepts the mapped form ::ffff:a.b.c.d and the compatible form ::a.b.c.d, and returns the
// value in host order. It refuses global IPv6 addresses and ::1, which is not classed as
// compatible.
TEST(SIPAddressTest, Conversions) {
    unsigned value = 0;
    ASSERT_TRUE(Parse("::ffff:10.0.0.1").toIPv4(value));
    EXPECT_EQ(0x0A000001u, value);
    ASSERT_TRUE(Parse("::10.0.0.2").toIPv4(value));
    EXPECT_EQ(0x0A000002u, value);
    EXPECT_FALSE(Parse("2001:db8::1").toIPv4(value));
    EXPECT_FALSE(Parse("::1").toIPv4(value));

    SIPAddress out = Parse("9.9.9.9");
    ASSERT_TRUE(Parse("1.2.3.4").toIPv4Mapped(out));
    EXPECT_EQ("::ffff:1.2.3.4", Text(out));
    ASSERT_TRUE(Parse("1.2.3.4").toIPv4Compatible(out));
    EXPECT_EQ("::1.2.3.4", Text(out));
    ASSERT_TRUE(Parse("::ffff:1.2.3.4").toIPv4(out));
    EXPECT_EQ("1.2.3.4", Text(out));
    // A mapped address does not convert to the compatible form, nor a compatible address to the
    // mapped form. Failed calls leave out at 9.9.9.9.
    out = Parse("9.9.9.9");
    EXPECT_FALSE(Parse("::ffff:1.2.3.4").toIPv4Compatible(out));
    EXPECT_FALSE(Parse("::1.2.3.4").toIPv4Mapped(out));
    EXPECT_EQ("9.9.9.9", Text(out));

    // stickIPv6Address keeps the receiver's low 64 bits (1:2:3:4) and its scope 7, and takes the
    // upper 64 bits (2001:db8:1:2) from the argument. An IPv4 argument is refused.
    SIPAddress linkLocal = Parse("fe80::1:2:3:4%7");
    ASSERT_TRUE(linkLocal.stickIPv6Address(Parse("2001:db8:1:2:aa::1")));
    EXPECT_EQ("2001:db8:1:2:1:2:3:4%7", Text(linkLocal));
    EXPECT_FALSE(linkLocal.stickIPv6Address(Parse("1.2.3.4")));

    SIPAddress b = Parse("0.0.0.0");
    ASSERT_TRUE(SIPAddress::Broadcast(Parse("192.168.7.9"), Parse("255.255.252.0"), b));
    EXPECT_EQ("192.168.7.255", Text(b));
    EXPECT_FALSE(SIPAddress::Broadcast(Parse("::1"), Parse("255.0.0.0"), b));
    EXPECT_EQ("192.168.7.255", Text(b));
}

TEST(SIPAddressTest, Ordering) {
    // All IPv4 addresses sort before all IPv6 ones. Within a family the order is numeric. The
    // scope breaks ties only between equal addresses, so fe80::1%3 still sorts before fe80::2.
    const std::vector<SIPAddress> ascending = {
        Parse("0.0.0.0"), Parse("9.255.255.255"), Parse("10.0.0.0"),  Parse("255.255.255.255"), Parse("::"),
        Parse("::1"),     Parse("fe80::1%2"),     Parse("fe80::1%3"), Parse("fe80::2")};
    // Every ordered pair, including a value against itself, is checked with all six operators.
    for (size_t i = 0; i < ascending.size(); ++i) {
        for (size_t j = 0; j < ascending.size(); ++j) {
            const SIPAddress &a = ascending[i], &b = ascending[j];
            EXPECT_EQ(i < j, a < b) << i << " " << j;
            EXPECT_EQ(i == j, a == b);
            EXPECT_EQ(i != j, a != b);
            EXPECT_EQ(i <= j, a <= b);
            EXPECT_EQ(i > j, a > b);
            EXPECT_EQ(i >= j, a >= b);
        }
    }
}

// IPv6 endpoints are bracketed with the scope inside the brackets. The ":port" part is left out
// when the port is 0.
TEST(SEndpointTest, TextAndRawForms) {
    const struct {
        const char* address;
        unsigned short port;
        const char* text;
    } cases[] = {{"10.0.0.1", 9400, "10.0.0.1:9400"},
                 {"192.168.0.10", 0, "192.168.0.10"},
                 {"fe80::1%lo", 161, "[fe80::1%lo]:161"},
                 {"2001:db8::1", 161, "[2001:db8::1]:161"},
                 {"::", 0, "[::]"},
                 {"1.2.3.4", 65535, "1.2.3.4:65535"}};
    for (const auto& c : cases) {
        const SEndpoint e(Parse(c.address), c.port);
        EXPECT_STREQ(c.text, e.toString().c_str());
        EXPECT_EQ(c.port, e.port());
        EXPECT_EQ(Parse(c.address), e.address());

        // copy starts with a different port and family, so equality afterwards shows that FromRaw
        // overwrote both.
        SEndpoint copy(1, SNet::IPv4);
        ASSERT_TRUE(SEndpoint::FromRaw(e.raw(), e.rawLength(), copy));
        EXPECT_EQ(e, copy);
    }

    const SEndpoint v6(Parse("fe80::5%9"), 80);
    // raw() is a sockaddr_in6 of 28 bytes for IPv6 and a sockaddr_in of 16 bytes for IPv4. The
    // scope goes into sin6_scope_id.
    EXPECT_EQ(28u, v6.rawLength());
    EXPECT_EQ(AF_INET6, v6.raw()->sa_family);
    EXPECT_EQ(9u, reinterpret_cast<const sockaddr_in6*>(v6.raw())->sin6_scope_id);
    const SEndpoint v4(Parse("1.2.3.4"), 80);
    EXPECT_EQ(16u, v4.rawLength());

    // FromRaw rejects a length that does not match the family, and any family other than AF_INET
    // or AF_INET6. out keeps its unspecified address and port 7.
    SEndpoint out(7, SNet::IPv4);
    EXPECT_FALSE(SEndpoint::FromRaw(v6.raw(), 16, out));  // family and length must agree
    EXPECT_FALSE(SEndpoint::FromRaw(v4.raw(), 28, out));
    sockaddr_storage unix_ = {};
    unix_.ss_family = AF_UNIX;
    EXPECT_FALSE(SEndpoint::FromRaw(reinterpret_cast<sockaddr*>(&unix_), 16, out));
    EXPECT_STREQ("0.0.0.0:7", out.toString().c_str());

    // The port-and-family constructor uses the unspecified address of that family.
    EXPECT_STREQ("[::]:5", SEndpoint(5, SNet::IPv6).toString().c_str());
    SEndpoint a(v4), b(v6);
    a.swap(b);
    EXPECT_EQ(v6, a);
    EXPECT_EQ(v4, b);
}

TEST(SEndpointTest, OrdersByAddressThenPort) {
    const std::vector<SEndpoint> ascending = {
        SEndpoint(Parse("10.0.0.1"), 162), SEndpoint(Parse("10.0.0.2"), 161),
        SEndpoint(Parse("10.0.0.2"), 162), SEndpoint(Parse("::1"), 1),
        SEndpoint(Parse("fe80::1%2"), 9),  SEndpoint(Parse("fe80::1%3"), 1)};
    for (size_t i = 0; i < ascending.size(); ++i) {
        for (size_t j = 0; j < ascending.size(); ++j) {
            EXPECT_EQ(i < j, ascending[i] < ascending[j]) << i << " " << j;
            EXPECT_EQ(i == j, ascending[i] == ascending[j]);
            EXPECT_EQ(i >= j, ascending[i] >= ascending[j]);
        }
    }
}

namespace {

// Collects at most 10 addresses, so a from that never reaches to still ends the loop.
std::vector<std::string> Walk(SIPAddressRange::const_iterator from, SIPAddressRange::const_iterator to) {
    std::vector<std::string> seen;
    for (; from != to && seen.size() < 10; ++from) seen.push_back(from->toString().c_str());
    return seen;
}

}  // namespace

TEST(SIPAddressRangeTest, IteratesBothWaysAcrossCarries) {
    const SIPAddressRange r(Parse("10.0.0.254"), Parse("10.0.1.1"));
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ((std::vector<std::string>{"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"}),
              Walk(r.begin(), r.end()));
    EXPECT_EQ((std::vector<std::string>{"10.0.1.1", "10.0.1.0", "10.0.0.255", "10.0.0.254"}),
              Walk(r.rbegin(), r.rend()));

    // The IPv6 range crosses the boundary between the low and high 64-bit halves, and each step
    // keeps scope 4.
    const SIPAddressRange r6(Parse("2001:db8::ffff:ffff:ffff:ffff%4"), Parse("2001:db8:0:1::1%4"));
    ASSERT_TRUE(r6.isValid());
    EXPECT_EQ((std::vector<std::string>{"2001:db8::ffff:ffff:ffff:ffff%4", "2001:db8:0:1::%4",
                                        "2001:db8:0:1::1%4"}),
              Walk(r6.begin(), r6.end()));
    EXPECT_EQ((std::vector<std::string>{"2001:db8:0:1::1%4", "2001:db8:0:1::%4",
                                        "2001:db8::ffff:ffff:ffff:ffff%4"}),
              Walk(r6.rbegin(), r6.rend()));

    // The postfix increment returns the old position. Iterators compare by the address they point
    // at.
    auto it = r.begin();
    const auto old = it++;
    EXPECT_EQ("10.0.0.254", Text(*old));
    EXPECT_EQ("10.0.0.255", Text(*it));
    EXPECT_TRUE(old < it);
    // An iterator built from an address and a direction flag equals the range's iterator at the
    // same address, whichever direction the flag gives.
    EXPECT_TRUE(SIPAddressRange::const_iterator(Parse("10.0.0.255"), true) == it);  // direction takes no part
}

TEST(SIPAddressRangeTest, EndsWrapAround) {
    const SIPAddressRange top(Parse("255.255.255.254"), Parse("255.255.255.255"));
    EXPECT_EQ((std::vector<std::string>{"255.255.255.254", "255.255.255.255"}), Walk(top.begin(), top.end()));
    const SIPAddressRange bottom(Parse("0.0.0.0"), Parse("0.0.0.1"));
    EXPECT_EQ((std::vector<std::string>{"0.0.0.1", "0.0.0.0"}), Walk(bottom.rbegin(), bottom.rend()));
    const SIPAddressRange all(Parse("0.0.0.0"), Parse("255.255.255.255"));
    EXPECT_TRUE(all.begin() == all.end());
    const SIPAddressRange top6(Parse("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                               Parse("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"));
    // Past the all-ones IPv6 address, end wraps to "::". rend is the address just below begin.
    EXPECT_EQ("::", Text(*top6.end()));
    EXPECT_EQ("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", Text(*top6.rend()));
}

TEST(SIPAddressRangeTest, Validity) {
    // A default range is invalid. A range is valid only when the first address is not above the
    // last and both have the same family and scope.
    EXPECT_FALSE(SIPAddressRange().isValid());
    EXPECT_TRUE(SIPAddressRange(Parse("1.1.1.1"), Parse("1.1.1.1")).isValid());
    EXPECT_FALSE(SIPAddressRange(Parse("1.1.1.2"), Parse("1.1.1.1")).isValid());
    EXPECT_FALSE(SIPAddressRange(Parse("1.1.1.1"), Parse("::1")).isValid());
    EXPECT_FALSE(SIPAddressRange(Parse("fe80::1%2"), Parse("fe80::9%3")).isValid());
}

// ToString gives "UNDEFINED" for any value that is not a named member, including negative values.
TEST(SNetResTest, Names) {
    EXPECT_STREQ("TIMEOUT", SNetRes::ToString(SNetRes::TIMEOUT));
    EXPECT_STREQ("ADDRESS_ERROR", SNetRes::ToString(SNetRes::ADDRESS_ERROR));
    EXPECT_STREQ("UNDEFINED", SNetRes::ToString(static_cast<SNetRes::E>(7)));
    EXPECT_STREQ("UNDEFINED", SNetRes::ToString(static_cast<SNetRes::E>(-1)));
}
