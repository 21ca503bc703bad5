// The package's device record: from network and USB descriptions, from SANE device names, its
// log lines and its order.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "support/TraceLogFile.h"
#include "vf/varudur/DeviceInfo.h"

using KLDCommon::DeviceInfo;
using VelmoraFramework::VFString;
namespace Net = VelmoraFramework::Common::Net;
namespace USB = VelmoraFramework::Common::USB;

namespace {

// Expected fields of a record built from a SANE name. Fields that do not apply to the name's kind
// stay zero or empty.
struct NameCase {
    std::string name;
    bool valid;
    bool isUsb;
    std::string port;
    uint32_t vid, pid;
    std::string serial;
};

TEST(DeviceInfoFromSaneName, Table) {
    // 32 hex digits of an IPv6 address with no colons. The expected text drops leading zeros in
    // each group and folds the zero groups into "::": fe80 0000 0000 0000 0211 2233 4455 6677
    // becomes fe80::211:2233:4455:6677. With 31 digits the last pair is "7" alone, so the last
    // group becomes 6607.
    const std::string hex = "fe800000000000000211223344556677";
    // Length limits: a host of 255 characters is accepted and one of 256 is refused. Likewise a
    // USB serial of 255 characters is accepted and 256 is refused. USB vendor and product IDs take
    // one to four hex digits, and five are refused.
    const std::string longPart(255, 'a');
    const NameCase cases[] = {
        {"net;192.168.0.5", true, false, "192.168.0.5", 0, 0, ""},
        {"net;printer.example", true, false, "printer.example", 0, 0, ""},
        {"net;" + hex, true, false, "fe80::211:2233:4455:6677", 0, 0, ""},
        {"net;FE800000000000000211223344556677", true, false, "fe80::211:2233:4455:6677", 0, 0, ""},
        // Only the first 32 digits count; the token may end after the first digit of the last pair.
        {"net;" + hex + "99", true, false, "fe80::211:2233:4455:6677", 0, 0, ""},
        {"net;" + hex.substr(0, 31), true, false, "fe80::211:2233:4455:6607", 0, 0, ""},
        {"net;" + hex.substr(0, 30), false, false, "", 0, 0, ""},
        {"net;fe80", false, false, "", 0, 0, ""},
        {"net;fe80000000000000021122334455667g", false, false, "", 0, 0, ""},
        {"net;fe8000000000000002112233445566-7", false, false, "", 0, 0, ""},
        {"net;+e800000000000000211223344556677", false, false, "", 0, 0, ""},
        {"net;" + longPart + ".", false, false, "", 0, 0, ""},
        {"net;" + longPart.substr(1) + ".", true, false, longPart.substr(1) + ".", 0, 0, ""},
        {"usb;04e8;3441;SER", true, true, "", 0x04e8, 0x3441, "SER"},
        {"usb;04E8;3441", true, true, "", 0x04e8, 0x3441, ""},
        {"usb;ab;cd", true, true, "", 0xab, 0xcd, ""},
        {"usb;00ab;00cd;", true, true, "", 0xab, 0xcd, ""},
        {"usb;0001;0002;" + longPart, true, true, "", 1, 2, longPart},
        {"usb;0001;0002;" + longPart + "b", false, true, "", 0, 0, ""},
        {"usb;-1;0002", false, true, "", 0, 0, ""},
        {"usb;zz;0002", false, true, "", 0, 0, ""},
        {"usb;00ab", false, true, "", 0, 0, ""},
        {"usb;00abc;0002", false, true, "", 0, 0, ""},
        {"scanner", false, true, "", 0, 0, ""},
        {"net;", false, true, "", 0, 0, ""},
        {"", false, true, "", 0, 0, ""},
    };
    for (const NameCase& c : cases) {
        const DeviceInfo record(c.name.c_str());
        // Long names are cut to 60 characters in failure messages so the output stays readable.
        const std::string what = c.name.substr(0, 60);
        EXPECT_EQ(c.valid, record.valid) << what;
        EXPECT_EQ(c.isUsb, record.isUsb) << what;
        EXPECT_EQ(c.port, record.port.c_str()) << what;
        EXPECT_EQ(c.vid, record.vid) << what;
        EXPECT_EQ(c.pid, record.pid) << what;
        EXPECT_EQ(c.serial, record.serial.c_str()) << what;
        // A name alone never fills the model, the vendor or the device ID.
        EXPECT_TRUE(record.model.isEmpty() && record.vendor.isEmpty() && record.device_id.isEmpty()) << what;
    }
    EXPECT_FALSE(DeviceInfo(static_cast<const char*>(nullptr)).valid);
}

// TraceLogFile captures lines as "logger|LEVEL|message" while it is in scope, so each block checks
// only its own construction. The hex error quotes the text left from where parsing stopped:
// nothing after "fe80", and "7g" for the bad pair.
TEST(DeviceInfoFromSaneName, LogsTheNameAndTheOutcome) {
    {
        vftest::TraceLogFile log;
        DeviceInfo("net;fe80");
        EXPECT_EQ(
            "varudur/deviceinfo|DEBUG|Create device by SANE_NAME: net;fe80\n"
            "varudur/deviceinfo|ERROR|Can not parse as hex digit at \n"
            "varudur/deviceinfo|ERROR|Input SANE_NAME is wrong: \n",
            log.text());
    }
    {
        vftest::TraceLogFile log;
        DeviceInfo("net;fe80000000000000021122334455667g");
        EXPECT_NE(std::string::npos, log.text().find("|ERROR|Can not parse as hex digit at 7g\n"));
    }
    {
        vftest::TraceLogFile log;
        DeviceInfo("usb;04e8;3441");
        EXPECT_EQ(
            "varudur/deviceinfo|DEBUG|Create device by SANE_NAME: usb;04e8;3441\n"
            "varudur/deviceinfo|DEBUG|Create successfully: \n",
            log.text());
    }
}

// The port comes from ipAddress, and the serial is "0" whatever serialNumber holds. Model and
// vendor come from the device ID's MDL: and MFG: fields, while the SNMP names are kept in
// reportedModel and reportedVendor. An empty device ID leaves model and vendor empty.
TEST(DeviceInfoFromDescription, Network) {
    Net::SNetDeviceInfo description;
    description.ipAddress = "10.1.0.2";
    description.modelName = "SNMP model";
    description.vendorName = "SNMP vendor";
    description.serialNumber = "ZX123";
    description.deviceId = "MFG:Acme;MDL:XL 2000;CMD:PCL;";
    const DeviceInfo record(description);
    EXPECT_TRUE(record.valid);
    EXPECT_FALSE(record.isUsb);
    EXPECT_STREQ("10.1.0.2", record.port.c_str());
    EXPECT_STREQ("0", record.serial.c_str());
    EXPECT_STREQ("XL 2000", record.model.c_str());
    EXPECT_STREQ("Acme", record.vendor.c_str());
    EXPECT_STREQ("SNMP model", record.reportedModel.c_str());
    EXPECT_STREQ("SNMP vendor", record.reportedVendor.c_str());
    EXPECT_STREQ("MFG:Acme;MDL:XL 2000;CMD:PCL;", record.device_id.c_str());
    EXPECT_EQ(0u, record.vid);
    EXPECT_EQ(0u, record.pid);

    description.deviceId = "";
    const DeviceInfo bare(description);
    EXPECT_TRUE(bare.model.isEmpty());
    EXPECT_TRUE(bare.vendor.isEmpty());
    EXPECT_STREQ("SNMP model", bare.reportedModel.c_str());
    EXPECT_STREQ("0", bare.serial.c_str());
}

// A USB record has an empty port and takes its serial and IDs from the description. Its dump
// prints vid:pid as four upper-case hex digits each.
TEST(DeviceInfoFromDescription, UsbAndItsDump) {
    USB::SUSBDeviceInfo description;
    description.setVendorId(0x04e8);
    description.setProductId(0x3441);
    description.setModelName("USB model");
    description.vendorName = "USB vendor";
    description.serialNumber = "SER1";
    description.nativeDevicePath = "/dev/usb/lp0";
    description.deviceId = "MDL:VM-4521;MFG:Velmora";
    vftest::TraceLogFile log;
    const DeviceInfo record(description);
    EXPECT_TRUE(record.valid);
    EXPECT_TRUE(record.isUsb);
    EXPECT_TRUE(record.port.isEmpty());
    EXPECT_STREQ("SER1", record.serial.c_str());
    EXPECT_EQ(0x04e8u, record.vid);
    EXPECT_EQ(0x3441u, record.pid);
    EXPECT_STREQ("VM-4521", record.model.c_str());
    EXPECT_STREQ("Velmora", record.vendor.c_str());
    EXPECT_STREQ("USB model", record.reportedModel.c_str());
    EXPECT_STREQ("USB vendor", record.reportedVendor.c_str());
    EXPECT_EQ(
        "varudur/deviceinfo|DEBUG|[DeviceInfo] create USB device: ######################\n"
        "varudur/deviceinfo|DEBUG|Device Info: ------------------------\n"
        "varudur/deviceinfo|DEBUG|model:          VM-4521\n"
        "varudur/deviceinfo|DEBUG|vendor:         Velmora\n"
        "varudur/deviceinfo|DEBUG|port:           \n"
        "varudur/deviceinfo|DEBUG|serial:         SER1\n"
        "varudur/deviceinfo|DEBUG|vid:pid         04E8:3441\n"
        "varudur/deviceinfo|DEBUG|device_id:      MDL:VM-4521;MFG:Velmora\n"
        "varudur/deviceinfo|DEBUG|-------------------------------------\n",
        log.text());
}

// The key is matched case-sensitively anywhere in the text, even inside another key, as "XMFG:"
// shows, and the first match wins. The value runs to the next ';' or to the end, untrimmed. A null
// device ID gives an empty value.
TEST(DeviceInfo, FieldsFromTheDeviceId) {
    const struct {
        const char* deviceId;
        const char* key;
        const char* value;
    } cases[] = {
        {"MFG:Acme;MDL:X 1;", "MFG:", "Acme"},
        {"MFG:Acme;MDL:X 1", "MDL:", "X 1"},
        {"MFG:;MDL:X;", "MFG:", ""},
        {"MDL:X;", "MFG:", ""},
        {"", "MDL:", ""},
        {"MDL: padded ;", "MDL:", " padded "},        // taken as it stands
        {"XMFG:first;MFG:second;", "MFG:", "first"},  // the first occurrence anywhere
        {"mfg:lower;", "MFG:", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.value, KLDCommon::getDeviceIdField(c.deviceId, c.key).c_str()) << c.deviceId;
    }
    EXPECT_TRUE(KLDCommon::getDeviceIdField(nullptr, "MDL:").isEmpty());

    // A null device ID leaves model and vendor as they were, while a device ID lacking both fields
    // clears both.
    DeviceInfo record("usb;1;2");
    record.setModelVendorFromDeviceId("MFG:Maker;MDL:M;");
    EXPECT_STREQ("M", record.model.c_str());
    record.setModelVendorFromDeviceId(nullptr);
    EXPECT_STREQ("Maker", record.vendor.c_str());
    record.setModelVendorFromDeviceId("CMD:PCL;");
    EXPECT_TRUE(record.model.isEmpty());
    EXPECT_TRUE(record.vendor.isEmpty());
    record.setVendor(std::string("Backend vendor"));
    EXPECT_STREQ("Backend vendor", record.vendor.c_str());
}

// compareDeviceInfo orders records by the model's bytes. An empty model comes first, and
// upper-case letters sort before lower-case ones.
TEST(DeviceInfo, SortsByTheBytesOfTheModel) {
    std::list<DeviceInfo> records;
    for (const char* model : {"b", "B2", "", "a", "B1", "A"}) {
        Net::SNetDeviceInfo description;
        description.deviceId = (std::string("MDL:") + model + ";").c_str();
        description.ipAddress = model;
        records.push_back(DeviceInfo(description));
    }
    records.sort(&KLDCommon::compareDeviceInfo);
    std::vector<std::string> order;
    for (const DeviceInfo& r : records) order.push_back(r.model.c_str());
    EXPECT_EQ((std::vector<std::string>{"", "A", "B1", "B2", "a", "b"}), order);
}

}  // namespace
