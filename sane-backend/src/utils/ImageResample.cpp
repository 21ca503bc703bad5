/*
 * Names filter stages for log messages and keeps a copy of the resampling parameters it is given.
 * Every Apply variant answers kApplyFailed without reading or writing its buffers, and the pixel
 * helpers write nothing.
 */
#include "vf/sane/utils/ImageResample.h"

// A value outside the three stages answers "BadCast".
const char* FilterStageName(FilterStage stage) {
    switch (stage) {
        case fsFirst: return "fsFirst";
        case fsMiddle: return "fsMiddle";
        case fsLast: return "fsLast";
    }
    return "BadCast";
}

CImageResample::CImageResample() = default;
CImageResample::~CImageResample() {
    delete m_info;
    delete[] m_held;
}
// Allocates the held copy on the first call and reuses it afterwards; a null info answers false
// and keeps the previous copy.
bool CImageResample::Create(const tagRESAMPLEINFO* info) {
    if (info == nullptr) return false;
    if (m_info == nullptr) m_info = new tagRESAMPLEINFO;
    *m_info = *info;
    return true;
}
// Defines each named method with the shared signature and makes it answer kApplyFailed.
#define STUB(name)                                                                                  \
    unsigned long CImageResample::name(unsigned long, unsigned long, unsigned int, const unsigned char*, \
                                       FilterStage, unsigned char*, IMAGEtagSIZE*) {                \
        return kApplyFailed;                                                                        \
    }
STUB(Apply)
STUB(ApplyTwoThirds)
STUB(ApplyExponent)
STUB(ApplyCustom)
STUB(ApplyExponentH)
STUB(ApplyExponentV)
STUB(ApplyTwoThirds256)
STUB(ApplyTwoThirdsRGB)
STUB(ApplyTwoThirdsBW)
STUB(ApplyCustom256)
STUB(ApplyCustomRGB)
STUB(ApplyCustomBW)
unsigned char CImageResample::CopyPixels8bpp(unsigned char*, unsigned char a, unsigned char) const { return a; }
// Leaves the output untouched.
void CImageResample::CreatePixels8bpp(unsigned char*, const unsigned char*, unsigned long) const {}
