// Which devices a discovery wants, from their IEEE 1284 device IDs, and the clean-up of vendor
// names.
#include <gtest/gtest.h>

#include <string>

#include "vf/DiscoverySDK/SDeviceIdParser.h"
#include "vf/DiscoverySDK/SDiscoveryUtils.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::DiscoverySDK;

namespace {

struct KindCase {
    const char* deviceId;
    uint32_t mask;
    bool network;
    bool wanted;
};

TEST(DeviceKind, IsWhatDiscover) {
    const KindCase cases[] = {
        // Any printer: the device ID is not looked at.
        {"", 0x1, false, true},
        {"MODE:PRN;", 0x1F, true, true},
        {"MODE:SCN,PRN;", 0x0, false, false},
        // Scanners by mode word, refined, with a case-sensitive key.
        {"MODE:PRN,SCN;", 0x2, false, true},
        {"MODE: PRN , \"SCN\" ;", 0x2, true, true},
        {"mode:SCN;", 0x2, false, false},
        {"MODE:scn;", 0x2, false, false},
        // Scanners by model series, with the maker's name in front ignored as often as it is there.
        {"MDL:VM-2020 Series;", 0x2, false, true},
        {"MDL:vm-2020 SERIES;", 0x2, true, true},
        {"MDL:Velmora VM-2020 Series;", 0x2, false, true},
        {"MDL:VelmoraVM-2020 Series;", 0x2, false, true},
        {"MDL:VELMORA  Velmora VX-8640 Series;", 0x2, false, true},
        {"MDL:VELMORA  Velmora;", 0x2, false, false},
        {"MDL:Velmora;", 0x2, true, false},
        {"MDL:VM-2020 Series Plus;", 0x2, false, false},
        {"MDL:Other VM-2020 Series;", 0x2, false, false},
        // Series bound to one connection.
        {"MDL:VL-5010 Series;", 0x2, true, true},
        {"MDL:VL-5010 Series;", 0x2, false, false},
        {"MDL:Velmora VF-650 Series;", 0x2, false, true},
        {"MDL:Velmora VF-650 Series;", 0x2, true, false},
        // All three fax kinds: any fax word.
        {"MODE:PRN,FAX;", 0x1C, false, true},
        {"MODE:FAX2;", 0x1C, false, true},
        {"MODE:FAX3;", 0x1C, true, true},
        {"MODE:PRN;", 0x1C, false, false},
        {"MODE:PRN,SCN;", 0x1C, false, false},
        // One fax kind each.
        {"MODE:FAX;", 0x4, false, true},
        {"MODE:FAX2;", 0x4, false, false},
        {"MODE:FAX2;", 0x8, false, true},
        {"MODE:FAX3;", 0x8, false, false},
        {"MODE:FAX3;", 0x10, false, true},
        {"MODE:FAX;", 0x10, false, false},
        {"MODE:FAX3;", 0x14, false, true},
        {"MODE:FAX3;", 0xC, false, false},
        // A scanner mask that misses still lets a fax bit decide.
        {"MODE:FAX;", 0x6, false, true},
        {"MODE:FAX;", 0x2, false, false},
        {"", 0x1E, false, false},
    };
    for (const KindCase& c : cases) {
        EXPECT_EQ(c.wanted, SDeviceIdParser::IsWhatDiscover(c.deviceId, SWhatDiscover(c.mask), c.network))
            << c.deviceId << " mask " << c.mask << (c.network ? " network" : " usb");
    }
}

TEST(DeviceKind, FaxAndModeWords) {
    const VFString id("MFG:Velmora;MDL:VM-1;MODE:PRN, FAX2 ;CMD:PCL,EXT;");
    EXPECT_FALSE(SDeviceIdParser::IsFax1(id));
    EXPECT_TRUE(SDeviceIdParser::IsFax2(id));
    EXPECT_FALSE(SDeviceIdParser::IsFax3(id));
    EXPECT_TRUE(SDeviceIdParser::IsFax(id));
    EXPECT_TRUE(SDeviceIdParser::CheckMode(id, "PRN"));
    EXPECT_FALSE(SDeviceIdParser::CheckMode(id, ""));
    EXPECT_STREQ("VM-1", SDeviceIdParser::GetModelName(id).c_str());
    EXPECT_STREQ("Velmora", SDeviceIdParser::GetVendorName(id).c_str());
    EXPECT_STREQ("PCL,EXT", SDeviceIdParser::GetValueFromString(id, "CMD").c_str());
    EXPECT_TRUE(SDeviceIdParser::CheckCapabilityInList("PCL, EXT", "EXT"));
    EXPECT_FALSE(SDeviceIdParser::CheckCapabilityInList("PCL, EXT", "ext"));
}

struct VendorCase {
    const char* model;
    const char* vendor;
    const char* expected;
};

TEST(DiscoveryUtils, ProcessOfModelAndVendorName) {
    const VendorCase cases[] = {
        // A vendor that begins with a known brand keeps just that word, in its own letter case.
        {"VM-2020", "Velmora Inc.", "Velmora"},
        {"X", "velmora corp", "velmora"},
        {"X", "KESTREL Ltd", "KESTREL"},
        {"X", "Torvane Systems", "Torvane"},
        {"X", "Acme", "Acme"},
        // The filler of devices without a vendor string.
        {"X", "ff ff ff ff", ""},
        {"X", "FF FF FF FF 00", ""},
        // An empty vendor from the model: the maker's series, then brand B, then brand A.
        {"vx-300", "FF FF FF FF", "Velmora"},
        {"Office TPX 200", "", "TORVANE"},
        {"Skyline 30", "", "Kestrel"},
        {"TPX Skyline", "", "TORVANE"},
        {"Skyline VL-1", "", "Velmora"},
        {"Plain", "", ""},
        // Brand C's generic vendor word, case-sensitive, with its model designation.
        {"HMF 500", "Generic", "Halden"},
        {"office hmf 500", "Generic", "Halden"},
        {"HMF 500", "generic", "generic"},
        {"Other", "Generic", "Generic"},
        {"HMF VM-1", "", "Velmora"},
    };
    for (const VendorCase& c : cases) {
        VFString model(c.model), vendor(c.vendor);
        SDiscoveryUtils::ProcessOfModelAndVendorName(model, vendor);
        EXPECT_STREQ(c.expected, vendor.c_str()) << c.model << " / " << c.vendor;
        EXPECT_STREQ(c.model, model.c_str());
    }
}

TEST(DiscoveryUtils, RefineString) {
    VFString text(" \t\"Model 100\" ");
    SDiscoveryUtils::RefineString(text);
    EXPECT_STREQ("Model 100", text.c_str());
}

}  // namespace
