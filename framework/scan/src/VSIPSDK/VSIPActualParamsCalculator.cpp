/*
 * Works out the scan settings a device will actually use from its capabilities and the requested
 * parameters: the document orientation, the resolution pair, and whether the host or the device
 * rotates the image. init runs three steps in a fixed order, because the rotation step reads the
 * orientation and the resolution that the first two store in the members. Resolutions are bit
 * masks with one bit per X/Y pair, kept per source (flatbed or ADF) and per colour mode. When a
 * pair is missing from the chosen mask, a neighbouring bit is picked instead.
 */
#include "vf/VSIPSDK/VSIPActualParamsCalculator.h"

#include "Inner/VSIPLog.h"

namespace VelmoraFramework {
namespace VSIPSDK {

namespace {

// Union of every resolution mask of the device; a bit set in any mask is set here.
uint32_t AllResolutions(const VSIPCapabilities& c) {
    return c.resolutions | c.flatbedColorResolutions | c.adfColorResolutions | c.flatbedGrayResolutions |
           c.adfGrayResolutions | c.flatbedBWResolutions | c.adfBWResolutions;
}

// The first non-empty set of the list; every set of the device when all are empty.
uint32_t FirstNonEmpty(const VSIPCapabilities& c, uint32_t first, uint32_t second) {
    if (first != 0) return first;
    if (second != 0) return second;
    return AllResolutions(c);
}

// For example, GRAY with an empty gray mask and a color mask of 0x30 gives 0x30. RGB passes 0 as
// its second choice, so an empty color mask falls back to the whole union, as do unknown
// compositions.
uint32_t PickResolutions(const VSIPCapabilities& c, uint32_t composition, uint32_t bw, uint32_t gray, uint32_t color) {
    switch (composition) {
        case VSIPParamImageComposition::LINEART:
        case VSIPParamImageComposition::HALF_TONE: return FirstNonEmpty(c, bw, color);
        case VSIPParamImageComposition::GRAY: return FirstNonEmpty(c, gray, color);
        case VSIPParamImageComposition::RGB: return FirstNonEmpty(c, color, 0);
        default: return AllResolutions(c);
    }
}

}  // namespace

// Orientation must come first and resolution second: calculateRotationImageOnHost reads both
// members. A false from the resolution step skips the rotation step.
bool VSIPActualParamsCalculator::init(const VSIPCapabilities& capabilities, const VSIPParameters& parameters) {
    calculateDocOrientation(capabilities, parameters);
    if (!calculateActualResolutions(capabilities, parameters)) return false;
    return calculateRotationImageOnHost(capabilities, parameters);
}

// A device with no rotation support always ends SIDEWAYS, whatever is requested. Any request other
// than UPRIGHT or DEVICE_DEFINED is also treated as SIDEWAYS.
void VSIPActualParamsCalculator::calculateDocOrientation(const VSIPCapabilities& capabilities,
                                                         const VSIPParameters& parameters) {
    m_docOrientation = VSIPDocOrientation::SIDEWAYS;
    if (capabilities.rotation == VSIPRotationSupport::NONE) return;
    if (parameters.orientation == VSIPDocOrientation::DEVICE_DEFINED)
        m_docOrientation = capabilities.currentOrientation;
    else
        m_docOrientation = parameters.orientation == VSIPDocOrientation::UPRIGHT ? VSIPDocOrientation::UPRIGHT
                                                                                 : VSIPDocOrientation::SIDEWAYS;
}

// AUTO picks the ADF while a document is loaded, else the flatbed.
uint32_t VSIPActualParamsCalculator::getDocSourceType(const VSIPCapabilities& capabilities,
                                                      const VSIPParameters& parameters) {
    if (parameters.sourceType != VSIPParamSourceType::AUTO) return parameters.sourceType;
    return capabilities.documentLoaded ? VSIPParamSourceType::ADF : VSIPParamSourceType::FLATBED;
}

// Every source type other than FLATBED, ADF or not, reads the ADF masks.
uint32_t VSIPActualParamsCalculator::getResolutions(const VSIPCapabilities& capabilities,
                                                    const VSIPParameters& parameters) {
    return getDocSourceType(capabilities, parameters) == VSIPParamSourceType::FLATBED
               ? getFBResolutions(capabilities, parameters)
               : getADFResolutions(capabilities, parameters);
}

uint32_t VSIPActualParamsCalculator::getFBResolutions(const VSIPCapabilities& c, const VSIPParameters& p) {
    return PickResolutions(c, p.imageComposition, c.flatbedBWResolutions, c.flatbedGrayResolutions,
                           c.flatbedColorResolutions);
}

uint32_t VSIPActualParamsCalculator::getADFResolutions(const VSIPCapabilities& c, const VSIPParameters& p) {
    return PickResolutions(c, p.imageComposition, c.adfBWResolutions, c.adfGrayResolutions, c.adfColorResolutions);
}

// A zero gray or BW threshold falls back to the color one. Zero as the result turns off host
// rotation in the MIXED_ROTATION case.
uint32_t VSIPActualParamsCalculator::getMixedThreshold(const VSIPCapabilities& c, const VSIPParameters& p) {
    switch (p.imageComposition) {
        case VSIPParamImageComposition::GRAY:
            return c.grayMixedRotationThreshold != 0 ? c.grayMixedRotationThreshold : c.colorMixedRotationThreshold;
        case VSIPParamImageComposition::RGB: return c.colorMixedRotationThreshold;
        case VSIPParamImageComposition::LINEART:
        case VSIPParamImageComposition::HALF_TONE:
            return c.bwMixedRotationThreshold != 0 ? c.bwMixedRotationThreshold : c.colorMixedRotationThreshold;
        default: return 0;
    }
}

// On success both members hold the request, or the nearest pair in the source's mask. A request
// that no mask of the device holds fails here.
bool VSIPActualParamsCalculator::calculateActualResolutions(const VSIPCapabilities& capabilities,
                                                            const VSIPParameters& parameters) {
    const uint32_t requested = VSIPCapsResolution::FromResolutions(parameters.resolutionX, parameters.resolutionY);
    const char* xName = VSIPParamResolution::toString(parameters.resolutionX);
    const char* yName = VSIPParamResolution::toString(parameters.resolutionY);
    VSIP_LOG(0, "Resolution conversion: [%tsx%ts]->%ts", xName, yName, VSIPCapsResolution::nameOf(requested));
    if (requested == 0) {
        VSIP_LOG(4, "Undefined resolution");
        return false;
    }
    const uint32_t list = getResolutions(capabilities, parameters);
    if (list & requested) {
        m_actualResolutionX = parameters.resolutionX;
        m_actualResolutionY = parameters.resolutionY;
        return true;
    }
    VSIP_LOG(0, "Cannot find resolution [%ts] in [%ts] resolution list [%ts]", VSIPCapsResolution::nameOf(requested),
             VSIPParamSourceType::toString(getDocSourceType(capabilities, parameters)),
             VSIPCapsResolution::toStringEx(list).c_str());
    // The source mask is never empty at this point: PickResolutions falls back to this union,
    // which holds the requested bit.
    const uint32_t common = AllResolutions(capabilities);
    if ((common & requested) == 0) {
        VSIP_LOG(4, "Not supported resolutions: [%tsx%ts] -> [ %ts ]", xName, yName,
                 VSIPCapsResolution::toStringEx(common).c_str());
        return false;
    }
    VSIP_LOG(0, "Resolution [%ts] is found in common res list [%ts]", VSIPCapsResolution::nameOf(requested),
             VSIPCapsResolution::toStringEx(common).c_str());
    // The next higher pair of the list; the next lower one only when nothing lies above.
    uint32_t found = requested;
    // Requested bit 0x8 in a mask of 0x22: the mask is larger, so a higher bit is set; the search
    // passes 0x10 and stops at 0x20. With a mask of 0x5 it shifts down to 0x4. The downward loop
    // ends on a set bit because the mask is not empty.
    if (list >= requested) {
        while ((found & list) == 0) found <<= 1;
    } else {
        while (found != 0 && (found & list) == 0) found >>= 1;
    }
    VSIP_LOG(0, "Nearest supported resolution is %ts", VSIPCapsResolution::nameOf(found));
    uint32_t x = 0, y = 0;
    if (!VSIPCapsResolution::ToResolutions(found, x, y)) {
        VSIP_LOG(4, "Cannot convert resolution: %d [%ts]", found, VSIPCapsResolution::nameOf(found));
        return false;
    }
    m_actualResolutionX = x;
    m_actualResolutionY = y;
    return true;
}

// Only an UPRIGHT document can be rotated on the host. With NONE support the orientation step has
// already forced SIDEWAYS, so NONE returns early and never reaches the switch. An unknown support
// value fails.
bool VSIPActualParamsCalculator::calculateRotationImageOnHost(const VSIPCapabilities& capabilities,
                                                              const VSIPParameters& parameters) {
    if (m_docOrientation != VSIPDocOrientation::UPRIGHT) {
        m_rotateOnHost = false;
        return true;
    }
    switch (capabilities.rotation) {
        case VSIPRotationSupport::HOST_ROTATION: m_rotateOnHost = true; return true;
        case VSIPRotationSupport::DEVICE_ROTATION: m_rotateOnHost = false; return true;
        case VSIPRotationSupport::MIXED_ROTATION: {
            // The device turns pairs up to and including its threshold, the host those above.
            const int32_t bit = static_cast<int32_t>(
                VSIPCapsResolution::FromResolutions(m_actualResolutionX, m_actualResolutionY));
            const int32_t threshold = static_cast<int32_t>(getMixedThreshold(capabilities, parameters));
            // The comparison uses bit values: with a threshold of 0x10, a pair with bit 0x20 is
            // rotated by the host and a pair with bit 0x10 by the device.
            m_rotateOnHost = threshold != 0 && threshold < bit;
            return true;
        }
        default: return false;
    }
}

}  // namespace VSIPSDK
}  // namespace VelmoraFramework
