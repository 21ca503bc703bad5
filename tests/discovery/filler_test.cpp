// The per-host information filler with answers built by hand: what it asks for each info mask,
// which answer wins for each field, and the failed and non-printer queries.
#include "vf/DiscoverySDK/Inner/SNetDeviceInfoFiller.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "snmp/MuxScript.h"
#include "snmp/Recorder.h"
#include "support/TraceLogFile.h"
#include "vf/SNMPSDK2/SSNMP.h"

using namespace SnmpTest;
using VelmoraFramework::Common::Net::SNetDeviceInfo;
using VelmoraFramework::DiscoverySDK::SWhatDiscover;
using VelmoraFramework::DiscoverySDK::Inner::SNetDeviceInfoFiller;

namespace {

SSNMPOid Child(const SSNMPOid& oid) { return Oid((std::string(oid.toString().c_str()) + ".1").c_str()); }

SSNMPValue Str(const char* text) { return SSNMPValue::FromOctetString(VFString(text)); }

// Only ipAddress is set, so the tests can check which fields the filler keeps from the description
// it is handed.
SNetDeviceInfo Seed() {
    SNetDeviceInfo seed;
    seed.ipAddress = "10.0.0.5";
    return seed;
}

// The answer to the first PDU: each asked OID answered by its first child, with the value the
// table gives (by position), or by the next object outside when there is none.
SSNMPPDU Answer(const SSNMPPDU& request, const std::vector<std::pair<size_t, SSNMPValue>>& values,
                const SSNMPOid* printerRootAnswer = nullptr) {
    // One binding per requested OID, in request order. The request id is copied into the response,
    // so the filler can match the response to its PDU.
    std::vector<std::pair<SSNMPOid, SSNMPValue>> bindings;
    size_t i = 0;
    for (SSNMPVarBindList::const_iterator it = request.getVarBindList().begin(); it != request.getVarBindList().end();
         ++it, ++i) {
        SSNMPValue value = SSNMPValue::CreateNull();
        bool found = false;
        for (const auto& v : values)
            if (v.first == i) value = v.second, found = true;
        // The printer-root override replaces position 0's binding whether or not the table also
        // gives a value for position 0.
        if (i == 0 && printerRootAnswer != nullptr)
            bindings.push_back(std::make_pair(*printerRootAnswer, SSNMPValue::FromInt32(1)));
        else if (found)
            bindings.push_back(std::make_pair(Child(it->first), value));
        else
            bindings.push_back(std::make_pair(Oid("1.3.6.1.9.9"), SSNMPValue::FromInt32(0)));
    }
    return Response(request.getRequestId(), bindings);
}

TEST(Filler, ThePackageMaskAsksElevenObjectsInOnePdu) {
    // The test expects this mask to ask for 11 objects in a single GETNEXT, in a fixed order: the
    // printer root first, then the device IDs, the extended ID, the serial numbers and the three
    // system objects.
    SNetDeviceInfoFiller filler(SWhatDiscover(3), 0x13B, Seed(), true);
    std::vector<SSNMPPDU> out;
    filler.startRequests(out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(SSNMPPDU::GETNEXT, out[0].getType());
    std::vector<std::string> expected = {g_printer_oid.toString().c_str()};
    for (const SSNMPOid& oid : g_device_id_oids) expected.push_back(oid.toString().c_str());
    expected.push_back(g_device_ext_id_oid.toString().c_str());
    for (const SSNMPOid& oid : g_serial_number_oids) expected.push_back(oid.toString().c_str());
    for (const SSNMPOid* oid : {&g_sys_descr_oid, &g_sys_name_oid, &g_sys_location_oid})
        expected.push_back(oid->toString().c_str());
    EXPECT_EQ(expected, Names(out[0]));

    // Interface count and MAC address only with their bits; 0x4 asks nothing.
    SNetDeviceInfoFiller more(SWhatDiscover(3), 0x4 | 0x40 | 0x80, Seed(), false);
    // out is reused here; startRequests replaces its contents, so the size is 1 again and not 2.
    more.startRequests(out);
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ((std::vector<std::string>{g_if_number_oid.toString().c_str(),
                                        g_mac_address_oid.toString().c_str()}),
              Names(out[0]));
}

TEST(Filler, MaskZeroAsksNothingAndKeepsTheSeed) {
    SNetDeviceInfoFiller filler(SWhatDiscover(1), 0, Seed(), false);
    // out starts with one element, so the empty result shows that startRequests clears the vector
    // even when it asks nothing.
    std::vector<SSNMPPDU> out(1);
    filler.startRequests(out);
    EXPECT_TRUE(out.empty());
    // With nothing asked, the filler is finished at once and reports the seed unchanged.
    EXPECT_TRUE(filler.isFinished());
    SNetDeviceInfo info;
    EXPECT_TRUE(filler.getDeviceInfo(info));
    EXPECT_EQ(std::string("10.0.0.5"), info.ipAddress.c_str());
}

TEST(Filler, EachFieldFromItsPreferredObject) {
    SNetDeviceInfoFiller filler(SWhatDiscover(3), 0x13B, Seed(), true);
    std::vector<SSNMPPDU> out;
    filler.startRequests(out);
    ASSERT_EQ(1u, out.size());
    // 0 printer root, 1-3 device IDs, 4 extended, 5-7 serial numbers, 8 descr, 9 name, 10 location
    const SSNMPPDU answer = Answer(out[0], {{0, SSNMPValue::FromInt32(1)},
                                            {1, Str("CMD:PCL;CLS:PRINTER;")},
                                            {3, Str("\"MFG:Velmora;MDL:Merinta M300;\"")},
                                            {4, Str("EXT:1;")},
                                            {5, Str(" \"\" ")},
                                            {6, Str("SER-6")},
                                            {7, Str("SER-7")},
                                            {8, Str("Velmora Merinta")},
                                            {9, Str("\"front desk\"")},
                                            {10, Str("\"hall\"")}});
    std::vector<SSNMPPDU> next;
    filler.processResponse(answer, next);
    EXPECT_TRUE(next.empty());
    ASSERT_TRUE(filler.isFinished());
    SNetDeviceInfo info;
    ASSERT_TRUE(filler.getDeviceInfo(info));
    EXPECT_EQ(std::string("MFG:Velmora;MDL:Merinta M300;"), info.deviceId.c_str());
    EXPECT_EQ(std::string("Merinta M300"), info.modelName.c_str());
    EXPECT_EQ(std::string("Velmora"), info.vendorName.c_str());
    EXPECT_EQ(std::string("EXT:1;"), info.extendedDeviceId.c_str());
    EXPECT_EQ(std::string("SER-6"), info.serialNumber.c_str());
    EXPECT_EQ(std::string("front desk"), info.sysName.c_str());
    EXPECT_EQ(std::string("\"hall\""), info.sysLocation.c_str());  // not refined
    EXPECT_EQ(std::string("10.0.0.5"), info.ipAddress.c_str());

    // A description handed over with a device ID and a serial number keeps them.
    SNetDeviceInfo held = Seed();
    held.deviceId = "MFG:Other;MDL:Kept;";
    held.serialNumber = "KEPT";
    // The handed-over device ID and serial number win over the answers. modelName stays empty,
    // because it is not taken from the held ID.
    SNetDeviceInfoFiller keeping(SWhatDiscover(3), 0x13B, held, true);
    keeping.startRequests(out);
    ASSERT_EQ(1u, out.size());
    keeping.processResponse(Answer(out[0], {{0, SSNMPValue::FromInt32(1)},
                                            {3, Str("MFG:Velmora;MDL:Merinta M300;")},
                                            {6, Str("SER-6")},
                                            {8, Str("Velmora Merinta")}}),
                            next);
    SNetDeviceInfo kept;
    ASSERT_TRUE(keeping.getDeviceInfo(kept));
    EXPECT_EQ(std::string("MFG:Other;MDL:Kept;"), kept.deviceId.c_str());
    EXPECT_TRUE(kept.modelName.isEmpty());
    EXPECT_EQ(std::string("KEPT"), kept.serialNumber.c_str());
}

TEST(Filler, NoDeviceIdOrNoDescriptionIsNotReported) {
    SNetDeviceInfoFiller filler(SWhatDiscover(1), 0x13B, Seed(), false);
    std::vector<SSNMPPDU> out, next;
    filler.startRequests(out);
    ASSERT_EQ(1u, out.size());
    // Device ID without model or maker; no system description.
    filler.processResponse(Answer(out[0], {{2, Str("CMD:PCL;")}, {8, Str("name")}}), next);
    ASSERT_TRUE(filler.isFinished());
    SNetDeviceInfo info;
    EXPECT_FALSE(filler.getDeviceInfo(info));
}

TEST(Filler, NotAPrinterStopsAsking) {
    SNetDeviceInfoFiller filler(SWhatDiscover(3), 0x13B, Seed(), true);
    std::vector<SSNMPPDU> out, next;
    filler.startRequests(out);
    ASSERT_EQ(1u, out.size());
    const SSNMPOid outside = Oid("1.3.6.1.2.1.44.1");
    // The printer root is answered with an OID outside its subtree, which marks the host as not a
    // printer; no follow-up PDUs are made.
    filler.processResponse(Answer(out[0], {}, &outside), next);
    EXPECT_TRUE(next.empty());
    EXPECT_TRUE(filler.isFinished());
    // Capture starts after processResponse, so the message found below is written by getDeviceInfo
    // itself.
    vftest::TraceLogFile log;
    SNetDeviceInfo info;
    info.spareText = "mine";
    EXPECT_FALSE(filler.getDeviceInfo(info));
    // A refused host leaves the caller's description untouched.
    EXPECT_EQ(std::string("mine"), info.spareText.c_str());
    EXPECT_NE(std::string::npos, log.text().find("SNetDeviceInfoFiller::getDeviceInfo: not a printer"));
}

TEST(Filler, ATimedOutPduFailsTheHost) {
    SNetDeviceInfoFiller filler(SWhatDiscover(3), 0x13B, Seed(), false);
    std::vector<SSNMPPDU> out, next;
    filler.startRequests(out);
    ASSERT_EQ(1u, out.size());
    // Cancelling by request id marks the host as failed and finishes the filler.
    filler.cancelRequest(out[0].getRequestId());
    EXPECT_TRUE(filler.isFinished());
    // A late answer is only taken off.
    filler.processResponse(Answer(out[0], {{3, Str("MFG:Velmora;MDL:M;")}}), next);
    EXPECT_TRUE(next.empty());
    vftest::TraceLogFile log;
    SNetDeviceInfo info;
    EXPECT_FALSE(filler.getDeviceInfo(info));
    EXPECT_NE(std::string::npos, log.text().find("SNetDeviceInfoFiller::getDeviceInfo: request failed"));
}

}  // namespace
