// The listing's filters, the SANE names (and that they open the same device again) and the device
// records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vf/sane/listing.h"

using namespace SANEBackendVMFP;
using KLDCommon::DeviceInfo;

namespace {

// Starts from a parsed name and overwrites the fields the filters and names read.
DeviceInfo Usb(uint32_t vid, uint32_t pid, const char* serial, const char* model, const char* deviceId = "") {
    DeviceInfo d("usb;0000;0000");
    d.vid = vid;
    d.pid = pid;
    d.serial = serial;
    d.model = model;
    d.device_id = deviceId;
    return d;
}

// The same for network devices; the default device id carries no scanner mode.
DeviceInfo Net(const char* address, const char* model = "M", const char* deviceId = "MDL:M;") {
    DeviceInfo d("net;0.0.0.0");
    d.port = address;
    d.model = model;
    d.device_id = deviceId;
    return d;
}

// Builds the configured model list from model and type-bit pairs.
std::vector<ScannerType> Types(std::initializer_list<std::pair<const char*, uint32_t>> list) {
    std::vector<ScannerType> types;
    for (const auto& t : list) {
        ScannerType type;
        type.model = t.first;
        type.type = t.second;
        types.push_back(type);
    }
    return types;
}

}  // namespace

TEST(SaneListingFilters, ScannersByDeviceIdAndLegacyScannersByConfiguredModel) {
    const std::vector<ScannerType> types = Types({{"Net-Only", 2}, {"Legacy", 1}, {"Any", 3}});
    struct Case {
        const char* model;
        const char* deviceId;
        uint32_t mask;
        bool scanner, legacy;
    } cases[] = {
        {"X", "MFG:V;MDL:X;MODE:PRN,SCN;", 1, true, false},
        {"X", "mode:prn,scn;", 1, true, false},
        {"Legacy", "MODE:PRN,SCN;", 1, true, false},  // announces itself: not legacy
        {"Legacy", "MODE:PRN;", 1, false, true},
        {"Legacy", "MODE:PRN;", 3, false, true},
        {"Net-Only", "MODE:PRN;", 1, false, false},  // a "net" type while network scanning is off
        {"Net-Only", "MODE:PRN;", 3, false, true},
        {"Any", "", 1, false, true},
        {"legacy", "MODE:PRN;", 3, false, false},  // case-sensitive
        {"", "MODE:PRN;", 3, false, false},
    };
    // As the cases show, a device id whose MODE lists SCN, in any case, makes a scanner. A legacy
    // scanner does not announce scanning, its model matches a configured model exactly, and its
    // type shares a bit with the mask: type 2 fails mask 1 but passes mask 3.
    for (const Case& c : cases) {
        const DeviceInfo d = Usb(1, 2, "S", c.model, c.deviceId);
        EXPECT_EQ(c.scanner, is_scanner(d, types, c.mask)) << c.model << " " << c.deviceId;
        EXPECT_EQ(c.legacy, is_legacy_scanner(d, types, c.mask)) << c.model << " " << c.deviceId << " " << c.mask;
    }
}

TEST(SaneListingFilters, VendorsMatchIgnoringCaseAndEmptyMatchesEmpty) {
    struct Case {
        const char* vendor;
        VectorString list;
        bool accepted;
    } cases[] = {
        {"Velmora", {"other", "VELMORA"}, true},
        {"Velmora", {"other"}, false},
        {"", {"a", ""}, true},
        {"", {"a"}, false},
        {"Velmora", {""}, false},
        {"Velmor", {"Velmora"}, false},
    };
    // A vendor matches a list entry of equal length regardless of case. A prefix does not match,
    // and an empty vendor matches only an empty entry.
    for (const Case& c : cases) {
        DeviceInfo d = Usb(1, 2, "", "M");
        d.vendor = c.vendor;
        EXPECT_EQ(c.accepted, is_vendor(d, c.list)) << c.vendor;
    }
}

// USB names give vid and pid as four lowercase hex digits each, adding the serial only when it has
// no blank and fits. IPv4 addresses and dotted host names appear as written; IPv6 addresses,
// IPv4-mapped ones included, appear as 32 hex digits without separators. Link-local addresses,
// single-label host names, text with blanks, bad hex and over-long names are not listed.
TEST(SaneDeviceNames, NamesOfUsbAndNetworkDevices) {
    struct Case {
        DeviceInfo device;
        const char* name;  // null: not listed
    } cases[] = {
        {Usb(0x0A1B, 0x0C2D, "", "M"), "usb;0a1b;0c2d"},
        {Usb(0x0A1B, 0x0C2D, "ZX123", "M"), "usb;0a1b;0c2d;ZX123"},
        {Usb(0x0A1B, 0x0C2D, "with blank", "M"), "usb;0a1b;0c2d"},  // the name could not carry it
        {Usb(0x0A1B, 0x0C2D, std::string(260, 's').c_str(), "M"), "usb;0a1b;0c2d"},
        {Net("192.168.0.5"), "net;192.168.0.5"},
        {Net("printer.example"), "net;printer.example"},
        {Net("2001:db8::a:b:c:d"), "net;20010db800000000000a000b000c000d"},
        {Net("::ffff:10.0.0.1"), "net;00000000000000000000ffff0a000001"},
        // Link-local addresses lose their zone in a name: such a scanner could not be opened.
        {Net("fe80::1"), nullptr},
        {Net("fe80::211:22ff:fe33:4455%eth0"), nullptr},
        {Net("febf::1"), nullptr},
        {Net("printer"), nullptr},
        {Net("1.2.3.4 5"), nullptr},
        {Net("2001:db8::zz"), nullptr},
        {Net((std::string(260, '1') + ".1").c_str()), nullptr},
    };
    for (const Case& c : cases) {
        std::string name;
        // A false return marks the device as not listed; the name is compared only when listed.
        const bool named = SaneDeviceName(c.device, name);
        EXPECT_EQ(c.name != nullptr, named) << c.device.port.c_str() << c.device.serial.c_str();
        if (c.name != nullptr) {
            EXPECT_EQ(c.name, name);
        }
    }
}

// A serial containing a semicolon must survive, and site-local and loopback IPv6 addresses are
// named, unlike link-local ones.
TEST(SaneDeviceNames, EveryNameParsesBackToTheSameDevice) {
    const DeviceInfo devices[] = {
        Usb(0xFFFF, 0x0001, "SN-1;x", "M"), Usb(0x1, 0x2, "", "M"),         Net("10.1.2.3"),
        Net("2001:db8:1:2:3:4:5:6"),        Net("fec0::1"),                  Net("::1"),
    };
    for (const DeviceInfo& device : devices) {
        std::string name;
        ASSERT_TRUE(SaneDeviceName(device, name)) << device.port.c_str();
        // Parsing the name builds the device again, as open would.
        const DeviceInfo back(name.c_str());
        ASSERT_TRUE(back.valid) << name;
        EXPECT_EQ(device.isUsb, back.isUsb) << name;
        if (device.isUsb) {
            EXPECT_EQ(device.vid, back.vid) << name;
            EXPECT_EQ(device.pid, back.pid) << name;
            EXPECT_STREQ(device.serial.c_str(), back.serial.c_str()) << name;
        } else {
            // The same address, perhaps written otherwise.
            std::string again;
            // The address may parse back in another written form, so the check compares names
            // rather than ports.
            ASSERT_TRUE(SaneDeviceName(back, again)) << name;
            EXPECT_EQ(name, again);
        }
    }
}

TEST(SaneDeviceRecords, ModelTextTypeAndVendor) {
    DeviceInfo usb = Usb(0x0A1B, 0x0C2D, "", "VM-1");
    usb.vendor = "Velmora";
    // FreeSaneDevice releases each record taken here.
    SANE_Device* record = getSaneDevice(usb);
    ASSERT_NE(nullptr, record);
    EXPECT_STREQ("usb;0a1b;0c2d", record->name);
    EXPECT_STREQ("Velmora", record->vendor);
    // The model text is the model followed by the connection.
    EXPECT_STREQ("VM-1 on USB", record->model);
    EXPECT_STREQ("Scanner", record->type);
    FreeSaneDevice(record);

    DeviceInfo net = Net("192.168.0.5", std::string(300, 'm').c_str());
    record = getSaneDevice(net);
    ASSERT_NE(nullptr, record);
    // A 300-character model is cut, so the model text is 254 characters long.
    EXPECT_EQ(254u, std::strlen(record->model));
    FreeSaneDevice(record);

    // A device that cannot be named gets no record.
    EXPECT_EQ(nullptr, getSaneDevice(Net("fe80::1")));
}

TEST(SaneDeviceRecords, OnlyAFormatOfTwoStringsIsTakenFromACatalogue) {
    const char* builtin = "%s on %s";
    struct Case {
        const char* translated;
        bool taken;
    } cases[] = {
        {"%s an %s", true},
        {"%s", false},
        {"%s %s %s", false},
        {"%s on %n%s", false},
        {"%d on %s", false},
        {"%s on %s%", false},
        {"100%% %s %s", false},
        {"%1$s %2$s", false},
        {nullptr, false},
    };
    // EXPECT_EQ compares the pointers, so TwoStringFormat must return one of its two arguments as
    // given. It returns the translation only when that text holds exactly two %s conversions and
    // no other %. Otherwise, including for null, it returns the built-in format.
    for (const Case& c : cases)
        EXPECT_EQ(c.taken ? c.translated : builtin, TwoStringFormat(c.translated, builtin))
            << (c.translated ? c.translated : "(null)");
}
