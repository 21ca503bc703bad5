// Address text against the C library as oracle; the documented differences are the rewrites in
// NetAddressOracle.h.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/NetAddressOracle.h"
#include "vf/NetSDK/SIPAddress.h"
#include "vf/NetSDK/SNet.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;

namespace {

// The library oracle decides acceptance, and ASSERT stops at the first text the two sides disagree
// on. Addresses are compared only when both accept, using the network-order s_addr.
void ExpectSameIPv4(const std::string& text, bool strict) {
    in_addr ours = {}, theirs = {};
    const bool ok = SNet::inet_pton4(strict, text.c_str(), ours);
    const bool expected = VfTestSupport::LibraryPton4(text, strict, theirs);
    ASSERT_EQ(expected, ok) << (strict ? "strict " : "") << "'" << text << "'";
    if (ok) {
        EXPECT_EQ(theirs.s_addr, ours.s_addr) << "'" << text << "'";
    }
}

// As for IPv4, with all 16 bytes compared.
void ExpectSameIPv6(const std::string& text) {
    in6_addr ours = {}, theirs = {};
    const bool ok = SNet::inet_pton6(text.c_str(), ours);
    const bool expected = VfTestSupport::LibraryPton6(text, theirs);
    ASSERT_EQ(expected, ok) << "'" << text << "'";
    if (ok) {
        EXPECT_EQ(0, std::memcmp(theirs.s6_addr, ours.s6_addr, 16)) << "'" << text << "'";
    }
}

// inet_ntop6 returns 45 for every address, whatever the printed length, so the string must be read
// up to its terminator. The buffer is zeroed first.
std::string Ntop6(const in6_addr& a) {
    char buffer[SNet::kIPv6TextSize] = {};
    EXPECT_EQ(45u, SNet::inet_ntop6(a, buffer));
    return buffer;
}

}  // namespace

// Covers inet_aton-style forms with fewer than four parts, hex and octal parts, per-part and
// whole-value overflow, signs, empty parts and trailing text. Each text is checked in both strict
// and non-strict modes.
TEST(AddressTextTest, IPv4TablesAgreeWithLibrary) {
    const char* const texts[] = {"192.168.1.10",
                                 "0.0.0.0",
                                 "255.255.255.255",
                                 "256.1.1.1",
                                 "1.2.3",
                                 "1.2",
                                 "1",
                                 "4294967295",
                                 "4294967296",
                                 "0x7f.1",
                                 "0x7f.0.0.1",
                                 "010.0.0.1",
                                 "192.168.001.010",
                                 "09.1.1.1",
                                 "08.1.1.1",
                                 "019.1.1.1",
                                 "0999.1.1.1",
                                 "0x.1",
                                 "0x",
                                 "0xg",
                                 "0X1F.2",
                                 "1.2.3.4 and more",
                                 "1.2.3.4\tx",
                                 " 1.2.3.4",
                                 "1.2.3.4.",
                                 ".1.2.3",
                                 "1..2.3",
                                 "1.2.3.4.5",
                                 "",
                                 "1.2.3.65535",
                                 "1.2.3.65536",
                                 "1.16777215",
                                 "1.16777216",
                                 "1.2.3.-4",
                                 "1.2.3.4x",
                                 "00000000000000000001.0.0.0",
                                 "99999999999999999999999",
                                 "0x00000000ff.1.1.1",
                                 "1.2.3.04",
                                 "1.2.3.0",
                                 "1 .2.3.4"};
    for (const char* t : texts) {
        ExpectSameIPv4(t, true);
        ExpectSameIPv4(t, false);
    }
}

// Builds 1 to 5 dot-joined parts from numbers, then appends one of eight tails. Three of the tails
// are empty, so 3 in 8 texts end cleanly. The fixed seed 7 makes every run use the same 20000
// texts.
TEST(AddressTextTest, GeneratedIPv4AgreesWithLibrary) {
    const char* const numbers[] = {
        "0",        "1",        "9",          "09",         "099",  "08",    "07",         "010",   "0377",
        "0400",     "255",      "256",        "0x",         "0xff", "0X100", "0xffffffff", "65535", "65536",
        "16777215", "16777216", "4294967295", "4294967296", "00",   "1a",    "",           "0x1g"};
    const char* const tails[] = {"", "", "", " x", ".", "\n", "%1", ":"};
    std::mt19937 rng(7);
    const size_t n = sizeof numbers / sizeof numbers[0];
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const int parts = 1 + static_cast<int>(rng() % 5);
        for (int p = 0; p < parts; ++p) text += (p ? "." : "") + std::string(numbers[rng() % n]);
        text += tails[rng() % (sizeof tails / sizeof tails[0])];
        ExpectSameIPv4(text, true);
        ExpectSameIPv4(text, false);
    }
}

// Covers "::" placement, too many or too few groups, groups over four digits, IPv4 tails in legal
// and illegal positions, brackets, '%' scopes, and surrounding spaces.
TEST(AddressTextTest, IPv6TablesAgreeWithLibrary) {
    const char* const texts[] = {"::",
                                 "::1",
                                 "1::",
                                 "1:2:3:4:5:6:7:8",
                                 "1:2:3:4:5:6:7::",
                                 "::2:3:4:5:6:7:8",
                                 "1:2:3:4:5:6:7:8::",
                                 "1::2::3",
                                 ":::",
                                 ":1::",
                                 "1:",
                                 "1::2:",
                                 "00001::",
                                 "1:fffff::",
                                 "2001:DB8::1",
                                 "::ffff:192.168.0.1",
                                 "::192.168.0.1",
                                 "1:2:3:4:5:6:1.2.3.4",
                                 "1:2:3:4:5:6::1.2.3.4",
                                 "::1.2.3",
                                 "::1.2.3.4.5",
                                 "::01.2.3.4",
                                 "::09.2.3.4",
                                 "::1.2.3.4:5",
                                 "1.2.3.4::",
                                 "1.2.3.4",
                                 "[::1]",
                                 "::1%3",
                                 "fe80::1 ",
                                 " ::1",
                                 "",
                                 "g::",
                                 "12345::",
                                 "0:0:0:0:0:0:0:0:0",
                                 "1:2:3:4:5:6:7:8:9",
                                 "::ffff:0x1.2.3.4",
                                 "::256.0.0.1"};
    for (const char* t : texts) ExpectSameIPv6(t);
}

// Joins 1 to 10 pieces with ':'. The two empty pieces produce "::" runs, and "0:" adds extra
// colons. One text in eight also gets a leading colon. The seed 11 is fixed.
TEST(AddressTextTest, GeneratedIPv6AgreesWithLibrary) {
    const char* const pieces[] = {
        "0",   "1",     "ffff", "FFFF",    "10000",    "00001",           "0000ffff",
        "abc", "",      "",     "1.2.3.4", "09.1.1.1", "255.255.255.255", "1.2.3",
        "g",   "12345", "0:"};
    std::mt19937 rng(11);
    const size_t n = sizeof pieces / sizeof pieces[0];
    for (int round = 0; round < 40000; ++round) {
        std::string text;
        const int groups = 1 + static_cast<int>(rng() % 10);
        for (int g = 0; g < groups; ++g) text += (g ? ":" : "") + std::string(pieces[rng() % n]);
        if (rng() % 8 == 0) text = ":" + text;
        ExpectSameIPv6(text);
    }
}

// After an IPv4 tail, white space ends the text and the rest is ignored. Any other character after
// the tail, or a space after a hex group, rejects the text.
TEST(AddressTextTest, IPv4TailEndsAtWhiteSpace) {
    in6_addr a = {};
    ASSERT_TRUE(SNet::inet_pton6("::ffff:1.2.3.4 trailing", a));
    EXPECT_EQ("::ffff:1.2.3.4", Ntop6(a));
    EXPECT_FALSE(SNet::inet_pton6("::ffff:1.2.3.4x", a));
    EXPECT_FALSE(SNet::inet_pton6("::1 ", a));  // only an IPv4 tail may be followed by white space
}

// The wchar_t overloads must accept exactly what the narrow ones accept, in both modes, and give
// the same value.
TEST(AddressTextTest, WideParsersReadLikeNarrowOnes) {
    const wchar_t* const wide[] = {L"010.0.0.1", L"0x7f.1",    L"1.2.3.4 x",
                                   L"1.2.3",     L"256.0.0.1", L"09.0.0.1"};
    const char* const narrow[] = {"010.0.0.1", "0x7f.1", "1.2.3.4 x", "1.2.3", "256.0.0.1", "09.0.0.1"};
    for (size_t i = 0; i < sizeof wide / sizeof wide[0]; ++i) {
        for (bool strict : {false, true}) {
            in_addr w = {}, n = {};
            const bool okW = SNet::inet_pton4(strict, wide[i], w);
            ASSERT_EQ(SNet::inet_pton4(strict, narrow[i], n), okW) << narrow[i];
            if (okW) {
                EXPECT_EQ(n.s_addr, w.s_addr);
            }
        }
    }
    in6_addr w6 = {}, n6 = {};
    ASSERT_TRUE(SNet::inet_pton6(L"fe80::1:2.3.4.5", w6));
    ASSERT_TRUE(SNet::inet_pton6("fe80::1:2.3.4.5", n6));
    EXPECT_EQ(0, std::memcmp(w6.s6_addr, n6.s6_addr, 16));
    // U+0661 is an Arabic-Indic digit, which is not accepted as a digit.
    EXPECT_FALSE(SNet::inet_pton6(L"fe80::\u0661", w6));  // a non-ASCII digit is no digit
}

// Bit g of pattern makes group g nonzero. The 256 patterns cover every arrangement of zero groups,
// and that arrangement decides where "::" goes. Variant 0 uses 1 and variant 1 uses 0xffff in each
// nonzero group. Other variants use random nonzero values, and variant 2 sets group 5 to 0xffff
// when that group is nonzero.
TEST(AddressTextTest, IPv6OutputAgreesWithLibraryForEveryZeroPattern) {
    std::mt19937 rng(3);
    for (unsigned pattern = 0; pattern < 256; ++pattern) {
        for (int variant = 0; variant < 8; ++variant) {
            in6_addr a = {};
            for (int g = 0; g < 8; ++g) {
                if ((pattern >> g & 1) == 0) continue;
                unsigned v =
                    variant == 0 ? 1 : (variant == 1 ? 0xffff : 1 + static_cast<unsigned>(rng() % 0xffff));
                if (variant == 2 && g == 5) v = 0xffff;  // the mapped form
                a.s6_addr[2 * g] = static_cast<uint8_t>(v >> 8);
                a.s6_addr[2 * g + 1] = static_cast<uint8_t>(v);
            }
            char theirs[INET6_ADDRSTRLEN] = {};
            ASSERT_NE(nullptr, inet_ntop(AF_INET6, &a, theirs, sizeof theirs));
            const std::string ours = Ntop6(a);
            // Besides matching inet_ntop, the printed text must parse back to the same 16 bytes.
            ASSERT_EQ(std::string(theirs), ours);
            in6_addr back = {};
            ASSERT_TRUE(SNet::inet_pton6(ours.c_str(), back)) << ours;
            ASSERT_EQ(0, std::memcmp(a.s6_addr, back.s6_addr, 16)) << ours;
        }
    }
}

TEST(AddressTextTest, OutputExamples) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"0:0:0:0:0:0:0:1", "::1"},
                 {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
                 {"1:0:0:2:0:0:3:4", "1::2:0:0:3:4"},
                 {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
                 {"2001:DB8::1", "2001:db8::1"},
                 {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
                 {"::", "::"},
                 {"1::", "1::"},
                 {"0:0:0:0:0:0:102:304", "::1.2.3.4"},
                 {"0:0:0:0:0:fffe:102:304", "::fffe:102:304"},
                 {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}};
    for (const auto& c : cases) {
        in6_addr a = {};
        ASSERT_TRUE(SNet::inet_pton6(c.in, a)) << c.in;
        EXPECT_EQ(c.out, Ntop6(a)) << c.in;
    }
    in_addr v4 = {};
    // htonl stores 0xFFFEFD00 in network order, so it prints as 255.254.253.0. inet_ntop4 still
    // returns 15 for this 13-character text.
    v4.s_addr = htonl(0xFFFEFD00u);
    char buffer[SNet::kIPv4TextSize] = {};
    EXPECT_EQ(15u, SNet::inet_ntop4(v4, buffer));
    EXPECT_STREQ("255.254.253.0", buffer);
}

TEST(AddressTextTest, PrintedAddressesReadBackWithTheirScope) {
    std::mt19937_64 rng(5);
    for (int round = 0; round < 5000; ++round) {
        // Shifting low right by a random amount varies its size. high is 0 in two rounds of every
        // three, which puts many addresses in the range that prints as compatible, mapped or "::".
        // The scope is random and nonzero in three rounds of four.
        const unsigned long long low = rng() >> (rng() % 64), high = round % 3 ? 0 : rng();
        const unsigned int scope = round % 4 ? static_cast<unsigned int>(rng()) : 0;
        const SIPAddress a(low, high, scope);
        SIPAddress back(SNet::IPv4);
        // Whatever toString prints, as an interface name or a number, must parse back to an equal
        // address, scope included.
        ASSERT_TRUE(SIPAddress::FromString(a.toString(true), back)) << a.toString(true).c_str();
        ASSERT_EQ(a, back) << a.toString(true).c_str();
        const SIPAddress v4(static_cast<unsigned int>(rng()));
        ASSERT_TRUE(SIPAddress::FromString(v4.toString(), back));
        ASSERT_EQ(v4, back);
    }
}
