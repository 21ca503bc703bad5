#pragma once
// The value records that the scan SDK and its user exchange: lengths in inches, resolution-pair
// sets, the parameter enumerations, the requested scan parameters, the device capabilities and
// the session configuration. They carry no behaviour beyond copying and text forms.

#include <cstdint>

#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace VSIPSDK {

// A length as whole inches and hundredths of an inch.
struct VSIPFIX {
    uint8_t inch = 0;
    uint8_t hundredths = 0;

    VSIPFIX() {}
    VSIPFIX(uint8_t inches, uint8_t hundredthsOfInch) : inch(inches), hundredths(hundredthsOfInch) {}

    // From 1/1200 inch: the hundredths are the nearest hundredth and may reach 100, which is
    // kept as it is rather than carried into the inches.
    static VSIPFIX FromBasicUnits(uint32_t units);
    // To 1/1200 inch; the hundredths term is truncated.
    uint32_t toBasicUnits() const { return inch * 1200u + hundredths * 1200u / 100u; }
    // "%d.%02d".
    VFString toString() const;

    bool operator==(const VSIPFIX& o) const { return inch == o.inch && hundredths == o.hundredths; }
    bool operator!=(const VSIPFIX& o) const { return !(*this == o); }
};

// A set of resolution pairs, one bit each.
struct VSIPCapsResolution {
    enum E : uint32_t {
        NONE = 0,
        _75x75 = 1u << 0,
        _100x100 = 1u << 1,
        _150x150 = 1u << 2,
        _200x200 = 1u << 3,
        _300x300 = 1u << 4,
        _300x600 = 1u << 5,
        _600x300 = 1u << 6,
        _600x600 = 1u << 7,
        _600x1200 = 1u << 8,
        _600x2400 = 1u << 9,
        _1200x600 = 1u << 10,
        _1200x1200 = 1u << 11,
        _1200x2400 = 1u << 12,
        _2400x2400 = 1u << 13,
        _2400x4800 = 1u << 14,
        _4800x4800 = 1u << 15,
        _4800x9600 = 1u << 16,
        _9600x9600 = 1u << 17,
    };
    static const uint32_t kBits = 18;

    // The pair names of the set bits ("75x75", ...) joined by ", "; "<void>" for the empty set
    // and "<unknown>" for bits above the eighteen.
    static VFString toStringEx(uint32_t set);
    // The name of a single pair: "_75x75" ... "_9600x9600", "UNDEFINED" for 0, "" otherwise.
    static const char* nameOf(uint32_t bit);
    // The pair bit of a horizontal and vertical resolution in dpi; 0 when there is none.
    static uint32_t FromResolutions(uint32_t x, uint32_t y);
    // The resolutions of a single pair bit; false for anything else.
    static bool ToResolutions(uint32_t bit, uint32_t& x, uint32_t& y);
    // A device resolution code (1..10) as one pair bit; 0 for code 6 and codes outside.
    static uint32_t FromDeviceCode(uint32_t code);
    // A square set (bits 0..9 for 75, 100, 150, 200, 300, -, 600, 1200, 2400, 4800 dpi).
    static uint32_t FromSquareSet(uint16_t set);
};

// The value is the resolution in dpi.
struct VSIPParamResolution {
    enum E : uint32_t {
        _75 = 75,
        _100 = 100,
        _150 = 150,
        _200 = 200,
        _300 = 300,
        _600 = 600,
        _1200 = 1200,
        _2400 = 2400,
        _4800 = 4800,
        _9600 = 9600,
    };
    // "_75" ... "_9600"; "" for any other value.
    static const char* toString(uint32_t value);
};

struct VSIPParamImageComposition {
    enum E : uint32_t { LINEART = 0, HALF_TONE = 1, GRAY = 2, RGB = 3 };
    static const char* toString(uint32_t value);
};

struct VSIPParamSourceType {
    enum E : uint32_t { FLATBED = 0, ADF = 1, DUPLEX_SHORT_EDGE = 2, DUPLEX_LONG_EDGE = 3, AUTO = 4 };
    static const char* toString(uint32_t value);
};

struct VSIPParamQuality {
    enum E : uint32_t { SPEED = 0, QUALITY = 1 };
    static const char* toString(uint32_t value);
};

struct VSIPParamCMS {
    enum E : uint32_t { DISABLED = 0, PERCEPTUAL = 1, SATURATION = 2, RELATIVE = 3 };
    // RELATIVE prints as "_RELATIVE".
    static const char* toString(uint32_t value);
};

struct VSIPParamImageMode {
    enum E : uint32_t { NONE = 0, PHOTO = 1, TEXT = 2, MIXED = 3 };
    // NONE prints as "DISABLED".
    static const char* toString(uint32_t value);
};

struct VSIPDocOrientation {
    enum E : uint32_t { SIDEWAYS = 0, UPRIGHT = 1, DEVICE_DEFINED = 2 };
    static const char* toString(uint32_t value);
};

// The same values as the bits of the capability accountingModes.
struct VSIPAccountingMode {
    enum E : uint32_t { ACCOUNTING = 1, ID_ONLY = 2, UP_TOKEN = 4, PINCODE_PASSWORD = 8 };
    static const char* toString(uint32_t value);
};

// The permission asked for in user authentication; 1 is the one the command carries a flag for.
struct VSIPPermission {
    enum E : uint32_t { DEFAULT = 0, EXTENDED = 1 };
};

struct VSIPRotationSupport {
    enum E : uint32_t { NONE = 0, DEVICE_ROTATION = 1, HOST_ROTATION = 2, MIXED_ROTATION = 3 };
};

struct VSIPEncryptionMode {
    enum E : uint32_t { UNKNOWN = 0, AES_128 = 1, AES_256 = 2 };
};

// 0..200; the text names the nearest of five levels.
struct VSIPParamBrightness {
    enum E : uint8_t { DARKEST = 0, DARKER = 50, NORMAL = 100, LIGHTEN = 150, LIGHTEST = 200 };
    // "DARKEST" ... "LIGHTEST" for (value + 25) / 50 = 0 .. 4; "" from 225 up.
    static const char* toString(uint32_t value);
};

// Bits of VSIPCapabilities::imageCompositions.
struct VSIPCapsImageComposition {
    enum E : uint16_t { LINEART = 1u << 0, HALFTONE = 1u << 1, GRAY = 1u << 2, RGB = 1u << 3 };
};

// Bits of VSIPCapabilities::sourceTypes.
struct VSIPCapsSourceType {
    enum E : uint16_t {
        FLATBED_RIGHT = 1u << 0,
        FLATBED_CENTER = 1u << 1,
        FLATBED_LEFT = 1u << 2,
        ADF = 1u << 3,
        DUPLEX_SHORT_EDGE = 1u << 4,
        DUPLEX_LONG_EDGE = 1u << 5,
    };
    static const uint16_t kFlatbed = FLATBED_RIGHT | FLATBED_CENTER | FLATBED_LEFT;
    static const uint16_t kFeeder = ADF | DUPLEX_SHORT_EDGE | DUPLEX_LONG_EDGE;
};

// What the user asks of a scan. The password is a secret: it is never logged.
struct VSIPParameters {
    uint32_t resolutionX = VSIPParamResolution::_75;
    uint32_t resolutionY = VSIPParamResolution::_75;
    uint32_t imageComposition = VSIPParamImageComposition::RGB;
    uint32_t sourceType = VSIPParamSourceType::FLATBED;
    VSIPFIX offsetX;
    VSIPFIX offsetY;
    VSIPFIX width;   // 0: the whole extent
    VSIPFIX length;  // 0: the whole extent
    uint32_t quality = VSIPParamQuality::QUALITY;
    uint32_t cms = VSIPParamCMS::DISABLED;
    uint32_t backgroundRemoval = 0;  // 1: on
    uint32_t descreen = 0;           // 1: on
    uint32_t fringeRemoval = 0;      // 1: on
    uint8_t brightness = VSIPParamBrightness::NORMAL;
    bool startFromScanner = false;
    bool anotherPage = false;
    bool autoStartFirstPage = false;
    uint16_t startFromScannerTimeout = 0;  // seconds; 0 means 300
    bool timeoutProtocol = false;
    uint8_t pageCount = 0;
    VFString userId;
    VFString password;
    bool useObjectPosition = true;
    uint32_t rawMode = 0;
    uint32_t accountingMode = VSIPAccountingMode::ACCOUNTING;
    uint32_t permission = VSIPPermission::DEFAULT;
    uint32_t imageMode = VSIPParamImageMode::NONE;
    uint32_t orientation = VSIPDocOrientation::DEVICE_DEFINED;
    bool sbsc = false;
};

// What the device can do, as its inquiry answers say.
struct VSIPCapabilities {
    uint32_t resolutions = 0;
    uint32_t flatbedColorResolutions = 0;
    uint32_t adfColorResolutions = 0;
    uint32_t flatbedGrayResolutions = 0;
    uint32_t adfGrayResolutions = 0;
    uint32_t flatbedBWResolutions = 0;
    uint32_t adfBWResolutions = 0;
    uint16_t imageCompositions = 0;  // VSIPCapsImageComposition bits
    uint16_t sourceTypes = 0;        // VSIPCapsSourceType bits
    VSIPFIX maxWidthFlatbed;
    VSIPFIX maxWidthADF;
    VSIPFIX maxLengthFlatbed;
    VSIPFIX maxLengthADF;
    bool documentLoaded = false;
    bool valid = false;
    bool extendedInquiry = false;
    bool encryption = false;
    bool authentication = false;
    bool timeoutProtocol = false;
    bool extendedWindow = false;
    bool startFromScanner = false;
    bool supportAnotherPage = false;
    bool pageCount = false;
    uint8_t brightness = 100;
    uint8_t contrast = 100;
    uint8_t blurSharpness = 4;
    bool fringeRemoval = false;
    uint8_t backgroundRemoval = 0;
    uint32_t rotation = VSIPRotationSupport::NONE;
    uint32_t colorMixedRotationThreshold = 0;
    uint32_t grayMixedRotationThreshold = 0;
    uint32_t bwMixedRotationThreshold = 0;
    uint32_t currentOrientation = VSIPDocOrientation::SIDEWAYS;
    bool extendedBrightness = false;
    uint32_t encryptionMode = VSIPEncryptionMode::UNKNOWN;
    uint32_t accountingModes = 0;
    VFString vendorId;
    VFString productId;
    uint32_t defaultResolution = 0;
    bool sbsc = false;
};

// Given to a scan session when it is made.
struct VSIPSessionConfig {
    bool standardInquiryOnly = false;  // read no extended capabilities
    bool strictBlockType = false;      // read an empty block that is not the last one again
};

// Bit sets as lists of names.
struct SReport {
    // Replaces text with the names of the set bits of mask, joined by ", ": "<void>" for an empty
    // mask or table, "<unknown>" for a null table or for set bits beyond the table.
    static void bits(uint32_t mask, const char* const* names, uint64_t count, VFString& text);
};

}  // namespace VSIPSDK
}  // namespace VelmoraFramework
