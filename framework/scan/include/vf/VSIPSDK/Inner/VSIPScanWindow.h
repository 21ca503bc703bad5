#pragma once
// What the scan window commands carry: the scan area fitted into the scanner, the compression
// and page count to ask for, and the two parameter blocks byte by byte. Pure functions of the
// capabilities, the requested parameters and what the parameter calculator chose.

#include <cstdint>

#include "vf/VSIPSDK/Inner/VSIPPackets.h"
#include "vf/VSIPSDK/VSIPRes.h"
#include "vf/VSIPSDK/VSIPTypes.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

// SET WINDOW resolution code of a resolution in dpi; 0 (75 dpi) for any other value.
uint8_t ResolutionCode(uint32_t dpi);
// The resolution a code stands for, as the answer check reads it; 75 outside 2..13.
uint32_t ResolutionFromCode(uint8_t code);
// SET WINDOW byte 22: eleven extended levels when the device takes them, else five.
uint8_t BrightnessCode(uint8_t brightness, bool extendedBrightness);
// Name of a brightness code ("NORMAL", "EXT_NORMAL", ...); "UNDEFINED" outside both tables.
const char* BrightnessCodeName(uint8_t code);
// SET WINDOW byte 19 and byte 23, and their names ("UNDEFINED" for other codes).
uint8_t CompositionCode(uint32_t composition);
const char* CompositionCodeName(uint8_t code);
uint8_t SourceCode(uint32_t source);
const char* SourceCodeName(uint8_t code);

// Fits the requested area into the scanner's extents for the source and orientation (all
// lengths in 1/1200 inch); never fails.
VSIPRes::E CalculateScanArea(const VSIPCapabilities& capabilities, const VSIPParameters& parameters,
                             uint32_t orientation, VSIPFIX& offsetX, VSIPFIX& offsetY, VSIPFIX& width,
                             VSIPFIX& length);
// JBIG for bi-level and lossy JPEG for grey and colour when the scanner offers them (INQUIRY
// compression bits), else uncompressed.
uint32_t CalculateCompression(uint32_t imageComposition, uint16_t compressionTypes);
// The scanner counts pages: a count was asked, the scanner takes one and the source is the feeder.
bool CalculatePageCount(const VSIPCapabilities& capabilities, const VSIPParameters& parameters);

// SET EXTENDED WINDOW PARAMETERS with the calculator's orientation.
VSIPExtendedSetWndCommand BuildExtendedSetWindow(const VSIPCapabilities& capabilities,
                                                 const VSIPParameters& parameters, uint32_t orientation);

// What SET WINDOW PARAMETERS carries besides the requested parameters.
struct VSIPWindow {
    VSIPFIX offsetX, offsetY, width, length;  // from CalculateScanArea
    uint32_t resolutionX = 75, resolutionY = 75;  // the calculator's actual resolutions
    uint32_t compression = 0;                     // from CalculateCompression
};
VSIPSetWndCommand BuildSetWindow(const VSIPCapabilities& capabilities, const VSIPParameters& parameters,
                                 const VSIPWindow& window);

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
