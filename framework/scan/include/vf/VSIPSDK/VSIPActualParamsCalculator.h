#pragma once
// What a scanner will really do with the requested parameters: the resolution pair it scans at
// (the requested one, or the nearest one it offers for the source and colour mode), whether the
// host must rotate the image, and which document orientation to announce. It reads only the
// capabilities and the parameters and sends nothing.

#include <cstdint>

#include "vf/VSIPSDK/VSIPTypes.h"

namespace VelmoraFramework {
namespace VSIPSDK {

class VSIPActualParamsCalculator {
public:
    VSIPActualParamsCalculator() {}
    ~VSIPActualParamsCalculator() {}

    // Orientation, then resolutions, then rotation; false when the scan cannot be made.
    bool init(const VSIPCapabilities& capabilities, const VSIPParameters& parameters);

    void calculateDocOrientation(const VSIPCapabilities& capabilities, const VSIPParameters& parameters);
    // The actual resolutions are written only on success.
    bool calculateActualResolutions(const VSIPCapabilities& capabilities, const VSIPParameters& parameters);
    bool calculateRotationImageOnHost(const VSIPCapabilities& capabilities, const VSIPParameters& parameters);

    // The resolution set for the document source and colour mode.
    static uint32_t getResolutions(const VSIPCapabilities& capabilities, const VSIPParameters& parameters);
    static uint32_t getFBResolutions(const VSIPCapabilities& capabilities, const VSIPParameters& parameters);
    static uint32_t getADFResolutions(const VSIPCapabilities& capabilities, const VSIPParameters& parameters);
    // The requested source, with AUTO decided by the document-loaded flag.
    static uint32_t getDocSourceType(const VSIPCapabilities& capabilities, const VSIPParameters& parameters);
    // The pair up to which the device rotates by itself, for the colour mode; 0 for none.
    static uint32_t getMixedThreshold(const VSIPCapabilities& capabilities, const VSIPParameters& parameters);

    uint32_t getActualResolutionX() const { return m_actualResolutionX; }
    uint32_t getActualResolutionY() const { return m_actualResolutionY; }
    bool isRotateOnHost() const { return m_rotateOnHost; }
    uint32_t getDocOrientation() const { return m_docOrientation; }

private:
    uint32_t m_actualResolutionX = 75;
    uint32_t m_actualResolutionY = 75;
    bool m_rotateOnHost = false;
    uint32_t m_docOrientation = VSIPDocOrientation::SIDEWAYS;
};

}  // namespace VSIPSDK
}  // namespace VelmoraFramework
