// The scan window: area fitting, compression and page-count choice, and the two parameter blocks.
#include "vf/VSIPSDK/Inner/VSIPScanWindow.h"

#include <algorithm>

#include "VSIPLog.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

namespace {

// A dpi value paired with the code the set-window command carries for it.
struct CodedResolution {
    uint32_t dpi;
    uint8_t code;
};
// Searched front to back by ResolutionCode; ResolutionFromCode holds the same pairs indexed by
// code, so a listed dpi survives a round trip, e.g. 200 to 9 and back to 200.
const CodedResolution kResolutionCodes[] = {{75, 0},    {100, 10},   {150, 2},    {200, 9},    {300, 5},
                                            {600, 7},   {1200, 8},   {2400, 11},  {4800, 12},  {9600, 13}};

// Indexed by the plain brightness codes 0 to 4 that BrightnessCode gives when extended brightness
// is off.
const char* const kBrightnessNames[] = {"DARKEST", "DARKER", "NORMAL", "LIGHTEN", "LIGHTEST"};
// Indexed by code minus kFirstExtendedBrightness, so the extended codes run from 16 to 26.
const char* const kExtendedBrightnessNames[] = {"EXT_DARK_5",  "EXT_DARK_4",  "EXT_DARK_3",  "EXT_DARK_2",
                                                "EXT_DARK_1",  "EXT_NORMAL",  "EXT_LIGHT_1", "EXT_LIGHT_2",
                                                "EXT_LIGHT_3", "EXT_LIGHT_4", "EXT_LIGHT_5"};
const uint8_t kFirstExtendedBrightness = 16;

}  // namespace

// A dpi not in the table gives 0, the code that ResolutionFromCode reads back as 75 dpi; e.g. 250
// dpi goes out as code 0.
uint8_t ResolutionCode(uint32_t dpi) {
    for (const CodedResolution& r : kResolutionCodes)
        if (r.dpi == dpi) return r.code;
    return 0;
}

uint32_t ResolutionFromCode(uint8_t code) {
    // Codes 3, 4 and 6 are older ones that read as 75 dpi.
    static const uint32_t kByCode[] = {75, 75, 150, 75, 75, 300, 75, 600, 1200, 200, 100, 2400, 4800, 9600};
    // Any code past the table, such as 14 or 255, also reads as 75 dpi.
    return code < sizeof kByCode / sizeof kByCode[0] ? kByCode[code] : 75;
}

uint8_t BrightnessCode(uint8_t brightness, bool extendedBrightness) {
    // Extended scale: rounds to the nearest step of 20 and adds 16; brightness 100 gives 110 / 20
    // = 5, plus 16 = 21, which BrightnessCodeName shows as EXT_NORMAL.
    if (extendedBrightness) return static_cast<uint8_t>((brightness + 10) / 20 + kFirstExtendedBrightness);
    // Plain scale: rounds to the nearest step of 50; brightness 0 to 24 gives 0 (DARKEST), 100
    // gives 2 (NORMAL).
    return static_cast<uint8_t>((brightness + 25) / 50);
}

// Name of a code from either scale, for the log; codes 5 to 15 and from 27 up are UNDEFINED.
const char* BrightnessCodeName(uint8_t code) {
    if (code < 5) return kBrightnessNames[code];
    if (code >= kFirstExtendedBrightness && code < kFirstExtendedBrightness + 11)
        return kExtendedBrightnessNames[code - kFirstExtendedBrightness];
    return "UNDEFINED";
}

// Every composition other than the three named ones, RGB included, goes out as 0x05, which
// CompositionCodeName reads as RGB.
uint8_t CompositionCode(uint32_t composition) {
    switch (composition) {
        case VSIPParamImageComposition::LINEART: return 0x00;
        case VSIPParamImageComposition::HALF_TONE: return 0x01;
        case VSIPParamImageComposition::GRAY: return 0x03;
        default: return 0x05;
    }
}

const char* CompositionCodeName(uint8_t code) {
    switch (code) {
        case 0x00: return "LINEART";
        case 0x01: return "HALF_TONE";
        case 0x03: return "GRAY";
        case 0x05: return "RGB";
        default: return "UNDEFINED";
    }
}

// Any source other than the four named ones goes out as 0x40, the flatbed code.
uint8_t SourceCode(uint32_t source) {
    switch (source) {
        case VSIPParamSourceType::ADF: return 0x20;
        case VSIPParamSourceType::DUPLEX_SHORT_EDGE: return 0x10;
        case VSIPParamSourceType::DUPLEX_LONG_EDGE: return 0x11;
        case VSIPParamSourceType::AUTO: return 0x80;
        default: return 0x40;
    }
}

const char* SourceCodeName(uint8_t code) {
    switch (code) {
        case 0x40: return "FLATBED";
        case 0x20: return "ADF";
        case 0x10: return "DUPLEX_SHORT_EDGE";
        case 0x11: return "DUPLEX_LONG_EDGE";
        case 0x80: return "AUTO";
        default: return "UNDEFINED";
    }
}

// Fits the requested area into the maxima of the source in use and returns it through the four
// out-parameters, always with SUCCESS. The flatbed maxima are used when FLATBED is asked or no
// document is loaded; otherwise, AUTO and duplex included, the ADF maxima. When the requested
// orientation differs from the device's current one, the width and length maxima swap axes. A
// width or length of 0 means the whole axis; offsets and sizes are then clipped so that offset
// plus size never exceeds the axis maximum.
VSIPRes::E CalculateScanArea(const VSIPCapabilities& caps, const VSIPParameters& parameters, uint32_t orientation,
                             VSIPFIX& offsetX, VSIPFIX& offsetY, VSIPFIX& width, VSIPFIX& length) {
    const bool flatbed = parameters.sourceType == VSIPParamSourceType::FLATBED || !caps.documentLoaded;
    const uint32_t usedWidth = (flatbed ? caps.maxWidthFlatbed : caps.maxWidthADF).toBasicUnits();
    const uint32_t usedLength = (flatbed ? caps.maxLengthFlatbed : caps.maxLengthADF).toBasicUnits();
    const uint32_t otherWidth = (flatbed ? caps.maxWidthADF : caps.maxWidthFlatbed).toBasicUnits();
    const uint32_t otherLength = (flatbed ? caps.maxLengthADF : caps.maxLengthFlatbed).toBasicUnits();

    const bool upright = orientation == VSIPDocOrientation::UPRIGHT;
    // sameWay is true when both orientations are upright or both are not.
    const bool sameWay = upright == (caps.currentOrientation == VSIPDocOrientation::UPRIGHT);
    const uint32_t maxX = sameWay ? usedWidth : usedLength;
    const uint32_t maxY = sameWay ? usedLength : usedWidth;
    // The other source's maximum on the x axis, used only in the AUTO case below.
    const uint32_t comparison = sameWay ? otherWidth : otherLength;

    uint32_t w = parameters.width.toBasicUnits();
    if (w == 0) w = maxX;
    uint32_t x = parameters.offsetX.toBasicUnits();

    if (upright) {
        // The device measures an upright document's offset from its right edge.
        if (parameters.sourceType == VSIPParamSourceType::AUTO && maxX < comparison && maxX < x) {
            VSIP_LOG(3,
                     "WARNING! VSIPSessionImpl::open: x offset (%u) is out of scanner width (%u) and will be "
                     "offsetted and/or cropped",
                     x, maxX);
            // With AUTO, when this source is narrower than the other one and the offset lies past
            // its width, the offset is turned around against the other source's width; the clip
            // below then crops whatever still sticks out.
            x = x + w > comparison ? 0 : comparison - (x + w);
        } else {
            // Example: maxX 8500, x 500, w 2000 gives 8500 - 2500 = 6000; an area that runs past
            // the right edge starts at 0.
            x = x + w > maxX ? 0 : maxX - (x + w);
        }
        VSIP_LOG(2, "WARNING! VSIPSessionImpl::open: new value of x offset converted to right-top corner is %u", x);
    }
    // Clip: x is at most maxX and w at most what remains, so x 9000 on a maxX of 8500 gives x 8500
    // and w 0.
    x = std::min(x, maxX);
    w = std::min(w, maxX - x);

    uint32_t l = parameters.length.toBasicUnits();
    if (l == 0) l = maxY;
    // The y offset is measured from the top in both orientations and is only clipped.
    const uint32_t y = std::min(parameters.offsetY.toBasicUnits(), maxY);
    l = std::min(l, maxY - y);

    offsetX = VSIPFIX::FromBasicUnits(x);
    offsetY = VSIPFIX::FromBasicUnits(y);
    width = VSIPFIX::FromBasicUnits(w);
    length = VSIPFIX::FromBasicUnits(l);
    return VSIPRes::SUCCESS;
}

// Bi-level images use JBIG and gray or colour images use lossy JPEG when the device's compression
// bits list them; anything else is uncompressed.
uint32_t CalculateCompression(uint32_t imageComposition, uint16_t compressionTypes) {
    switch (imageComposition) {
        case VSIPParamImageComposition::LINEART:
        case VSIPParamImageComposition::HALF_TONE:
            return (compressionTypes & VSIPCompressionBits::JBIG) ? VSIPCompression::JBIG : VSIPCompression::NO_COMPRESS;
        case VSIPParamImageComposition::GRAY:
        case VSIPParamImageComposition::RGB:
            return (compressionTypes & VSIPCompressionBits::JPEG_LOSSY) ? VSIPCompression::JPEG_LOSSY
                                                                        : VSIPCompression::NO_COMPRESS;
        default:
            return VSIPCompression::NO_COMPRESS;
    }
}

// The page count is sent only for an ADF job that asks for pages on a device that supports it.
bool CalculatePageCount(const VSIPCapabilities& caps, const VSIPParameters& parameters) {
    return parameters.pageCount != 0 && caps.pageCount && parameters.sourceType == VSIPParamSourceType::ADF;
}

VSIPExtendedSetWndCommand BuildExtendedSetWindow(const VSIPCapabilities& caps, const VSIPParameters& parameters,
                                                 uint32_t orientation) {
    VSIPExtendedSetWndCommand command;
    // Byte 4 turns on the timeout protocol only when the job asks for it and the device supports
    // it; byte 10 does the same for SBSC.
    command[4] = parameters.timeoutProtocol && caps.timeoutProtocol ? 1 : 0;
    command[6] = static_cast<uint8_t>(orientation);
    command[7] = static_cast<uint8_t>(parameters.rawMode);
    command[10] = parameters.sbsc && caps.sbsc ? 1 : 0;
    return command;
}

VSIPSetWndCommand BuildSetWindow(const VSIPCapabilities& caps, const VSIPParameters& parameters,
                                 const VSIPWindow& window) {
    VSIPSetWndCommand command;
    uint8_t* bytes = &command[0];
    // Width and length go out as 4-byte big-endian values in basic units at offsets 5 and 9.
    WriteBE(bytes, 5, 4, window.width.toBasicUnits());
    WriteBE(bytes, 9, 4, window.length.toBasicUnits());
    // A dpi missing from kResolutionCodes is written as 0.
    bytes[13] = ResolutionCode(window.resolutionX);
    bytes[14] = ResolutionCode(window.resolutionY);
    // Offsets go as whole inches plus hundredths, one byte each; for an upright document the x
    // offset is the right-edge one that CalculateScanArea gives.
    bytes[15] = window.offsetX.inch;
    bytes[16] = window.offsetX.hundredths;
    bytes[17] = window.offsetY.inch;
    bytes[18] = window.offsetY.hundredths;
    bytes[19] = CompositionCode(parameters.imageComposition);
    bytes[20] = static_cast<uint8_t>(window.compression);
    // Flag byte: bit 0 quality, the CMS value shifted up by one, bit 3 background removal, bit 4
    // descreen, bit 5 fringe removal, and the image mode in bits 6 and 7; a CMS or image mode
    // above its last known value leaves its bits clear.
    uint8_t flags = 0;
    if (parameters.quality == VSIPParamQuality::QUALITY) flags |= 0x01;
    if (parameters.cms <= VSIPParamCMS::RELATIVE) flags |= static_cast<uint8_t>(parameters.cms << 1);
    if (parameters.backgroundRemoval == 1) flags |= 0x08;
    if (parameters.descreen == 1) flags |= 0x10;
    if (parameters.fringeRemoval == 1) flags |= 0x20;
    if (parameters.imageMode <= VSIPParamImageMode::MIXED) flags |= static_cast<uint8_t>(parameters.imageMode << 6);
    bytes[21] = flags;
    bytes[22] = BrightnessCode(parameters.brightness, caps.extendedBrightness);
    bytes[23] = SourceCode(parameters.sourceType);
    // Without device support the page-count byte stays 0 whatever the job asks.
    bytes[24] = caps.pageCount ? parameters.pageCount : 0;
    return command;
}

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
