/*
 * Converts lengths between millimetres, 1/1200-inch units, fixed-point values and pixels. It also
 * turns a requested square resolution into a device resolution pair plus whole scale factors that
 * the stream enlarges by. ResolutionSetFor picks the device's resolution mask for a source and
 * composition. ChooseResolution then tries fixed candidate tables from 2400 down to 600 dpi,
 * doubling the multiplier m at each step down, then tries 300 x 300, and at last lets ChooseHeld
 * rank every pair the mask holds.
 */
#include "vf/sane/geometry.h"

#include <initializer_list>

#include "vf/Logger/SLogger.h"

namespace SANEBackendVMFP {

using VelmoraFramework::VSIPSDK::VSIPCapabilities;
using VelmoraFramework::VSIPSDK::VSIPCapsResolution;
using VelmoraFramework::VSIPSDK::VSIPFIX;
using VelmoraFramework::VSIPSDK::VSIPParamImageComposition;
using VelmoraFramework::VSIPSDK::VSIPParamResolution;

namespace {
const char kCategory[] = "driver";

bool Holds(uint32_t set, uint32_t x, uint32_t y) { return (set & VSIPCapsResolution::FromResolutions(x, y)) != 0; }

// A candidate pair and the scale factors that make it the requested resolution.
struct Candidate {
    uint32_t x, y;
    unsigned sx, sy;
};

// The first held pair in list order wins, with its factors times m: a 9600 request (m 4) with 1200
// x 2400 held gives scales 8 and 4, as 1200*8 = 2400*4 = 9600.
bool TryCandidates(uint32_t set, const Candidate* list, size_t count, unsigned m, ResolutionChoice& choice) {
    for (size_t i = 0; i < count; ++i) {
        if (!Holds(set, list[i].x, list[i].y)) continue;
        choice.deviceX = list[i].x;
        choice.deviceY = list[i].y;
        choice.scaleX = list[i].sx * m;
        choice.scaleY = list[i].sy * m;
        return true;
    }
    return false;
}

// Whole factors above 1 that the converter enlarges by: any in both directions, a power of two in
// one.
bool EnlargesWhole(uint32_t requested, uint32_t x, uint32_t y, unsigned& sx, unsigned& sy) {
    // Request 600 from 300 x 600 gives sx 2, sy 1, accepted since 2 is a power of two; from 200 x
    // 600 it gives sx 3, sy 1 and is refused.
    if (requested % x != 0 || requested % y != 0) return false;
    sx = requested / x;
    sy = requested / y;
    const auto power = [](unsigned f) { return f <= 64 && (f & (f - 1)) == 0; };
    if (sx > 1 && sy > 1) return true;
    return (sx > 1 && power(sx)) || (sy > 1 && power(sy));
}

// The pair of the set the stream makes the request from when the table found none (see
// ChooseResolution); the set holds at least one pair.
void ChooseHeld(uint32_t requested, uint32_t set, ResolutionChoice& choice) {
    // Per kind, the pair chosen so far and its pixels per square inch.
    struct Best {
        uint32_t bit = 0;
        uint64_t area = 0;
        unsigned sx = 1, sy = 1;
        // The first pair offered always wins; later ones replace it only when the caller's
        // comparison says better.
        void take(uint32_t b, uint64_t a, bool better, unsigned x = 1, unsigned y = 1) {
            if (bit != 0 && !better) return;
            bit = b;
            area = a;
            sx = x;
            sy = y;
        }
    } reduced, enlarged, above, below;
    // bit != 0 ends the loop once the shift passes the top bit.
    for (uint32_t bit = 1; bit != 0 && bit <= set; bit <<= 1) {
        uint32_t x = 0, y = 0;
        if ((set & bit) == 0 || !VSIPCapsResolution::ToResolutions(bit, x, y) || x == 0 || y == 0) continue;
        const uint64_t area = uint64_t{x} * y;
        unsigned sx = 1, sy = 1;
        // Exact reductions keep the smallest area and whole enlargements the largest; other pairs
        // at or above the request on both sides keep the smallest, and the rest the largest.
        if (ReducesExactly(x, y, requested, requested))
            reduced.take(bit, area, area < reduced.area);
        else if (EnlargesWhole(requested, x, y, sx, sy))
            enlarged.take(bit, area, area > enlarged.area, sx, sy);
        else if (x >= requested && y >= requested)
            above.take(bit, area, area < above.area);
        else
            below.take(bit, area, area > below.area);
    }
    // Kinds are tried in this priority order; with an empty set nothing is written to choice.
    for (const Best* best : {&reduced, &enlarged, &above, &below}) {
        if (best->bit == 0 || !VSIPCapsResolution::ToResolutions(best->bit, choice.deviceX, choice.deviceY))
            continue;
        choice.scaleX = best->sx;
        choice.scaleY = best->sy;
        return;
    }
}
}  // namespace

// Each side must be a whole multiple of the target, or both exactly 3/2 of it (e.g. 900 x 900 to
// 600); a zero target is refused before the modulo.
bool ReducesExactly(uint32_t fromX, uint32_t fromY, uint32_t toX, uint32_t toY) {
    if (toX == 0 || toY == 0) return false;
    const uint64_t fx = fromX, fy = fromY, tx = toX, ty = toY;
    if (fx % tx == 0 && fy % ty == 0) return true;
    return 2 * fx == 3 * tx && 2 * fy == 3 * ty;
}

// Adding 12.7, half of 25.4 mm, rounds to nearest: 210 mm at 300 dpi gives 63012.7 / 25.4 =
// 2480.8, so 2480.
int mm_to_pix(int mm, int dpi) { return static_cast<int>((static_cast<double>(mm) * dpi + 12.7) / 25.4); }

// Adding 600 rounds halves up: 10200 units at 300 dpi give 3060600 / 1200 = 2550.
int pxu_to_pix(int units, int dpi) { return (units * dpi + 600) / 1200; }

int64_t UnitsToPixels(int64_t units, int64_t dpi) { return (units * dpi + 600) / 1200; }

VSIPFIX UnitsToFix(int64_t units) {
    // Clamping first keeps the uint32_t cast from wrapping.
    if (units < 0) units = 0;
    if (units > kFixLimitUnits) units = kFixLimitUnits;
    return VSIPFIX::FromBasicUnits(static_cast<uint32_t>(units));
}

int64_t FixToUnits(const VSIPFIX& value) { return value.toBasicUnits(); }

uint32_t AllResolutions(const VSIPCapabilities& c) {
    return c.resolutions | c.flatbedColorResolutions | c.adfColorResolutions | c.flatbedGrayResolutions |
           c.adfGrayResolutions | c.flatbedBWResolutions | c.adfBWResolutions;
}

uint32_t ResolutionSetFor(const VSIPCapabilities& c, bool adf, uint32_t composition) {
    uint32_t set = 0;
    switch (composition) {
    case VSIPParamImageComposition::GRAY: set = adf ? c.adfGrayResolutions : c.flatbedGrayResolutions; break;
    case VSIPParamImageComposition::RGB: set = adf ? c.adfColorResolutions : c.flatbedColorResolutions; break;
    case VSIPParamImageComposition::LINEART:
    case VSIPParamImageComposition::HALF_TONE: set = adf ? c.adfBWResolutions : c.flatbedBWResolutions; break;
    default: return 0;
    }
    // An empty mask falls back to the colour mask of the same source, then to the union of all
    // masks.
    if (set == 0) set = adf ? c.adfColorResolutions : c.flatbedColorResolutions;
    if (set == 0) set = AllResolutions(c);
    return set;
}

// Returns false only for a request outside the listed values; every other request returns true.
bool ChooseResolution(uint32_t requested, uint32_t set, ResolutionChoice& choice) {
    choice = ResolutionChoice();
    VF_LOG(kCategory, 1, "Start found best optical resolution");
    VF_LOG(kCategory, 1, "Resolution from capabilities: %s", VSIPCapsResolution::toStringEx(set).c_str());
    VF_LOG(kCategory, 1, "Needed resolution from frontend: %s", VSIPParamResolution::toString(requested));

    // level names the first table to try; level 0, for requests of 300 and below, asks for the
    // request as it is.
    unsigned m = 1;
    uint32_t level = 0;
    switch (requested) {
    case 75: case 100: case 150: case 200: case 300:
        choice.deviceX = choice.deviceY = requested;
        break;
    case 600: case 1200: case 2400: level = requested; break;
    case 4800: m = 2; level = 2400; break;
    case 9600: m = 4; level = 2400; break;
    default:
        VF_LOG(kCategory, 4, "[convert_resolution] no optical resolution for %u", requested);
        return false;
    }
    bool found = level == 0 && (set == 0 || Holds(set, requested, requested));
    if (level == 2400) {
        static const Candidate k2400[] = {{2400, 2400, 1, 1}, {1200, 2400, 2, 1}, {600, 2400, 4, 1}};
        found = TryCandidates(set, k2400, 3, m, choice);
        // One table down halves the device resolution, so m doubles: 9600 runs m 4 at 2400, 8 at
        // 1200 and 16 at 600.
        if (!found) { m *= 2; level = 1200; }
    }
    if (level == 1200 && !found) {
        static const Candidate k1200[] = {{1200, 1200, 1, 1}, {600, 1200, 2, 1}, {1200, 600, 1, 2}};
        found = TryCandidates(set, k1200, 3, m, choice);
        if (!found) { m *= 2; level = 600; }
    }
    static const Candidate k600[] = {{600, 600, 1, 1}, {300, 600, 2, 1}, {600, 300, 1, 2}};
    if (level == 600 && !found) found = TryCandidates(set, k600, 3, m, choice);
    // This is the last resort before ChooseHeld; a 9600 request ends here with scales of 32.
    if (level == 600 && !found) {
        // 300 x 300 enlarged to the request, when the set holds it.
        m *= 2;
        choice.deviceX = choice.deviceY = 300;
        choice.scaleX = choice.scaleY = m;
        found = set == 0 || Holds(set, 300, 300);
    }
    // A pair the set lacks would be moved by the scanner's protocol to the next one it holds,
    // whatever the stream can make of that: only pairs of the set are asked for.
    if (!found) ChooseHeld(requested, set, choice);
    VF_LOG(kCategory, 1, "[convert_resolution] Best optical resolution found: %sx%s",
           VSIPParamResolution::toString(choice.deviceX), VSIPParamResolution::toString(choice.deviceY));
    return true;
}

}  // namespace SANEBackendVMFP
