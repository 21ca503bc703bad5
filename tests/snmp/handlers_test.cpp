// The query handlers and the texts the discovery keeps of values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MuxScript.h"
#include "vf/SNMPSDK2/SSNMP.h"
#include "vf/SNMPSDK2/SSNMPHandlers.h"

using namespace SnmpTest;

namespace {

// Ordered OID and value pairs that Response turns into the bindings of a scripted answer.
typedef std::vector<std::pair<SSNMPOid, SSNMPValue>> Bindings;

// Parses one dotted OID text through Oids and keeps its only element, for example
// O("1.3.6.1.2.1.43").
SSNMPOid O(const char* text) { return Oids({text})[0]; }

// Takes the length from the std::string rather than from a terminator, so embedded NUL bytes such
// as those in "ab\0cd" reach the value.
SSNMPValue Bytes(const std::string& bytes) {
    return SSNMPValue::FromOctetString(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(ValueTexts, RefinedAndMACAddressTexts) {
    const std::string deviceId = "MFG:Velmora;MDL:M100;";
    struct Case {
        const char* what;
        SSNMPValue value;
        const char* refined;
        const char* mac;
    };
    // A null refined entry means only the MAC text is checked. Only the six-byte values give a MAC
    // text, as upper-case hex pairs separated by spaces; five or eight bytes give none. The
    // leading bytes 80 2A before the device ID are dropped from the refined text, but 00 2A are
    // not. The bit string's refined text ends at its first NUL and leaves "\x02".
    const Case cases[] = {
        {"all FF", Bytes("\xFF\xFF\xFF"), "", ""},
        {"null", SSNMPValue::CreateNull(), "", ""},
        {"integer", SSNMPValue::FromInt32(65), "", ""},
        {"one letter", Bytes("A"), "A", ""},
        {"embedded NUL", Bytes(std::string("ab\0cd", 5)), "ab", ""},
        {"quoted name", Bytes(" \"Printer One\" "), "Printer One", ""},
        {"tab and quote inside", Bytes("\"a\tb\"c\""), "a\tb\"c", ""},
        {"length field 00 2A", Bytes(std::string("\x00\x2A", 2) + deviceId), "", ""},
        {"length field 80 2A", Bytes(std::string("\x80\x2A", 2) + deviceId), deviceId.c_str(), ""},
        {"two bytes not UTF-8", Bytes("\x80\x2A"), "", ""},
        {"third byte NUL", Bytes(std::string("\x80\x2A\0x", 4)), "", ""},
        {"empty", Bytes(""), "", ""},
        {"MAC", Bytes(std::string("\x00\x15\x99\xAB\x0C\x3F", 6)), "", "00 15 99 AB 0C 3F"},
        {"MAC letters", Bytes("\x0A\x0B\x0C\x0D\x0E\x0F"), nullptr, "0A 0B 0C 0D 0E 0F"},
        {"five bytes", Bytes("\x01\x02\x03\x04\x05"), "\x01\x02\x03\x04\x05", ""},  // control characters stay
        {"eight bytes", Bytes("\x01\x02\x03\x04\x05\x06\x07\x08"), nullptr, ""},
        {"bit string MAC", SSNMPValue::FromBitString("\x02\x00\x00\x00\x60\x02", 6), "\x02", "02 00 00 00 60 02"},
    };
    for (const Case& c : cases) {
        if (c.refined != nullptr) {
            // Going through c_str() compares only the returned text up to its first NUL.
            EXPECT_EQ(c.refined, std::string(ToRefinedString(c.value).c_str())) << c.what;
        }
        EXPECT_EQ(c.mac, std::string(ToMACAddressString(c.value).c_str())) << c.what;
    }
}

TEST(PrinterCheck, AnswersUnderThePrinterMibOnly) {
    struct Case {
        const char* what;
        Bindings bindings;
        bool error;
        bool printer;
    };
    // Only a binding whose OID lies under 1.3.6.1.2.1.43 marks a printer. An OID from the next
    // subtree, an endOfMibView at the root, or an error reply leave isPrinter false.
    const Case cases[] = {
        {"printer MIB object", {{O("1.3.6.1.2.1.43.5.1.1.1.1"), SSNMPValue::FromInt32(1)}}, false, true},
        {"next subtree", {{O("1.3.6.1.2.1.44.1"), SSNMPValue::FromInt32(1)}}, false, false},
        {"end of view", {{O("1.3.6.1.2.1.43"), SSNMPValue::CreateEndOfMIBView()}}, false, false},
        {"error", {}, true, false},
    };
    for (const Case& c : cases) {
        SSNMPRequestMultiplexor mux;
        SSNMPPrinterCheckHandler check;
        check.addRequest(mux);
        std::vector<SSNMPPDU> out, next;
        mux.startRequests(out);
        ASSERT_EQ(1u, out.size());
        // The check asks exactly one OID, the printer MIB root, in a single PDU.
        EXPECT_EQ((std::vector<std::string>{"1.3.6.1.2.1.43"}), Names(out[0]));
        // The error case answers with no bindings, noSuchName and error index 1, which names that
        // single OID.
        mux.processResponse(c.error ? Response(out[0].getRequestId(), {}, SSNMPPDU::noSuchName, 1)
                                    : Response(out[0].getRequestId(), c.bindings),
                            next);
        EXPECT_EQ(c.printer, check.isPrinter()) << c.what;
    }
    // An empty slice is no answer either.
    SSNMPRequestMultiplexor mux;
    SSNMPPrinterCheckHandler check;
    SSNMPVarBindList none;
    // Calling onData directly with begin()==end() gives the handler no binding to inspect.
    check.onData(mux, none.begin(), none.end());
    EXPECT_FALSE(check.isPrinter());
}

TEST(GetNextHandler, KeepsAnswersInsideTheirOidsAndAsksAgainAfterAnError) {
    SSNMPRequestMultiplexor mux;
    const SSNMPOid system[] = {g_sys_descr_oid, g_sys_name_oid, g_sys_location_oid};
    SSNMPSimpleGetNextHandler handler(system, 3);
    handler.addRequest(mux);
    std::vector<SSNMPPDU> out, next;
    mux.startRequests(out);
    ASSERT_EQ(1u, out.size());
    // The second binding, 1.3.6.1.2.1.1.7.0, is expected to be dropped because it falls outside
    // the OID asked in that position.
    mux.processResponse(Response(out[0].getRequestId(), {{O("1.3.6.1.2.1.1.1.0"), Bytes("descr")},
                                                         {O("1.3.6.1.2.1.1.7.0"), SSNMPValue::FromInt32(72)},
                                                         {O("1.3.6.1.2.1.1.6.0"), Bytes("room")}}),
                        next);
    ASSERT_EQ(2u, handler.getValues().size());
    EXPECT_EQ("descr", std::string(handler.getValues()[0].toString().c_str()));
    EXPECT_EQ("room", std::string(handler.getValues()[1].toString().c_str()));

    // An error naming the second OID: the others are asked again, their answers appended.
    SSNMPRequestMultiplexor again;
    SSNMPSimpleGetNextHandler second(system, 3);
    second.addRequest(again);
    again.startRequests(out);
    // The error index is one-based: 2 names the second OID of the PDU.
    again.processResponse(Response(out[0].getRequestId(), {}, SSNMPPDU::noSuchName, 2), next);
    ASSERT_EQ(1u, next.size());
    // The retry carries only the OIDs that the error did not name, in their original order.
    EXPECT_EQ((std::vector<std::string>{"1.3.6.1.2.1.1.1", "1.3.6.1.2.1.1.6"}), Names(next[0]));
    std::vector<SSNMPPDU> last;
    again.processResponse(Response(next[0].getRequestId(), {{O("1.3.6.1.2.1.1.1.0"), Bytes("d")},
                                                            {O("1.3.6.1.2.1.1.6.0"), SSNMPValue::CreateEndOfMIBView()}}),
                          last);
    ASSERT_EQ(2u, second.getValues().size());
    // An endOfMibView answer is still kept as a value, after the "d" answered for the first OID.
    EXPECT_EQ(SSNMPValue::TypeEndOfMIBView, second.getValues()[1].getType());
    EXPECT_TRUE(again.isFinished());
    // A count of zero yields a handler with no OIDs.
    SSNMPSimpleGetNextHandler none(system, 0);
    EXPECT_TRUE(none.getOids().empty());
}

// Rows of ifPhysAddress: the first 6-byte address, within five rows.
TEST(MACAddressHandler, FirstSixByteAddressWithinFiveRows) {
    struct Case {
        std::vector<std::string> addresses;  // row 1, 2, ...
        const char* expected;
        int exchanges;
    };
    // Case one: row 1 is empty and row 2 holds six bytes, so the search stops after 2 exchanges
    // and row 3 is never asked. Case two: five empty rows use up the limit, so row 8 is never
    // reached. Case three: a seven-byte row 1 is not a MAC, and the answer from outside the column
    // ends the walk at exchange 2.
    const Case cases[] = {
        {{"", std::string("\x02\x00\x00\x00\x60\x02", 6), std::string("\x02\x00\x00\x00\x60\x03", 6)},
         "02 00 00 00 60 02", 2},
        {{"", "", "", "", "", "", "", std::string("\x02\x00\x00\x00\x60\x08", 6)}, "", 5},
        {{"1234567"}, "", 2},
    };
    for (const Case& c : cases) {
        SSNMPRequestMultiplexor mux;
        SSNMPMACAddressHandler handler;
        handler.addRequest(mux);
        std::vector<SSNMPPDU> out;
        mux.startRequests(out);
        int exchanges = 0;
        // The scripted agent keeps answering as long as the multiplexor hands out a follow-up PDU.
        while (!out.empty()) {
            ASSERT_EQ(1u, out.size());
            ++exchanges;
            const SSNMPOid asked = out[0].getVarBindList().begin()->first;
            const SSNMPOid column = g_mac_address_oid;
            // The next row is the asked row index plus one, or row 1 when the column itself is
            // asked. For example, asking column plus ".2" gives asked[column.length()] = 2, so row
            // 3 is answered.
            uint32_t row = asked.length() > column.length() ? asked[column.length()] + 1 : 1;
            Bindings answer;
            if (row <= c.addresses.size())
                answer.push_back({column + O(std::to_string(row).c_str()), Bytes(c.addresses[row - 1])});
            else
                answer.push_back({O("1.3.6.1.2.1.2.2.1.7.1"), SSNMPValue::FromInt32(1)});
            std::vector<SSNMPPDU> next;
            mux.processResponse(Response(out[0].getRequestId(), answer), next);
            // The follow-ups become the next exchange; an empty list ends the loop.
            out = next;
        }
        EXPECT_EQ(c.expected, std::string(handler.getMACAddress().c_str()));
        EXPECT_EQ(c.exchanges, exchanges);
    }
}

}  // namespace
