// The value records of the scan SDK: result names, inch lengths, resolution sets and their texts,
// and the defaults of the requested parameters and the capabilities.
#include <gtest/gtest.h>

#include <string>

#include "vf/Common/SDeviceRes.h"
#include "vf/VSIPSDK/Inner/VSIPProtocol.h"
#include "vf/VSIPSDK/Inner/VSIPResolutionMxN.h"
#include "vf/VSIPSDK/VSIPRes.h"
#include "vf/VSIPSDK/VSIPTypes.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;

namespace {

// Result codes beyond the named ones, such as 27 and the largest uint32, fall back to
// "UNDEFINED_ERROR". Unnamed status code 6 and message code 0x21 give an empty string instead of a
// fallback name.
TEST(VsipRecords, ResultNames) {
    EXPECT_STREQ(VSIPRes::toString(VSIPRes::SUCCESS), "SUCCESS");
    EXPECT_STREQ(VSIPRes::toString(VSIPRes::ZAVORUVE), "ZAVORUVE");
    EXPECT_STREQ(VSIPRes::toString(26), "PROTOCOL_ERROR");
    EXPECT_STREQ(VSIPRes::toString(27), "UNDEFINED_ERROR");
    EXPECT_STREQ(VSIPRes::toString(0xFFFFFFFFu), "UNDEFINED_ERROR");
    EXPECT_STREQ(VSIPStatusCode::toString(9), "SCANNER_IN_USE");
    EXPECT_STREQ(VSIPStatusCode::toString(255), "NOT_SUPPORT");
    EXPECT_STREQ(VSIPStatusCode::toString(6), "");
    EXPECT_STREQ(VSIPMsgCode::toString(0x81), "END_BLOCK");
    EXPECT_STREQ(VSIPMsgCode::toString(0x70), "JPEG_HEADER_BLOCK");
    EXPECT_STREQ(VSIPMsgCode::toString(0x21), "");
}

TEST(VsipRecords, DeviceResultsTranslate) {
    using Common::SDeviceRes;
    const struct {
        SDeviceRes::E device;
        VSIPRes::E scan;
    } table[] = {{SDeviceRes::SUCCESS, VSIPRes::SUCCESS},
                 {SDeviceRes::UNKNOWN, VSIPRes::UNKNOWN_ERROR},
                 {SDeviceRes::MISUSE, VSIPRes::INVALID_PARAMETER},
                 {SDeviceRes::NOT_SUPPORTED, VSIPRes::NOT_SUPPORTED},
                 {SDeviceRes::ACCESS_ERROR, VSIPRes::DEVICE_ACCESS_ERROR},
                 {SDeviceRes::TIMEOUT, VSIPRes::DEVICE_TIMEOUT},
                 {SDeviceRes::IO_ERROR, VSIPRes::DEVICE_IO_ERROR},
                 {SDeviceRes::CANCEL, VSIPRes::UNKNOWN_ERROR},  // only the scan's own callback cancels
                 {static_cast<SDeviceRes::E>(99), VSIPRes::UNKNOWN_ERROR}};
    // Only CANCEL and the out-of-range value 99 share UNKNOWN_ERROR with UNKNOWN. Every other
    // device result has its own scan result. The device code is streamed on failure so the failing
    // row is named.
    for (const auto& row : table) EXPECT_EQ(Inner::TranslateError(row.device), row.scan) << row.device;
}

// The rows fit 1200 units per inch and 12 per hundredth, rounded to the nearest hundredth. For
// example, 14031 is 11 inches plus 831 units, and 831 / 12 = 69.25, giving 69. Likewise 5 units
// give 0.00 and 6 give 0.01. In 11999, the remainder of 1199 units rounds to 100 hundredths
// without carrying into the inch, so the text shows "9.100". Values below 10 are padded to two
// digits.
TEST(VsipRecords, InchLengthsFromBasicUnits) {
    const struct {
        uint32_t units;
        int inch, hundredths;
        const char* text;
    } table[] = {{10200, 8, 50, "8.50"}, {10199, 8, 50, "8.50"},  {11999, 9, 100, "9.100"},
                 {14031, 11, 69, "11.69"}, {0, 0, 0, "0.00"},     {1194, 0, 100, "0.100"},
                 {1193, 0, 99, "0.99"},    {5, 0, 0, "0.00"},     {6, 0, 1, "0.01"}};
    for (const auto& row : table) {
        const VSIPFIX v = VSIPFIX::FromBasicUnits(row.units);
        EXPECT_EQ(v.inch, row.inch) << row.units;
        EXPECT_EQ(v.hundredths, row.hundredths) << row.units;
        EXPECT_STREQ(v.toString().c_str(), row.text) << row.units;
    }
    EXPECT_EQ(VSIPFIX(8, 50).toBasicUnits(), 10200u);
    // 11 inches give 13200 and 69 hundredths give 828, so the round trip from 14031 loses 3 units.
    EXPECT_EQ(VSIPFIX(11, 69).toBasicUnits(), 14028u) << "the hundredths term is truncated";
    // 9 inches give 10800 and 100 hundredths give 1200, reaching 12000 exactly.
    EXPECT_EQ(VSIPFIX(9, 100).toBasicUnits(), 12000u);
}

TEST(VsipRecords, ReportBits) {
    const char* const three[] = {"one", "two", "three"};
    const char* const gaps[] = {"a", nullptr, ""};
    VFString text("old");
    const struct {
        uint32_t mask;
        const char* const* names;
        uint64_t count;
        const char* expected;
    } table[] = {{0x5, three, 3, "one, three"},
                 {0x9, three, 3, "one, <unknown>"},
                 {0x8, three, 3, "<unknown>"},
                 {0, three, 3, "<void>"},
                 {0x1, three, 0, "<void>"},
                 {0x1, nullptr, 3, "<unknown>"},
                 {0x7, gaps, 3, "a, , "}};
    // The same text object, starting as "old", is reused for every row, so each call must replace
    // its content rather than append.
    for (const auto& row : table) {
        // Set bits are joined with ", " by position. A bit at or past the count prints "<unknown>"
        // once. A zero mask or zero count prints "<void>". A null name table prints "<unknown>". A
        // null or empty name entry prints nothing between separators.
        SReport::bits(row.mask, row.names, row.count, text);
        EXPECT_STREQ(text.c_str(), row.expected) << row.mask;
    }
}

TEST(VsipRecords, ResolutionSetTexts) {
    using R = VSIPCapsResolution;
    // Public names drop the underscore and are joined with ", ", matching the bits report format.
    EXPECT_STREQ(R::toStringEx(R::_75x75 | R::_600x600).c_str(), "75x75, 600x600");
    EXPECT_STREQ(R::toStringEx(0).c_str(), "<void>");
    // Bit 20 has no public name and so prints "<unknown>".
    EXPECT_STREQ(R::toStringEx(R::_75x75 | (1u << 20)).c_str(), "75x75, <unknown>");
    EXPECT_STREQ(R::nameOf(R::_300x300), "_300x300");
    EXPECT_STREQ(R::nameOf(0), "UNDEFINED");
    // nameOf answers only a single bit; a combined set gets an empty string.
    EXPECT_STREQ(R::nameOf(R::_75x75 | R::_100x100), "");

    using D = Inner::VSIPResolutionMxN;
    // Inner names keep their leading underscore, each followed by a space, and come out in bit
    // order from lowest up, so 0x1001 gives _75x75 (bit 0) before _100x100 (bit 12).
    EXPECT_STREQ(D::toStringEx(0x1001).c_str(), "_75x75 _100x100 ") << "bit 0 before bit 12";
    EXPECT_STREQ(D::toStringEx(0).c_str(), "");
    // Unlike the public form, unnamed high bits 20–31 are dropped silently, with no "<unknown>"
    // marker.
    EXPECT_STREQ(D::toStringEx(0xFFF00000u).c_str(), "");
    // The output follows bit order, not the order the flags were combined in.
    EXPECT_STREQ(D::toStringEx(D::_600x300 | D::_150x150).c_str(), "_150x150 _600x300 ");
}

TEST(VsipRecords, DeviceResolutionSetsBecomePairs) {
    using D = Inner::VSIPResolutionMxN;
    using R = VSIPCapsResolution;
    // The asymmetric pairs cross over by bit number, and the fax pairs have none.
    EXPECT_EQ(D::ToCapsResolution(D::_600x300), uint32_t(R::_300x600));
    EXPECT_EQ(D::ToCapsResolution(D::_300x600), uint32_t(R::_600x300));
    // Both fax pairs map to no public bit, so the set becomes empty.
    EXPECT_EQ(D::ToCapsResolution(D::_98x203 | D::_196x203), 0u);
    EXPECT_EQ(D::ToCapsResolution(D::_100x100 | D::_9600x9600), uint32_t(R::_100x100 | R::_9600x9600));
    // Asymmetric pairs come out with their numbers swapped.
    EXPECT_EQ(D::ToCapsResolution(D::_2400x600 | D::_2400x1200), uint32_t(R::_600x2400 | R::_1200x2400));

    // 0x03FF sets bits 0–9 but yields nine resolutions, because bit 5 maps to nothing.
    EXPECT_EQ(R::FromSquareSet(0x03FF), uint32_t(R::_75x75 | R::_100x100 | R::_150x150 | R::_200x200 | R::_300x300 |
                                                R::_600x600 | R::_1200x1200 | R::_2400x2400 | R::_4800x4800));
    EXPECT_EQ(R::FromSquareSet(0xFC20), 0u) << "bit 5 and bits 10-15 stand for nothing";
    const uint32_t byCode[] = {0,          R::_75x75,     R::_100x100,   R::_150x150, R::_200x200, R::_300x300, 0,
                               R::_600x600, R::_1200x1200, R::_2400x2400, R::_4800x4800, 0};
    // Device codes 0, 6 and 11 give no resolution; codes 1–5 and 7–10 each give one square
    // resolution.
    for (uint32_t code = 0; code < sizeof byCode / sizeof byCode[0]; ++code)
        EXPECT_EQ(R::FromDeviceCode(code), byCode[code]) << code;
}

// Some names carry a leading underscore and others differ from the member, so callers cannot build
// them from the enum name.
TEST(VsipRecords, ParameterTexts) {
    EXPECT_STREQ(VSIPParamCMS::toString(VSIPParamCMS::RELATIVE), "_RELATIVE");
    EXPECT_STREQ(VSIPParamImageMode::toString(VSIPParamImageMode::NONE), "DISABLED");
    EXPECT_STREQ(VSIPParamResolution::toString(600), "_600");
    EXPECT_STREQ(VSIPParamResolution::toString(601), "");
    const struct {
        uint32_t value;
        const char* name;
    } brightness[] = {{0, "DARKEST"}, {24, "DARKEST"}, {25, "DARKER"}, {100, "NORMAL"},
                      {200, "LIGHTEST"}, {224, "LIGHTEST"}, {225, ""}};
    // Brightness maps by band: 0–24 gives DARKEST, and 200–224 gives LIGHTEST. Values from 225 up
    // match no band and give an empty string.
    for (const auto& row : brightness) EXPECT_STREQ(VSIPParamBrightness::toString(row.value), row.name) << row.value;
}

TEST(VsipRecords, Defaults) {
    // A default-built request is 75×75 RGB from the flatbed, with zero-length width and length and
    // no credentials.
    const VSIPParameters p;
    EXPECT_EQ(p.resolutionX, 75u);
    EXPECT_EQ(p.resolutionY, 75u);
    EXPECT_EQ(p.imageComposition, uint32_t(VSIPParamImageComposition::RGB));
    EXPECT_EQ(p.sourceType, uint32_t(VSIPParamSourceType::FLATBED));
    EXPECT_EQ(p.quality, uint32_t(VSIPParamQuality::QUALITY));
    EXPECT_EQ(p.brightness, 100);
    EXPECT_TRUE(p.useObjectPosition);
    EXPECT_EQ(p.orientation, uint32_t(VSIPDocOrientation::DEVICE_DEFINED));
    EXPECT_EQ(p.accountingMode, uint32_t(VSIPAccountingMode::ACCOUNTING));
    EXPECT_EQ(p.width, VSIPFIX());
    EXPECT_EQ(p.length, VSIPFIX());
    EXPECT_TRUE(p.userId.isEmpty());
    EXPECT_TRUE(p.password.isEmpty());

    // Changing the copy's password leaves the source empty, so copy and assignment do not share
    // password storage.
    VSIPParameters copy = p;
    copy.password = "secret";
    VSIPParameters other;
    other = copy;
    EXPECT_STREQ(other.password.c_str(), "secret");
    EXPECT_TRUE(p.password.isEmpty());

    // Capabilities start marked invalid with no resolutions or sources until filled from a device.
    const VSIPCapabilities c;
    EXPECT_EQ(c.brightness, 100);
    EXPECT_EQ(c.contrast, 100);
    EXPECT_EQ(c.blurSharpness, 4);
    EXPECT_FALSE(c.valid);
    EXPECT_EQ(c.resolutions, 0u);
    EXPECT_EQ(c.sourceTypes, 0);
    EXPECT_TRUE(c.vendorId.isEmpty());

    // Both session checks are off by default.
    const VSIPSessionConfig config;
    EXPECT_FALSE(config.standardInquiryOnly);
    EXPECT_FALSE(config.strictBlockType);
}

}  // namespace
