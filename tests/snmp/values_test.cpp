// OIDs, values, variable-binding lists and PDUs, and the translations to and from the library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vf/NetSDK/SIPAddress.h"
#include "vf/NetSDK/SNetInterface.h"
#include "vf/SNMPSDK2/Inner/SSNMPInner.h"
#include "vf/SNMPSDK2/SSNMP.h"
#include "vf/SNMPSDK2/SSNMPPDU.h"
#include "vf/SNMPSDK2/SSNMPSession.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::SNMPSDK2;
using NetSDK::SIPAddress;

namespace {

// Parses dotted text into an OID; a bad text records a non-fatal failure that names it and still
// returns the OID, so the test goes on.
SSNMPOid Oid(const char* text) {
    SSNMPOid oid;
    EXPECT_TRUE(SSNMPOid::FromString(text, oid)) << text;
    return oid;
}

// Builds count arcs numbered first, first+1 and so on; for example, Arcs(3, 5) gives 5.6.7. This
// keeps long OIDs short to write in the tests.
SSNMPOid Arcs(uint32_t count, uint32_t first) {
    SSNMPOid oid(count);
    for (uint32_t i = 0; i < count; ++i) oid[i] = first + i;
    return oid;
}

// The sub-range constructor clamps. A start at the end gives an empty OID, and a length past the
// end stops at the last arc: five arcs from index 1 with length 10 give 2.3.4.5. A length of 0
// gives nothing.
TEST(SNMPOid, SubRangesAndConcatenation) {
    const SSNMPOid three = Oid("1.2.3");
    EXPECT_EQ(0u, SSNMPOid(three, 3).length());
    const SSNMPOid five = Oid("1.2.3.4.5");
    EXPECT_EQ("2.3.4.5", std::string(SSNMPOid(five, 1, 10).toString().c_str()));
    EXPECT_EQ("3.4", std::string(SSNMPOid(five, 2, 2).toString().c_str()));
    EXPECT_EQ(0u, SSNMPOid(five, 1, 0).length());

    // Two runs of 100 arcs joined give the arcs 1 to 200, so index 199 holds 200. The joined OID
    // must both start with the first run and end with the second.
    const SSNMPOid hundred = Arcs(100, 1);
    SSNMPOid sum = hundred + Arcs(100, 101);
    ASSERT_EQ(200u, sum.length());
    EXPECT_EQ(200u, sum[199]);
    EXPECT_TRUE(sum.startsWith(hundred));
    EXPECT_TRUE(sum.endsWith(Arcs(100, 101)));
    const SSNMPOid copy(sum);
    EXPECT_EQ(sum, copy);
    // The source and the target are the same object here. The result must equal the same range of
    // 50 arcs cut from the unchanged copy.
    sum = SSNMPOid(sum, 150);  // a part of itself
    EXPECT_EQ(SSNMPOid(copy, 150), sum);
    sum.reset();
    EXPECT_EQ(0u, sum.length());
    // Rebuilding from raw() and a count of 128 must give an OID equal to the one read.
    const SSNMPOid inlineOnly = Arcs(128, 7);
    EXPECT_EQ(inlineOnly, SSNMPOid(inlineOnly.raw(), 128));
}

// Order goes arc by arc, and a prefix comes before its extensions: ...43 sorts before
// ...43.5.1.1.17, which sorts before ...44. The empty OID is a prefix of every OID.
TEST(SNMPOid, OrderTextAndParsing) {
    const SSNMPOid root = Oid("1.3.6.1.2.1.43");
    const SSNMPOid serial = Oid("1.3.6.1.2.1.43.5.1.1.17");
    const SSNMPOid next = Oid("1.3.6.1.2.1.44");
    EXPECT_LT(root, serial);
    EXPECT_LT(serial, next);
    EXPECT_TRUE(serial.startsWith(root));
    EXPECT_FALSE(root < root);
    EXPECT_TRUE(root <= root && root >= root);
    EXPECT_TRUE(serial.startsWith(SSNMPOid()));
    EXPECT_EQ(g_printer_oid, root);

    // The largest 32-bit arc prints in full.
    const uint32_t big[] = {1, 4294967295u};
    EXPECT_EQ("1.4294967295", std::string(SSNMPOid(big, 2).toString().c_str()));
    // Arcs given as unsigned long are cut to 32 bits. 0x100000005 keeps only its low part, 5, so
    // the text reads 1.5.
    const unsigned long wide[] = {1, 0x100000005ul};
    EXPECT_EQ("1.5", std::string(SSNMPOid(wide, 2).toString().c_str()));
    EXPECT_EQ("", std::string(SSNMPOid().toString().c_str()));

    // A text that is not dotted numbers fails to parse, and out still equals root afterwards, so a
    // failed parse leaves the target untouched.
    SSNMPOid out = root;
    EXPECT_FALSE(SSNMPOid::FromString("sysDescr.0", out));
    EXPECT_EQ(root, out);
}

// Display text depends on the type. A Counter64 of 2^32+5 shows its high and low 32-bit halves as
// "1:5". The IPv4 value 0xC0A80001 shows its most significant byte first. A default value shows as
// empty.
TEST(SNMPValue, TextsAndConversions) {
    EXPECT_EQ("1:5", std::string(SSNMPValue::FromCounter64((1ull << 32) + 5).toDisplayString().c_str()));
    EXPECT_EQ("192.168.0.1", std::string(SSNMPValue::FromIPv4Address(0xC0A80001u).toDisplayString().c_str()));
    EXPECT_EQ("-1", std::string(SSNMPValue::FromInt32(-1).toDisplayString().c_str()));
    EXPECT_EQ("", std::string(SSNMPValue().toDisplayString().c_str()));
    const char bytes[] = {'A', 'B', 0, 'C'};
    // toString of an octet string stops at the first zero byte, so the bytes A, B, 0, C read "AB".
    EXPECT_EQ("AB", std::string(SSNMPValue::FromOctetString(bytes, 4).toString().c_str()));
    EXPECT_EQ("1.3.6", std::string(SSNMPValue::FromOid(Oid("1.3.6")).toDisplayString().c_str()));

    // Int32 -1 widens with its sign kept, and UInt32 max stays 0xFFFFFFFF. Counter64 2^32+5
    // narrows to its low part, 5. The octet string "7" is not parsed as a number and gives 0. A
    // non-OID value gives an empty OID.
    EXPECT_EQ(-1, SSNMPValue::FromInt32(-1).toInt64());
    EXPECT_EQ(0xFFFFFFFFull, SSNMPValue::FromUInt32(0xFFFFFFFFu).toUInt64());
    EXPECT_EQ(5u, SSNMPValue::FromCounter64((1ull << 32) + 5).toUInt32());
    EXPECT_EQ(0u, SSNMPValue::FromOctetString("7").toUInt32());
    EXPECT_EQ(Oid("1.3.6.1"), SSNMPValue::FromOid(Oid("1.3.6.1")).toOid());
    EXPECT_EQ(0u, SSNMPValue::FromInt32(3).toOid().length());
    // An IPv6 address given to FromIPv4Address leaves a value that reads as 0.
    SIPAddress v6(NetSDK::SNet::IPv6);
    EXPECT_EQ(0u, SSNMPValue::FromIPv4Address(v6).toUInt32());
    EXPECT_STREQ("TypeNoSuchInstance", SSNMPValue::TypeToString(SSNMPValue::TypeNoSuchInstance));
    // Type 14 has no name and falls back to "Undefined". End-of-MIB-view counts as an exception,
    // and a Null value is not valid.
    EXPECT_STREQ("Undefined", SSNMPValue::TypeToString(static_cast<SSNMPValue::Type>(14)));
    EXPECT_TRUE(SSNMPValue::CreateEndOfMIBView().isException());
    EXPECT_FALSE(SSNMPValue::CreateNull().isValid());
}

// setOctetStringNoOwn keeps pointing at the caller's buffer, so writing buffer[0] shows through
// borrowed. Copying takes its own bytes. Self-assignment must keep them intact.
TEST(SNMPValue, OwnershipEqualityAndOrder) {
    char buffer[] = "borrowed";
    SSNMPValue borrowed;
    borrowed.setOctetStringNoOwn(buffer, 8);
    SSNMPValue copy(borrowed);
    buffer[0] = 'X';
    EXPECT_EQ("borrowed", std::string(copy.toString().c_str()));  // the copy owns its bytes
    EXPECT_EQ("Xorrowed", std::string(borrowed.toString().c_str()));
    copy = copy;
    EXPECT_EQ("borrowed", std::string(copy.toString().c_str()));

    // Equality needs the same type as well as the same number, so UInt32 1 and Counter32 1 differ.
    // Order compares the type first, then the value: unsigned values compare as unsigned (1 <
    // 0x80000000), and a string that is a prefix of another comes first.
    EXPECT_EQ(SSNMPValue::CreateNoSuchObject(), SSNMPValue::CreateNoSuchObject());
    EXPECT_NE(SSNMPValue::FromUInt32(1), SSNMPValue::FromCounter32(1));
    EXPECT_EQ(SSNMPValue::FromOctetString("ab"), SSNMPValue::FromOctetString("ab"));
    EXPECT_NE(SSNMPValue::FromOctetString("ab"), SSNMPValue::FromOctetString("abc"));
    EXPECT_LT(SSNMPValue::FromInt32(-2), SSNMPValue::FromInt32(1));
    EXPECT_LT(SSNMPValue::FromUInt32(1), SSNMPValue::FromUInt32(0x80000000u));
    EXPECT_LT(SSNMPValue::FromOctetString("ab"), SSNMPValue::FromOctetString("abc"));
    EXPECT_LT(SSNMPValue::FromInt32(100), SSNMPValue::FromUInt32(0));  // by type first
    EXPECT_FALSE(SSNMPValue::CreateNull() < SSNMPValue::CreateNull());
}

// A repeated OID is kept as a binding of its own, so the list holds seven entries in the order
// they were put.
TEST(SNMPVarBindList, ReadsBackWhatWasPut) {
    SSNMPVarBindList list;
    const SSNMPOid a = Oid("1.3.6.1.2.1.1.5.0"), b = Oid("1.3.6.1.2.1.1.1.0");
    const unsigned char raw[] = {0, 1, 2, 0xFF};
    list.push_back(a, SSNMPValue::FromOctetString(raw, 4));
    list.push_back(b, SSNMPValue::FromCounter64((7ull << 32) | 9));
    list.push_back(a, SSNMPValue::FromInt32(-5));  // repeated OID
    list.push_back(Oid("1.3.6.1.4.1"), SSNMPValue::FromIPv4Address(0x0A000001u));
    list.push_back(Oid("1.3.6.1.4.2"), SSNMPValue::FromOid(Oid("1.3.6.1.99")));
    list.push_back(Oid("1.3.6.1.4.3"), SSNMPValue::FromTimeTicks(123));
    list.push_back(Oid("1.3.6.1.4.4"), SSNMPValue::CreateNoSuchInstance());
    ASSERT_EQ(7u, list.size());

    std::vector<SSNMPVarBindList::value_type> all = list.toVector();
    ASSERT_EQ(7u, all.size());
    EXPECT_EQ(SSNMPValue::FromOctetString(raw, 4), all[0].second);
    EXPECT_EQ(SSNMPValue::FromCounter64((7ull << 32) | 9), all[1].second);
    EXPECT_EQ(SSNMPValue::FromInt32(-5), all[2].second);
    EXPECT_EQ(SSNMPValue::FromIPv4Address(0x0A000001u), all[3].second);
    EXPECT_EQ(Oid("1.3.6.1.99"), all[4].second.toOid());
    EXPECT_EQ(SSNMPValue::FromTimeTicks(123), all[5].second);
    EXPECT_EQ(SSNMPValue::TypeNoSuchInstance, all[6].second.getType());

    // toMap keys by OID, so the two bindings on a collapse into one and leave six entries.
    const std::map<SSNMPOid, SSNMPValue> map = list.toMap();
    EXPECT_EQ(6u, map.size());
    EXPECT_EQ(SSNMPValue::FromOctetString(raw, 4), map.at(a));  // the first binding stays

    // The iterator writes through to the list. setValue replaces the value in place, and set
    // replaces both the OID and the value of that entry.
    SSNMPVarBindList::iterator it = list.begin();
    EXPECT_EQ(SSNMPValue::TypeOctetString, it->second.getType());
    it.setValue(SSNMPValue::FromOctetString("text"));
    EXPECT_EQ("text", std::string(it->second.toString().c_str()));
    EXPECT_EQ("\"text\"", std::string(it.toDisplayString().c_str()));  // the library's own text
    it.set(std::make_pair(Oid("1.2"), SSNMPValue::FromUInt32(4)));
    EXPECT_EQ(Oid("1.2"), it->first);

    // The copy is independent. Appending all but its first entry gives six, and clearing list
    // afterwards leaves the copy at seven.
    SSNMPVarBindList copy(list);
    SSNMPVarBindList other;
    other.append(++copy.begin(), copy.end());
    EXPECT_EQ(6u, other.size());
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(7u, copy.size());
}

// A new PDU has a non-zero request id that differs from that of another new PDU. Its error status,
// error index, non-repeaters and max-repetitions all start at zero.
TEST(SNMPPDU, FreshPDUAndCopies) {
    SSNMPPDU pdu(SSNMPPDU::GETNEXT);
    ASSERT_TRUE(pdu.valid());
    EXPECT_EQ(SSNMPPDU::GETNEXT, pdu.getType());
    EXPECT_NE(0u, pdu.getRequestId());
    EXPECT_EQ(SSNMPPDU::noError, pdu.getErrorStatus());
    EXPECT_EQ(0u, pdu.getErrorIndex());
    EXPECT_EQ(0u, pdu.getNonRepeaters());
    EXPECT_EQ(0u, pdu.getMaxRepetitions());
    EXPECT_NE(SSNMPPDU(SSNMPPDU::GET).getRequestId(), pdu.getRequestId());

    // getValue on an OID that is not in the list returns a Null value rather than failing.
    pdu.addOid(Oid("1.3.6.1.2.1.1.5"), SSNMPValue());
    pdu.addOid(Oid("1.3.6.1.2.1.1.6"), SSNMPValue::FromOctetString("x"));
    EXPECT_EQ(2u, pdu.getVarBindList().size());
    EXPECT_EQ(SSNMPValue::FromOctetString("x"), pdu.getValue(Oid("1.3.6.1.2.1.1.6")));
    EXPECT_EQ(SSNMPValue::TypeNull, pdu.getValue(Oid("1.3.6.1.2.1.1.7")).getType());

    // borrowed wraps the same underlying PDU as pdu. Resetting both afterwards must leave copy
    // with its two bindings.
    SSNMPPDU borrowed(pdu.raw());
    SSNMPPDU copy(borrowed);  // owned, outlives the borrowed wrapper and the original
    borrowed.reset();
    pdu.reset();
    EXPECT_FALSE(pdu.valid());
    EXPECT_EQ(2u, copy.getVarBindList().size());
    NetSDK::SEndpoint sender(0, NetSDK::SNet::IPv4);
    // A PDU built here and never received has no remote endpoint to report.
    EXPECT_FALSE(copy.getRemoteEndpoint(sender));

    SSNMPVarBindList list;
    list.push_back(Oid("1.2.3"), SSNMPValue::FromInt32(1));
    // setVarBindList replaces the bindings instead of adding to them, so two become one.
    copy.setVarBindList(list);
    EXPECT_EQ(1u, copy.getVarBindList().size());
    copy = SSNMPPDU();
    EXPECT_FALSE(copy.valid());
    // Type 9, outside the enum, yields a PDU whose type reads as 0.
    EXPECT_EQ(0, static_cast<int>(SSNMPPDU(static_cast<SSNMPPDU::Type>(9)).getType()));

    SSNMPPDU bulk(SSNMPPDU::GETBULK);
    bulk.setNonRepeaters(1);
    bulk.setMaxRepetitions(10);
    EXPECT_EQ(1u, bulk.getNonRepeaters());
    EXPECT_EQ(10u, bulk.getMaxRepetitions());
    SSNMPPDU out;
    EXPECT_FALSE(bulk.fix(SSNMPPDU::GET, out));  // not a response with an error
    // The PDU passed as its own output is refused as well.
    EXPECT_FALSE(bulk.fix(SSNMPPDU::GET, bulk));
}

// Each library return code is paired with the result it should map to. Several codes share
// BAD_PDU, PROTOCOL_ERROR or SECURITY_ERROR, and the others, including the positive 1, fall back
// to UNKNOWN. The code is streamed into each expectation so that a failure names its row.
TEST(SNMPTranslations, LibraryCodes) {
    struct Case {
        int code;
        SSNMPRes::E res;
    };
    const Case cases[] = {{0, SSNMPRes::SUCCESS},         {-24, SSNMPRes::TIMEOUT},       {-3, SSNMPRes::ADDRESS_ERROR},
                          {-5, SSNMPRes::BAD_PDU},         {-60, SSNMPRes::BAD_PDU},       {-12, SSNMPRes::IO_ERROR},
                          {-29, SSNMPRes::PROTOCOL_ERROR}, {-47, SSNMPRes::PROTOCOL_ERROR}, {-36, SSNMPRes::SECURITY_ERROR},
                          {-33, SSNMPRes::SECURITY_ERROR}, {-39, SSNMPRes::SECURITY_ERROR}, {-41, SSNMPRes::SECURITY_ERROR},
                          {-50, SSNMPRes::SECURITY_ERROR}, {-63, SSNMPRes::SECURITY_ERROR}, {-38, SSNMPRes::UNKNOWN},
                          {-1, SSNMPRes::UNKNOWN},         {-65, SSNMPRes::UNKNOWN},       {1, SSNMPRes::UNKNOWN}};
    for (const Case& c : cases) EXPECT_EQ(c.res, Inner::TranslateSNMPError(c.code)) << c.code;

    // -1 gives noError rather than an error, and 19, one past inconsistentName, gives
    // unknownStatus.
    EXPECT_EQ(SSNMPPDU::noError, Inner::TranslatePDUErrorStatus(-1));
    EXPECT_EQ(SSNMPPDU::tooBig, Inner::TranslatePDUErrorStatus(1));
    EXPECT_EQ(SSNMPPDU::inconsistentName, Inner::TranslatePDUErrorStatus(18));
    EXPECT_EQ(SSNMPPDU::unknownStatus, Inner::TranslatePDUErrorStatus(19));
    EXPECT_EQ(0, static_cast<int>(Inner::TranslatePDUType(0xA8)));  // a report
    EXPECT_EQ(SSNMPPDU::RESPONSE, Inner::TranslatePDUType(0xA2));
    // Value type 20, which has no name, still gets a tag. Security level 3 gives 0, and result 9
    // has no text, so it reads "UNDEFINED".
    EXPECT_EQ(0x05, Inner::TranslateValueType(static_cast<SSNMPValue::Type>(20)));
    EXPECT_EQ(0x46, Inner::TranslateValueType(SSNMPValue::TypeCounter64));
    EXPECT_EQ(2, Inner::TranslateSecurityLevel(SSNMPv3USM::authNoPriv));
    EXPECT_EQ(0, Inner::TranslateSecurityLevel(static_cast<SSNMPv3USM::SecurityLevel>(3)));
    EXPECT_STREQ("SECURITY_ERROR", SSNMPRes::ToString(SSNMPRes::SECURITY_ERROR));
    EXPECT_STREQ("UNDEFINED", SSNMPRes::ToString(static_cast<SSNMPRes::E>(9)));
}

TEST(SNMPTranslations, GlobalIPv6AddressOfAnInterface) {
    std::vector<NetSDK::SNetInterface> list;
    SIPAddress out(NetSDK::SNet::IPv4);
    // An empty interface list finds nothing and returns false.
    EXPECT_FALSE(Inner::GetGlobalIPv6Address(list, 3, out));
    SIPAddress linkLocal(NetSDK::SNet::IPv6), other(NetSDK::SNet::IPv6), global(NetSDK::SNet::IPv6);
    ASSERT_TRUE(SIPAddress::FromString("fe80::1%3", linkLocal));
    ASSERT_TRUE(SIPAddress::FromString("2001:db8:1::1", other));
    ASSERT_TRUE(SIPAddress::FromString("2001:db8:2::1", global));
    const SIPAddress mask(NetSDK::SNet::IPv6);
    // Only an interface with index 3 and a global address qualifies. The IPv4 entry and the
    // earlier link-local fe80::1%3 are passed over, and 2001:db8:1::1 sits on index 4, so out
    // becomes 2001:db8:2::1.
    list.emplace_back(SIPAddress(0x0A000001u), SIPAddress(0xFFFFFF00u), 0);
    list.emplace_back(linkLocal, mask, 3);
    list.emplace_back(other, mask, 4);
    list.emplace_back(global, mask, 3);
    ASSERT_TRUE(Inner::GetGlobalIPv6Address(list, 3, out));
    EXPECT_EQ(global, out);
    // No interface has index 5, so the search returns false.
    EXPECT_FALSE(Inner::GetGlobalIPv6Address(list, 5, out));
}

}  // namespace
