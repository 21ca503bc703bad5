// The capability read: INQUIRY and EXTENDED INQUIRY from the simulated scanner turned into the
// capabilities record, the fall-back from endpoint zero to the bulk channel, and the field checks
// written to the log.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ScanFixture.h"
#include "vf/VSIPSDK/Inner/VSIPInquiry.h"
#include "vf/VSIPSDK/Inner/VSIPSessionImpl.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;
using namespace VelmoraFramework::VSIPSDK::Inner;
using R = VelmoraFramework::VSIPSDK::VSIPCapsResolution;
using S = VelmoraFramework::VSIPSDK::VSIPCapsSourceType;
using vftest::Bytes;
using vftest::SimulatedCapabilities;
using vftest::SimulatedFault;
namespace vsip = vftest::vsip;

namespace {

class CapabilitiesOverTcp : public vftest::ScanOverTcp {
protected:
    // Builds a fresh session on the fixture's open device and callback for every read, with short
    // command waits. It copies the session's compression types and colour structure before the
    // session is destroyed on return, and it copies them even when the read failed.
    VSIPRes::E read(VSIPCapabilities& caps, bool standardOnly = false) {
        VSIPSessionConfig config;
        config.standardInquiryOnly = standardOnly;
        VSIPSessionImpl session(device, callback, config);
        session.setCmdWaitTimeout(2000);
        session.setCmdRetryDelay(5);
        const VSIPRes::E result = session.getCapabilitiesUSBAuto(caps);
        compressionTypes = session.getCompressionTypes();
        colorStructure = session.getColorStructure();
        return result;
    }
    uint16_t compressionTypes = 0;
    uint32_t colorStructure = 0;
};

// The simulator logs only INQUIRY and EXTENDED INQUIRY. The logged NOT_SUPPORTED from endpoint
// zero shows that endpoint zero is tried first and that its failure moves the read to the TCP bulk
// channel.
TEST_F(CapabilitiesOverTcp, NetworkScannerIsAskedOnTheBulkChannel) {
    VSIPCapabilities caps;
    ASSERT_EQ(read(caps), VSIPRes::SUCCESS);
    EXPECT_EQ(scanner.opcodes(), (Bytes{vsip::INQUIRY, vsip::EXTENDED_INQUIRY}));
    EXPECT_TRUE(wasLogged("ERROR: doExecuteEP0: error, NOT_SUPPORTED")) << "endpoint zero first";

    EXPECT_TRUE(caps.valid);
    EXPECT_STREQ(caps.vendorId.c_str(), "VELMORA");
    EXPECT_STREQ(caps.productId.c_str(), "MFP 3300 Series");
    EXPECT_EQ(caps.resolutions, uint32_t(R::_75x75 | R::_100x100 | R::_150x150 | R::_200x200 | R::_300x300 |
                                         R::_600x600 | R::_1200x1200 | R::_2400x2400 | R::_4800x4800));
    EXPECT_EQ(caps.sourceTypes, uint16_t(S::FLATBED_RIGHT | S::ADF | S::DUPLEX_LONG_EDGE));
    EXPECT_EQ(caps.imageCompositions, 0x0F);
    EXPECT_EQ(caps.maxWidthFlatbed, VSIPFIX(8, 50));
    EXPECT_EQ(caps.maxWidthADF, VSIPFIX(8, 50));
    EXPECT_EQ(caps.maxLengthFlatbed, VSIPFIX(11, 69));
    // The simulated ADF length is 0, and the read replaces it with the window's maximum length,
    // 14.0.
    EXPECT_EQ(caps.maxLengthADF, VSIPFIX(14, 0)) << "0 means the window's maximum length";
    EXPECT_TRUE(caps.documentLoaded);
    EXPECT_TRUE(caps.extendedInquiry);
    EXPECT_TRUE(caps.timeoutProtocol);
    EXPECT_TRUE(caps.extendedWindow);
    EXPECT_TRUE(caps.startFromScanner);
    EXPECT_FALSE(caps.pageCount);
    EXPECT_EQ(caps.flatbedColorResolutions,
              uint32_t(R::_75x75 | R::_100x100 | R::_150x150 | R::_200x200 | R::_300x300 | R::_600x600 | R::_1200x1200));
    EXPECT_EQ(caps.defaultResolution, uint32_t(R::_300x300));
    EXPECT_EQ(caps.encryptionMode, uint32_t(VSIPEncryptionMode::AES_128));
    EXPECT_EQ(compressionTypes, 0x51);
    EXPECT_EQ(colorStructure, 0u);
}

// Without extended inquiry only INQUIRY is sent, and the extended fields keep their defaults:
// brightness and contrast 100, sharpness 4, rotation 0 and empty per-source sets.
TEST_F(CapabilitiesOverTcp, WithoutExtendedInquiryTheDefaultsStand) {
    scanner.setCapabilities(SimulatedCapabilities::FlatbedOnly());
    VSIPCapabilities caps;
    ASSERT_EQ(read(caps), VSIPRes::SUCCESS);
    EXPECT_EQ(scanner.opcodes(), (Bytes{vsip::INQUIRY}));
    EXPECT_EQ(caps.brightness, 100);
    EXPECT_EQ(caps.contrast, 100);
    EXPECT_EQ(caps.blurSharpness, 4);
    EXPECT_EQ(caps.rotation, 0u);
    EXPECT_EQ(caps.flatbedColorResolutions | caps.adfGrayResolutions | caps.adfBWResolutions, 0u);
    EXPECT_EQ(caps.maxLengthFlatbed, VSIPFIX(11, 69)) << "flatbed length 0 with a maximum of 14031";
    EXPECT_EQ(caps.sourceTypes, uint16_t(S::FLATBED_RIGHT));
    EXPECT_FALSE(caps.documentLoaded);
}

// With standardInquiryOnly the session never sends EXTENDED INQUIRY, so none of the extended flags
// is set.
TEST_F(CapabilitiesOverTcp, StandardInquiryOnlyReadsNoExtendedCapabilities) {
    VSIPCapabilities caps;
    ASSERT_EQ(read(caps, true), VSIPRes::SUCCESS);
    EXPECT_EQ(scanner.opcodes(), (Bytes{vsip::INQUIRY}));
    EXPECT_FALSE(caps.extendedInquiry);
    EXPECT_FALSE(caps.timeoutProtocol);
    EXPECT_FALSE(caps.extendedWindow);
}

// The scanner reports both crypto feature bits, but under the default session config the record
// keeps both flags false.
TEST_F(CapabilitiesOverTcp, CryptoFeaturesNeedAnEnabledLayer) {
    SimulatedCapabilities c;
    c.features |= vsip::ENCRYPTION_FEATURE | vsip::AUTHENTICATION_FEATURE;
    scanner.setCapabilities(c);
    VSIPCapabilities caps;
    ASSERT_EQ(read(caps), VSIPRes::SUCCESS);
    EXPECT_FALSE(caps.encryption);
    EXPECT_FALSE(caps.authentication);
}

// First read: INQUIRY answers NOT_SUPPORT, the result is NOT_SUPPORTED_BY_DEVICE, and the vendor
// id is left as it was. Second read: EXTENDED INQUIRY answers with a locked state, giving
// PROTOCOL_ERROR. The record keeps brightness 7, stays invalid, and the session reports no
// compression types.
TEST_F(CapabilitiesOverTcp, FailedInquiriesLeaveTheRecordAlone) {
    VSIPCapabilities caps;
    caps.vendorId = "untouched";
    caps.brightness = 7;
    scanner.addFault(SimulatedFault::StatusAt(vsip::INQUIRY, vsip::NOT_SUPPORT));
    EXPECT_EQ(read(caps), VSIPRes::NOT_SUPPORTED_BY_DEVICE);
    EXPECT_TRUE(wasLogged("[ERROR]: VSIPSessionImpl::getCapabilities: inquiry call failed"));
    EXPECT_STREQ(caps.vendorId.c_str(), "untouched");

    scanner.addFault(SimulatedFault::StateAt(vsip::EXTENDED_INQUIRY, vsip::LOCKED));
    scanner.addFault(SimulatedFault(SimulatedFault::MessageCode, vsip::EXTENDED_INQUIRY, vsip::STATE));
    EXPECT_EQ(read(caps), VSIPRes::PROTOCOL_ERROR);
    EXPECT_TRUE(wasLogged("[ERROR]: VSIPSessionImpl::getCapabilities: extended inquiry call failed"));
    EXPECT_EQ(caps.brightness, 7);
    EXPECT_FALSE(caps.valid);
    EXPECT_EQ(compressionTypes, 0) << "nor the session's own values";
}

// An INQUIRY answer without a message code is still accepted. Its capability dump is not logged,
// while the extended inquiry's dump still is.
TEST_F(CapabilitiesOverTcp, AnswerWithoutMessageCodeIsTakenUnchecked) {
    scanner.addFault(SimulatedFault(SimulatedFault::MessageCode, vsip::INQUIRY, vsip::NO_CODE));
    VSIPCapabilities caps;
    ASSERT_EQ(read(caps), VSIPRes::SUCCESS);
    EXPECT_TRUE(caps.valid);
    EXPECT_STREQ(caps.vendorId.c_str(), "VELMORA");
    EXPECT_FALSE(wasLogged("INQUIRY: DUMP CAPABILITIES"));
    EXPECT_TRUE(wasLogged("EXTENDED INQUIRY DUMP"));
}

// --- the record made of two answers

struct Answers {
    // Raw answer records filled straight from the simulator's bytes, so FillCapabilities can be
    // exercised without a device.
    VSIPInquiryResponse inquiry;
    VSIPExtendedInquiryResponse extended;
    explicit Answers(const SimulatedCapabilities& c = SimulatedCapabilities()) {
        const Bytes a = c.inquiryAnswer(), b = c.extendedInquiryAnswer();
        std::memcpy(inquiry.bytes, a.data(), a.size());
        std::memcpy(extended.bytes, b.data(), b.size());
    }
    // Calls FillCapabilities on the two stored records; features is the feature-bit byte passed
    // alongside them (0 by default).
    VSIPCapabilities fill(uint8_t features = 0) const {
        VSIPCapabilities caps;
        FillCapabilities(inquiry, extended, features, caps);
        return caps;
    }
};

// With reference 1 the flatbed is centred, with 2 it is left, and 3 adds no flatbed bit at all.
// Type 0x1C adds the feeder and both duplex edges, 0x01 gives the feeder alone, and 0x08 gives the
// feeder with short-edge duplex.
TEST(CapabilityRecord, SourcesFromScannerTypeAndReference) {
    const struct {
        uint8_t type, reference;
        uint16_t sources;
    } table[] = {{0x1C, 1, S::FLATBED_CENTER | S::ADF | S::DUPLEX_SHORT_EDGE | S::DUPLEX_LONG_EDGE},
                 {0x04, 2, S::FLATBED_LEFT},
                 {0x04, 3, 0},  // no flatbed bit for an unknown reference
                 {0x01, 0, S::ADF},
                 {0x08, 0, S::ADF | S::DUPLEX_SHORT_EDGE}};
    for (const auto& row : table) {
        SimulatedCapabilities c;
        c.scannerType = row.type;
        c.flatbedReference = row.reference;
        EXPECT_EQ(Answers(c).fill().sourceTypes, row.sources) << int(row.type) << "/" << int(row.reference);
    }
}

// Rotation 2 with current orientation 1 swaps width and length: flatbed 8.50 by 11.69 becomes
// 11.69 by 8.50, and the feeder's 14.0 length becomes its width. The flatbed side becomes left,
// and the two codes map to HOST_ROTATION and UPRIGHT.
TEST(CapabilityRecord, TurnedDeviceSwapsItsExtents) {
    SimulatedCapabilities c;
    c.rotation = 2;
    c.currentOrientation = 1;
    const VSIPCapabilities caps = Answers(c).fill();
    EXPECT_EQ(caps.maxWidthFlatbed, VSIPFIX(11, 69));
    EXPECT_EQ(caps.maxWidthADF, VSIPFIX(14, 0));
    EXPECT_EQ(caps.maxLengthFlatbed, VSIPFIX(8, 50));
    EXPECT_EQ(caps.maxLengthADF, VSIPFIX(8, 50));
    EXPECT_TRUE(caps.sourceTypes & S::FLATBED_LEFT);
    EXPECT_EQ(caps.rotation, uint32_t(VSIPRotationSupport::HOST_ROTATION));
    EXPECT_EQ(caps.currentOrientation, uint32_t(VSIPDocOrientation::UPRIGHT));
}

// The vendor ends at the first space or NUL, and the product starts after the run of them. A
// leading space gives an empty vendor. Thirty-two characters without a separator all go to the
// vendor, leaving the product empty.
TEST(CapabilityRecord, IdentificationText) {
    const struct {
        const char* text;
        size_t size;
        const char* vendor;
        const char* product;
    } table[] = {{"VEL  Model X 1", 14, "VEL", "Model X 1"},
                 {"VEL\0\0\0Model", 11, "VEL", "Model"},
                 {" Model", 6, "", "Model"},
                 {"VENDORONLY", 10, "VENDORONLY", ""},
                 {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 32, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", ""}};
    for (const auto& row : table) {
        Answers a;
        // Clears the 32-byte field first, so bytes from the default identification cannot trail
        // the row's shorter text.
        std::memset(a.inquiry.bytes + 4, 0, 32);
        std::memcpy(a.inquiry.bytes + 4, row.text, row.size);
        VFString vendor, product;
        ReadIdentification(a.inquiry, vendor, product);
        EXPECT_STREQ(vendor.c_str(), row.vendor);
        EXPECT_STREQ(product.c_str(), row.product);
    }
}

// Traces: fax-only resolutions and the GRAY16/RGB12 compositions both map to 0. Document status 2
// on a flatbed gives not loaded. Encryption byte 1 gives AES_256. Accounting 0xF5 keeps only 0x5.
// Colour threshold 6 has no pair and gives 0, while grey 10 gives 4800. anotherPage 2 gives false.
// Non-zero sbsc and fringe values give true. Rotation 4 falls to 0.
TEST(CapabilityRecord, FieldMappings) {
    SimulatedCapabilities c;
    c.resolutions = 0x0C;  // the two fax pairs only
    c.imageComposition = 0x14;  // GRAY16 and RGB12: neither counts
    c.scannerType = vsip::FLATBED | vsip::PAGE_COUNT;
    c.documentStatus = 2;
    c.encryptionMode = 1;
    c.accountingModes = 0xF5;
    c.colorThreshold = 6;  // no pair
    c.grayThreshold = 10;
    c.anotherPage = 2;
    c.sbsc = 9;
    c.fringeRemoval = 3;
    c.rotation = 4;
    const VSIPCapabilities caps = Answers(c).fill();
    EXPECT_EQ(caps.resolutions, 0u);
    EXPECT_EQ(caps.imageCompositions, 0);
    EXPECT_TRUE(caps.pageCount);
    EXPECT_FALSE(caps.documentLoaded) << "a flatbed holds no loaded document";
    EXPECT_EQ(caps.encryptionMode, uint32_t(VSIPEncryptionMode::AES_256));
    EXPECT_EQ(caps.accountingModes, 0x5u);
    EXPECT_EQ(caps.colorMixedRotationThreshold, 0u);
    EXPECT_EQ(caps.grayMixedRotationThreshold, uint32_t(R::_4800x4800));
    EXPECT_FALSE(caps.supportAnotherPage) << "only 1 means yes";
    EXPECT_TRUE(caps.sbsc);
    EXPECT_TRUE(caps.fringeRemoval);
    EXPECT_EQ(caps.rotation, 0u);

    // presetDefaults overwrites the extended record, so the defaults apply even though c was
    // changed. Passing only the TIMEOUT bit turns on the timeout protocol without the extended
    // window. Encryption byte 0 gives AES_128.
    Answers defaults(c);
    defaults.extended.presetDefaults();
    const VSIPCapabilities d = defaults.fill(VSIPFeatureBits::TIMEOUT);
    EXPECT_EQ(d.brightness, 100);
    EXPECT_EQ(d.blurSharpness, 4);
    EXPECT_EQ(d.encryptionMode, uint32_t(VSIPEncryptionMode::AES_128)) << "encryption byte 0";
    EXPECT_TRUE(d.timeoutProtocol);
    EXPECT_FALSE(d.extendedWindow);
}

// --- the checks written to the log

struct CheckCase {
    // change edits the default simulated scanner before it answers, and line must match one log
    // line exactly once the category is stripped.
    const char* name;
    std::function<void(SimulatedCapabilities&)> change;
    const char* line;
};

class InquiryChecks : public vftest::ScanOverTcp, public ::testing::WithParamInterface<CheckCase> {};

// Calls getCapabilitiesStandard directly with a default config. The checks only write to the log,
// so the read must succeed even for the rows that log errors.
TEST_P(InquiryChecks, LogTheField) {
    SimulatedCapabilities c;
    GetParam().change(c);
    scanner.setCapabilities(c);
    VSIPSessionImpl session(device, callback, VSIPSessionConfig());
    VSIPCapabilities caps;
    ASSERT_EQ(session.getCapabilitiesStandard(caps), VSIPRes::SUCCESS) << "checks never fail the read";
    EXPECT_TRUE(wasLogged(GetParam().line)) << GetParam().line << "\n" << logText();
}

// Rows whose change does nothing check the dump lines of the default scanner, and every other row
// changes one field. Colour sequence 5 only warns, while 6 is an error. Accounting 0x9 prints two
// names with a trailing space, and the default prints UNKNOWN.
INSTANTIATE_TEST_SUITE_P(
    Table, InquiryChecks,
    ::testing::Values(
        CheckCase{"VendorLine", [](SimulatedCapabilities&) {}, "    Vendor ID = VELMORA"},
        CheckCase{"ProductLine", [](SimulatedCapabilities&) {}, "    Product ID = MFP 3300 Series"},
        CheckCase{"ResolutionLine", [](SimulatedCapabilities&) {},
                  "    Supported resolutions = [ _75x75 _100x100 _150x150 _200x200 _300x300 _600x600 _1200x1200 "
                  "_2400x2400 _4800x4800 ]"},
        CheckCase{"TypeLine", [](SimulatedCapabilities&) {},
                  "    Scanner Type = [ SHEET_LINE FLATBED DUPLEX_SIDE START_FROM_SCANNER ]"},
        CheckCase{"FeatureLine", [](SimulatedCapabilities&) {},
                  "    Additionals     = [ EXTENDED_INQUIRY TIMEOUT EXTENDED_SET_WND_PARAMS]"},
        CheckCase{"LengthsLine", [](SimulatedCapabilities&) {}, "    Max Flatbed length = 14031"},
        CheckCase{"NoVendor", [](SimulatedCapabilities& c) { c.identification = ""; },
                  "ERROR: INQUIRY wrong Vendor ID (not specified)"},
        CheckCase{"NoProduct", [](SimulatedCapabilities& c) { c.identification = "VELMORA"; },
                  "ERROR: INQUIRY wrong Product ID (not specified)"},
        CheckCase{"NoResolutions", [](SimulatedCapabilities& c) { c.resolutions = 0; },
                  "ERROR: INQUIRY wrong Supported Resolutions (0x0)"},
        CheckCase{"FaxResolutionsOnly", [](SimulatedCapabilities& c) { c.resolutions = 0x0C; },
                  "WARNING: INQUIRY suspicious Supported Resolutions (75, 100, 150, 200, 300 or 600 is not supported)"},
        CheckCase{"DuplexWithoutFeeder", [](SimulatedCapabilities& c) { c.scannerType = vsip::DUPLEX_PATH; },
                  "WARNING: INQUIRY suspicious Scanner Type (Duplex but not ADF)"},
        CheckCase{"NoGrey", [](SimulatedCapabilities& c) { c.imageComposition = 0x21; },
                  "ERROR: INQUIRY wrong Image Composition (Gray8 or Rgb24 is not supported)"},
        CheckCase{"NoHalftone", [](SimulatedCapabilities& c) { c.imageComposition = 0x29; },
                  "WARNING: INQUIRY suspicious Image Composition (Halftone is not supported)"},
        CheckCase{"ColourSequence", [](SimulatedCapabilities& c) { c.colorSequence = 5; },
                  "WARNING: INQUIRY suspicious Color Sequence (not R-G-B)"},
        CheckCase{"UnknownColourSequence", [](SimulatedCapabilities& c) { c.colorSequence = 6; },
                  "ERROR: INQUIRY wrong Color Sequence (0x6)"},
        CheckCase{"NoUncompressed", [](SimulatedCapabilities& c) { c.compressionTypes = 0x10; },
                  "WARNING: INQUIRY Uncompressed is not supported"},
        CheckCase{"NarrowWindow", [](SimulatedCapabilities& c) { c.maxWidth = 10000; },
                  "ERROR: INQUIRY wrong Max Window Width (Letter does not fit: 10000 bu)"},
        CheckCase{"ShortFlatbed",
                  [](SimulatedCapabilities& c) {
                      // Narrows the type to a flatbed alone, together with the shorter length that
                      // the A4 check reports.
                      c.scannerType = vsip::FLATBED;
                      c.maxLength = 14000;
                  },
                  "ERROR: INQUIRY wrong Max Window Length (A4 does not fit: 14000 bu)"},
        CheckCase{"FeederLongerThanWindow", [](SimulatedCapabilities& c) { c.maxAdfLength = 20000; },
                  "ERROR: INQUIRY wrong Max ADF Length (greater then Max Window Length: 20000 > 16800)"},
        CheckCase{"FlatbedWithoutDocument",
                  [](SimulatedCapabilities& c) {
                      // Status 1 on a scanner that is a flatbed alone is the combination the Not
                      // Loaded warning reports.
                      c.scannerType = vsip::FLATBED;
                      c.documentStatus = 1;
                  },
                  "WARNING: INQUIRY suspicious Document Status (Not Loaded for Flatbed scanner)"},
        CheckCase{"Brightness", [](SimulatedCapabilities& c) { c.brightness = 201; },
                  "ERROR: EXTENDED INQUIRY wrong brightness: 201"},
        CheckCase{"MixedWithoutThreshold", [](SimulatedCapabilities& c) { c.rotation = 3; },
                  "ERROR: EXTENDED INQUIRY wrong Mixed Rotation Threshold value!"},
        CheckCase{"ThresholdWithoutMixed", [](SimulatedCapabilities& c) { c.colorThreshold = 5; },
                  "WARNING: EXTENDED INQUIRY wrong Mixed Rotation Threshold value!"},
        CheckCase{"UprightWithoutRotation", [](SimulatedCapabilities& c) { c.currentOrientation = 1; },
                  "ERROR: EXTENDED INQUIRY wrong current orientation!"},
        CheckCase{"UnknownEncryption", [](SimulatedCapabilities& c) { c.encryptionMode = 2; },
                  "ERROR: EXTENDED INQUIRY unknown encryption mode!"},
        CheckCase{"ExtendedValues", [](SimulatedCapabilities&) {}, "    Encryption mode = _AES_128"},
        CheckCase{"AccountingNone", [](SimulatedCapabilities&) {}, "    Accounting modes = UNKNOWN"},
        CheckCase{"Accounting", [](SimulatedCapabilities& c) { c.accountingModes = 0x9; },
                  "    Accounting modes = ACCOUNTING PINCODE_PASSWORD "},
        CheckCase{"DefaultResolution", [](SimulatedCapabilities&) {}, "    Default UI resolution  = _300x300"},
        CheckCase{"FlatbedSet", [](SimulatedCapabilities&) {},
                  "    Flatbed Resolutions = 75x75, 100x100, 150x150, 200x200, 300x300, 600x600, 1200x1200"},
        CheckCase{"Sbsc", [](SimulatedCapabilities&) {}, "    SBSC mode support      = No"}),
    [](const ::testing::TestParamInfo<CheckCase>& i) { return std::string(i.param.name); });

}  // namespace
