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

// True when the cutter reduces fromX x fromY dpi to toX x toY exactly: by whole factors, or by
// 3:2 in both directions.
bool ReducesExactly(uint32_t fromX, uint32_t fromY, uint32_t toX, uint32_t toY);

// What the scanner is asked for and how the image stream makes the requested resolution of it:
// enlarged by the whole scale factors when they are above 1; else, when the device pair differs
// from the request, reduced (every n-th pixel for whole factors, two of three pixels for 3:2) or
// resampled by the cutter (Cutter::setResolutions).
struct ResolutionChoice {
    uint32_t deviceX = 300;
    uint32_t deviceY = 300;
    unsigned scaleX = 1;
    unsigned scaleY = 1;
};

// Chooses the device resolution pair for a requested resolution (75 to 9600 dpi as the option
// offers them) from the resolution set of the mode and the source:
// - 75 to 300 dpi: the square pair itself when the set holds it;
// - 600 dpi and above: the first pair of the set that whole scale factors enlarge to the request
//   (finer pairs first, down to 300 x 300);
// - otherwise the pair of the set the stream reduces from exactly, the coarsest such; else the
//   finest pair that whole factors enlarge to the request; else the coarsest pair above the
//   request, else the finest below it, resampled.
// The scanner is thus only asked for pairs the set holds, which it scans as asked. An empty set
// (a device that told nothing) is taken as holding every pair up to 300 dpi, and 300 x 300
// enlarged above. False for a value the option does not offer.
bool ChooseResolution(uint32_t requested, uint32_t set, ResolutionChoice& choice);

}  // namespace SANEBackendVMFP
