#include "vf/sane/geometry.h"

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
}  // namespace

int mm_to_pix(int mm, int dpi) { return static_cast<int>((static_cast<double>(mm) * dpi + 12.7) / 25.4); }

int pxu_to_pix(int units, int dpi) { return (units * dpi + 600) / 1200; }

int64_t UnitsToPixels(int64_t units, int64_t dpi) { return (units * dpi + 600) / 1200; }

VSIPFIX UnitsToFix(int64_t units) {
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
    if (set == 0) set = adf ? c.adfColorResolutions : c.flatbedColorResolutions;
    if (set == 0) set = AllResolutions(c);
    return set;
}

bool ChooseResolution(uint32_t requested, uint32_t set, ResolutionChoice& choice) {
    choice = ResolutionChoice();
    VF_LOG(kCategory, 1, "Start found best optical resolution");
    VF_LOG(kCategory, 1, "Resolution from capabilities: %s", VSIPCapsResolution::toStringEx(set).c_str());
    VF_LOG(kCategory, 1, "Needed resolution from frontend: %s", VSIPParamResolution::toString(requested));

    unsigned m = 1;
    uint32_t level = 0;
    switch (requested) {
    case 75: case 100: case 150: case 200: case 300:
        // Asked for as they are: the sets the scanner reports do not bound them.
        choice.deviceX = choice.deviceY = requested;
        break;
    case 600: case 1200: case 2400: level = requested; break;
    case 4800: m = 2; level = 2400; break;
    case 9600: m = 4; level = 2400; break;
    default:
        VF_LOG(kCategory, 4, "[convert_resolution] no optical resolution for %u", requested);
        return false;
    }
    bool found = level == 0;
    if (level == 2400) {
        static const Candidate k2400[] = {{2400, 2400, 1, 1}, {1200, 2400, 2, 1}, {600, 2400, 4, 1}};
        found = TryCandidates(set, k2400, 3, m, choice);
        if (!found) { m *= 2; level = 1200; }
    }
    if (level == 1200 && !found) {
        static const Candidate k1200[] = {{1200, 1200, 1, 1}, {600, 1200, 2, 1}, {1200, 600, 1, 2}};
        found = TryCandidates(set, k1200, 3, m, choice);
        if (!found) { m *= 2; level = 600; }
    }
    static const Candidate k600[] = {{600, 600, 1, 1}, {300, 600, 2, 1}, {600, 300, 1, 2}};
    if (level == 600 && !found && !TryCandidates(set, k600, 3, m, choice)) {
        // 300 x 300 whatever the set holds, enlarged to the request.
        m *= 2;
        choice.deviceX = choice.deviceY = 300;
        choice.scaleX = choice.scaleY = m;
    }
    VF_LOG(kCategory, 1, "[convert_resolution] Best optical resolution found: %sx%s",
           VSIPParamResolution::toString(choice.deviceX), VSIPParamResolution::toString(choice.deviceY));
    return true;
}

}  // namespace SANEBackendVMFP
