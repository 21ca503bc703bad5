// Text forms and conversions of the scan SDK's value records.
#include "vf/VFStringRoutines.h"
#include "vf/VSIPSDK/Inner/VSIPResolutionMxN.h"
#include "vf/VSIPSDK/VSIPRes.h"
#include "vf/VSIPSDK/VSIPTypes.h"

namespace VelmoraFramework {
namespace VSIPSDK {

namespace {

// Returns names[value] when value indexes the array and that entry is not null, else other; N is
// deduced from the array, so each table bounds its own lookups.
template <size_t N>
const char* NameAt(const char* const (&names)[N], uint32_t value, const char* other) {
    return value < N && names[value] != nullptr ? names[value] : other;
}

// Indexed by VSIPRes value; toString falls back to "UNDEFINED_ERROR" for any value past the last
// entry.
const char* const kResNames[] = {"SUCCESS",
                                 "CANCEL",
                                 "UNKNOWN_ERROR",
                                 "NO_DOCUMENT",
                                 "DOCUMENT_JAM",
                                 "COVER_OPEN",
                                 "LOCKED",
                                 "BUSY",
                                 "INVALID_AREA",
                                 "INVALID_PARAMETER",
                                 "SECURITY_ERROR",
                                 "INVALID_ID",
                                 "INVALID_PASSWORD",
                                 "AUTHENTICATION_ERROR",
                                 "USER_ID_OR_PASSWORD_IS_EMPTY",
                                 "NO_PERMISSION",
                                 "EXCEEDED_ACCOUNT_QUOTA",
                                 "ALREADY_SCAN_ALL_SPECIFIED_PAGES",
                                 "TIMEOUT",
                                 "STATUS_BUSY",
                                 "ZAVORUVE",
                                 "DEVICE_ACCESS_ERROR",
                                 "DEVICE_IO_ERROR",
                                 "DEVICE_TIMEOUT",
                                 "NOT_SUPPORTED",
                                 "NOT_SUPPORTED_BY_DEVICE",
                                 "PROTOCOL_ERROR"};

// Resolutions of each VSIPCapsResolution bit.
struct Pair {
    uint32_t x, y;
};
// Index i of kPairs, kPairNames and kSinglePairNames all describe bit 1u << i of a
// VSIPCapsResolution set, so the three tables must stay in the same order.
const Pair kPairs[VSIPCapsResolution::kBits] = {
    {75, 75},     {100, 100},   {150, 150},   {200, 200},   {300, 300},   {300, 600},
    {600, 300},   {600, 600},   {600, 1200},  {600, 2400},  {1200, 600},  {1200, 1200},
    {1200, 2400}, {2400, 2400}, {2400, 4800}, {4800, 4800}, {4800, 9600}, {9600, 9600}};
const char* const kPairNames[VSIPCapsResolution::kBits] = {
    "75x75",    "100x100",   "150x150",   "200x200",   "300x300",   "300x600",
    "600x300",  "600x600",   "600x1200",  "600x2400",  "1200x600",  "1200x1200",
    "1200x2400", "2400x2400", "2400x4800", "4800x4800", "4800x9600", "9600x9600"};
const char* const kSinglePairNames[VSIPCapsResolution::kBits] = {
    "_75x75",    "_100x100",   "_150x150",   "_200x200",   "_300x300",   "_300x600",
    "_600x300",  "_600x600",   "_600x1200",  "_600x2400",  "_1200x600",  "_1200x1200",
    "_1200x2400", "_2400x2400", "_2400x4800", "_4800x4800", "_4800x9600", "_9600x9600"};

// True for a power of two: v & (v - 1) clears the lowest set bit, so 8 & 7 is 0 but 12 & 11 is 8;
// zero is excluded explicitly.
bool SingleBit(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }
// Index of the highest set bit, counted by shifting right until nothing is left; for a single bit
// it is that bit's position, e.g. 8 gives 3.
uint32_t BitIndex(uint32_t v) {
    uint32_t i = 0;
    while ((v >>= 1) != 0) ++i;
    return i;
}

}  // namespace

const char* VSIPRes::toString(uint32_t value) { return NameAt(kResNames, value, "UNDEFINED_ERROR"); }

const char* VSIPStatusCode::toString(uint32_t value) {
    switch (value) {
        case GOOD: return "GOOD";
        case CHECK_CONDITION: return "CHECK_CONDITION";
        case CANCEL: return "CANCEL";
        case BUSY: return "BUSY";
        case SCANNER_IN_USE: return "SCANNER_IN_USE";
        case NOT_SUPPORT: return "NOT_SUPPORT";
        // Codes without a case, here and in the other switch-based toString methods, give an empty
        // string rather than a fallback name.
        default: return "";
    }
}

const char* VSIPMsgCode::toString(uint32_t value) {
    switch (value) {
        case NO_CODE: return "NO_CODE";
        case INFO: return "INFO";
        case STATE: return "STATE";
        case PARAMS: return "PARAMS";
        case PARAMS_PREVIEW: return "PARAMS_PREVIEW";
        case JPEG_HEADER_BLOCK: return "JPEG_HEADER_BLOCK";
        case LINK_BLOCK: return "LINK_BLOCK";
        case END_BLOCK: return "END_BLOCK";
        default: return "";
    }
}

// Splits units into a whole part (units / 1200) and hundredths rounded to nearest by adding half
// of 1200 before dividing; 1800 gives 1 and (600 * 100 + 600) / 1200 = 50, shown as "1.50".
VSIPFIX VSIPFIX::FromBasicUnits(uint32_t units) {
    const uint32_t hundredths = static_cast<uint32_t>(((units % 1200u) * 100u + 600u) / 1200u);
    return VSIPFIX(static_cast<uint8_t>(units / 1200u), static_cast<uint8_t>(hundredths));
}

VFString VSIPFIX::toString() const {
    char text[16];
    // %02d pads the hundredths, so 1 and 5 print as "1.05", not "1.5".
    VFStringRoutines::Snprintf(text, sizeof text, "%d.%02d", inch, hundredths);
    return VFString(text);
}

// Comma-separated names of each set bit through SReport::bits; 0b101 gives "75x75, 150x150".
VFString VSIPCapsResolution::toStringEx(uint32_t set) {
    VFString text;
    SReport::bits(set, kPairNames, kBits, text);
    return text;
}

const char* VSIPCapsResolution::nameOf(uint32_t bit) {
    // Zero has its own name; a value with several bits, or a single bit at or past kBits, gives an
    // empty string.
    if (bit == 0) return "UNDEFINED";
    if (!SingleBit(bit) || BitIndex(bit) >= kBits) return "";
    return kSinglePairNames[BitIndex(bit)];
}

// Linear search for the exact pair, answering its single bit, e.g. (600, 300) is index 6 and gives
// 64; an unlisted pair gives 0.
uint32_t VSIPCapsResolution::FromResolutions(uint32_t x, uint32_t y) {
    for (uint32_t i = 0; i < kBits; ++i)
        if (kPairs[i].x == x && kPairs[i].y == y) return 1u << i;
    return 0;
}

bool VSIPCapsResolution::ToResolutions(uint32_t bit, uint32_t& x, uint32_t& y) {
    // On false, x and y keep whatever the caller passed in.
    if (!SingleBit(bit) || BitIndex(bit) >= kBits) return false;
    x = kPairs[BitIndex(bit)].x;
    y = kPairs[BitIndex(bit)].y;
    return true;
}

uint32_t VSIPCapsResolution::FromDeviceCode(uint32_t code) {
    // Device codes 0 and 6, and any code past the table, map to 0; code 7 gives _600x600.
    static const uint32_t kByCode[] = {0,         _75x75,    _100x100,   _150x150,   _200x200, _300x300,
                                       0,         _600x600,  _1200x1200, _2400x2400, _4800x4800};
    return code < sizeof kByCode / sizeof kByCode[0] ? kByCode[code] : 0;
}

uint32_t VSIPCapsResolution::FromSquareSet(uint16_t set) {
    static const uint32_t kBySquareBit[10] = {_75x75,  _100x100,   _150x150,   _200x200,   _300x300,
                                              0,       _600x600,   _1200x1200, _2400x2400, _4800x4800};
    uint32_t out = 0;
    // Bit i of the set selects kBySquareBit[i]; bit 5 and bits 10 to 15 contribute nothing, so
    // 0x41 (bits 0 and 6) gives _75x75 | _600x600.
    for (uint32_t i = 0; i < 10; ++i)
        if (set & (1u << i)) out |= kBySquareBit[i];
    return out;
}

const char* VSIPParamResolution::toString(uint32_t value) {
    switch (value) {
        case _75: return "_75";
        case _100: return "_100";
        case _150: return "_150";
        case _200: return "_200";
        case _300: return "_300";
        case _600: return "_600";
        case _1200: return "_1200";
        case _2400: return "_2400";
        case _4800: return "_4800";
        case _9600: return "_9600";
        default: return "";
    }
}

const char* VSIPParamImageComposition::toString(uint32_t value) {
    static const char* const kNames[] = {"LINEART", "HALF_TONE", "GRAY", "RGB"};
    return NameAt(kNames, value, "");
}

const char* VSIPParamSourceType::toString(uint32_t value) {
    static const char* const kNames[] = {"FLATBED", "ADF", "DUPLEX_SHORT_EDGE", "DUPLEX_LONG_EDGE", "AUTO"};
    return NameAt(kNames, value, "");
}

const char* VSIPParamQuality::toString(uint32_t value) {
    static const char* const kNames[] = {"SPEED", "QUALITY"};
    return NameAt(kNames, value, "");
}

const char* VSIPParamCMS::toString(uint32_t value) {
    static const char* const kNames[] = {"DISABLED", "PERCEPTUAL", "SATURATION", "_RELATIVE"};
    return NameAt(kNames, value, "");
}

const char* VSIPParamImageMode::toString(uint32_t value) {
    static const char* const kNames[] = {"DISABLED", "PHOTO", "TEXT", "MIXED"};
    return NameAt(kNames, value, "");
}

const char* VSIPDocOrientation::toString(uint32_t value) {
    static const char* const kNames[] = {"SIDEWAYS", "UPRIGHT", "DEVICE_DEFINED"};
    return NameAt(kNames, value, "");
}

const char* VSIPAccountingMode::toString(uint32_t value) {
    switch (value) {
        case ACCOUNTING: return "ACCOUNTING";
        case ID_ONLY: return "ID_ONLY";
        case UP_TOKEN: return "UP_TOKEN";
        case PINCODE_PASSWORD: return "PINCODE_PASSWORD";
        default: return "";
    }
}

const char* VSIPParamBrightness::toString(uint32_t value) {
    static const char* const kNames[] = {"DARKEST", "DARKER", "NORMAL", "LIGHTEN", "LIGHTEST"};
    // Rounds value to the nearest step of 50 before indexing: 124 gives 149 / 50 = 2, "NORMAL",
    // while 125 gives 3, "LIGHTEN"; 225 and above index past the table and give "".
    return NameAt(kNames, (value + 25) / 50, "");
}

void SReport::bits(uint32_t mask, const char* const* names, uint64_t count, VFString& text) {
    // Made once, on first use, whatever thread comes first.
    static const VFString kVoid("<void>");
    static const VFString kUnknown("<unknown>");
    // A zero mask or a zero count prints "<void>"; a mask with bits but a null name list prints
    // "<unknown>".
    if (mask == 0 || count == 0) {
        text = kVoid;
        return;
    }
    if (names == nullptr) {
        text = kUnknown;
        return;
    }
    text.clear();
    uint64_t index = 0;
    uint32_t left = mask;
    // Stops at count, at 32 so that 1u << index stays defined, or as soon as every set bit has
    // been consumed; each consumed bit is cleared from left.
    for (; index < count && index < 32 && left != 0; ++index) {
        const uint32_t bit = 1u << index;
        if ((left & bit) == 0) continue;
        left &= ~bit;
        if (!text.isEmpty()) text.append(", ");
        // Only a non-empty name is appended; whether a separator precedes it depends solely on
        // text already holding something.
        if (names[index] != nullptr && names[index][0] != '\0') text.append(names[index]);
    }
    // Bits past count or 32 stay in left and are reported as one trailing "<unknown>": mask
    // 0x80001 with kPairNames and count 18 gives "75x75, <unknown>".
    if (left != 0) {
        if (!text.isEmpty()) text.append(", ");
        text.append(kUnknown);
    }
}

namespace Inner {

namespace {
// Names of the device's resolution bits by bit position; toStringEx reads them through
// kDeviceResolutionOrder rather than in index order.
const char* const kDeviceResolutionNames[20] = {
    "_75x75",    "_150x150",  "_98x203",   "_196x203",   "_200x200",   "_300x300",   "_600x300",
    "_300x600",  "_600x600",  "_600x1200", "_1200x600",  "_1200x1200", "_100x100",   "_2400x600",
    "_2400x1200", "_2400x2400", "_4800x2400", "_4800x4800", "_9600x4800", "_9600x9600"};
// The device's bits by rising resolution, as the text form lists them.
const uint32_t kDeviceResolutionOrder[20] = {0, 2, 12, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19};
// Counterpart of each device bit in VSIPCapsResolution; -1 for none.
const int kDeviceToCaps[20] = {0, 2, -1, -1, 3, 4, 5, 6, 7, 10, 8, 11, 1, 9, 12, 13, 14, 15, 16, 17};
}  // namespace

// Appends each set bit's name and a space, in kDeviceResolutionOrder, so bits 1 and 12 give
// "_100x100 _150x150 " with a trailing space; an empty set gives an empty string and bits 20 to 31
// are ignored.
VFString VSIPResolutionMxN::toStringEx(uint32_t set) {
    VFString text;
    for (uint32_t bit : kDeviceResolutionOrder) {
        if ((set & (1u << bit)) == 0) continue;
        text.append(kDeviceResolutionNames[bit]);
        text.append(" ");
    }
    return text;
}

uint32_t VSIPResolutionMxN::ToCapsResolution(uint32_t set) {
    uint32_t out = 0;
    for (uint32_t bit = 0; bit < 20; ++bit)
        if ((set & (1u << bit)) != 0 && kDeviceToCaps[bit] >= 0) out |= 1u << kDeviceToCaps[bit];
    return out;
}

}  // namespace Inner

}  // namespace VSIPSDK
}  // namespace VelmoraFramework
