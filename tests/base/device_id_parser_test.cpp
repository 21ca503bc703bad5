// IEEE 1284 device-ID texts as devices send them, well and badly formed.
#include <gtest/gtest.h>

#include <string>

#include "vf/Common/SDeviceIdParser.h"

using namespace VelmoraFramework;
using Common::SDeviceIdParser;

namespace {

TEST(DeviceIdParser, ValuesByKey) {
    struct Case {
        const char* deviceId;
        const char* key;
        const char* value;
    } cases[] = {
        {"MFG:Example;MDL:Model 100;CMD:LANG1,EXT;", "MDL", "Model 100"},
        {"MFG:Example;MDL:Model 100;CMD:LANG1,EXT;", "MFG", "Example"},
        {"MDL: Model 100 ;", "MDL", "Model 100"},
        {"MDL:\"Model 100\";", "MDL", "Model 100"},
        {"MDL:\t\" Model\t100 \"\t;", "MDL", "Model\t100"},
        {"mdl:Model 100", "MDL", ""},    // keys are case-sensitive
        {"MODEL:Model 100", "MDL", ""},  // long keys are not recognised
        {"MDL:A;MDL:B", "MDL", "A"},     // the first element counts
        {"MDL:a:b", "MDL", "a:b"},
        {"MDL:X", "MDL", "X"},
        {"", "MDL", ""},
        {"MDL:X", "   ", ""},  // a blank key matches nothing
        {"MDL:X", "", ""},
        {"MDL:X", " MDL\t", "X"},     // the wanted key is refined too
        {" \"MDL\" :X", "MDL", "X"},  // so is the element's key
        {"MDL;MDL:X", "MDL", ""},     // no colon: a key with an empty value
        {"MDLX;MDL:Y", "MDL", "Y"},
        {":MDL:X", ":MDL", "X"},  // a leading colon belongs to the key
        {":X", "", ""},
        {";;;", "MDL", ""},             // only separators
        {"MFG:A;;MDL:B;", "MDL", "B"},  // empty elements match nothing
        {"MDL:", "MDL", ""},
        {"\"\" : \"\";MDL:Z", "MDL", "Z"},  // quotes and blanks only
        {"MDL:X;CMD", "CMD", ""},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.value, SDeviceIdParser::GetValueByKey(c.deviceId, c.key).c_str())
            << "'" << c.deviceId << "' key '" << c.key << "'";
    }
    EXPECT_STREQ("Model 100", SDeviceIdParser::GetModelName("MFG:Example;MDL:Model 100;").c_str());
    EXPECT_STREQ("Example", SDeviceIdParser::GetVendorName("MFG:Example;MDL:Model 100;").c_str());
}

TEST(DeviceIdParser, CapabilityLists) {
    struct Case {
        const char* list;
        const char* capability;
        bool present;
    } cases[] = {
        {"LANG1, EXT", "EXT", true}, {"LANG1, EXT", "ext", false}, {"LANG1, EXT", "", false},
        {"LANG1, EXT", "  ", false}, {"LANG1,,EXT,", "EXT", true}, {"", "EXT", false},
        {",,,", "EXT", false},       {"EXTRA", "EXT", false},      {"\"EXT\"", " EXT ", true},
        {"LANG 1", "LANG 1", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.present, SDeviceIdParser::CheckCapabilityInList(c.list, c.capability))
            << "'" << c.list << "' / '" << c.capability << "'";
    }
}

TEST(DeviceIdParser, ExtendedDeviceIdCommand) {
    struct Case {
        const char* deviceId;
        bool supported;
    } cases[] = {
        {"MFG:Example;MDL:Model 100;CMD:LANG1,EXT;", true},
        {"CMD:LANG1;CMD:EXT;", false},  // the first CMD counts
        {"CMD:ext", false},
        {"COMMAND SET:EXT", false},
        {"MDL:X", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.supported, SDeviceIdParser::IsExtendedDeviceIdSupported(c.deviceId)) << c.deviceId;
    }
    EXPECT_TRUE(SDeviceIdParser::CheckCapability("CMD:PCL;FAX: G3 , T30", "FAX", "T30"));
}

}  // namespace
