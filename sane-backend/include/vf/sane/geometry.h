#pragma once
// Scan geometry of the handle: millimetres, 1/1200 inch (units), VSIPFIX and pixels, and the
// choice of the optical resolution that the scanner is asked for (category "driver").

#include <cstdint>

#include "vf/VSIPSDK/VSIPTypes.h"

namespace SANEBackendVMFP {

// Pixels of mm millimetres at dpi: (mm x dpi + 12.7) / 25.4, truncated toward zero.
int mm_to_pix(int mm, int dpi);
// Pixels of units (1/1200 inch) at dpi: (units x dpi + 600) / 1200.
int pxu_to_pix(int units, int dpi);
// The same in 64 bits, for sizes that come from the device or the front end.
int64_t UnitsToPixels(int64_t units, int64_t dpi);

// Units as VSIPFIX; the caller keeps units below 256 inches (FixLimitUnits), since the whole
// inches are 8 bits.
VelmoraFramework::VSIPSDK::VSIPFIX UnitsToFix(int64_t units);
int64_t FixToUnits(const VelmoraFramework::VSIPSDK::VSIPFIX& value);
// The largest length a VSIPFIX holds without wrapping: 255 inches 99 hundredths.
constexpr int64_t kFixLimitUnits = 255 * 1200 + 99 * 12;

// Below this many units in either direction the scanner is asked for kMinimumScanFix.
constexpr int64_t kMinimumScanUnits = 129;
const VelmoraFramework::VSIPSDK::VSIPFIX kMinimumScanFix(0, 11);

// The resolution set of the capabilities for a mode and a source: the mode's own set, else the
// source's colour set, else the union of all seven. An unknown mode has the empty set.
uint32_t ResolutionSetFor(const VelmoraFramework::VSIPSDK::VSIPCapabilities& caps, bool adf, uint32_t composition);
uint32_t AllResolutions(const VelmoraFramework::VSIPSDK::VSIPCapabilities& caps);

// What the scanner is asked for and how the image stream enlarges it to the requested resolution.
struct ResolutionChoice {
    uint32_t deviceX = 300;
    uint32_t deviceY = 300;
    unsigned scaleX = 1;
    unsigned scaleY = 1;
};

// Chooses the device resolution pair for a requested resolution from a set of pairs: the pair
// itself when the set holds it, else a pair of the set that whole scale factors enlarge to the
// request (finer pairs first). Only pairs of the set are chosen; an empty set (a device that told
// nothing) is taken as holding every pair. False when no pair of the set reaches the request.
bool ChooseResolution(uint32_t requested, uint32_t set, ResolutionChoice& choice);

}  // namespace SANEBackendVMFP
