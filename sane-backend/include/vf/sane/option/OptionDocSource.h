#pragma once
// "doc-source": flatbed or feeder (simplex, duplex with short- or long-edge binding), and the
// record of each source's largest area.

#include <cstdint>

#include "vf/VSIPSDK/VSIPTypes.h"
#include "vf/sane/option/Option.h"

namespace SANEBackendVMFP {

class OptionPageFormat;

class OptionDocSource : public Option {
public:
    OptionDocSource(const VelmoraFramework::VSIPSDK::VSIPCapabilities& caps, OptionPreview* preview);
    ~OptionDocSource() override;
    SANE_Status get(void* value) const override;
    SANE_Status set(void* value, SANE_Int* info) override;

    // Takes the current entry's source type and refreshes the preview and the page formats.
    void update();
    void setPageFormat(OptionPageFormat* pageFormat) { m_pageFormat = pageFormat; }
    bool is_adf() const;
    bool is_longEgde() const;
    const char* current() const { return m_list[m_index]; }
    int maxWidth_mm() const { return is_adf() ? maxWidthADF_mm : maxWidthFB_mm; }
    int maxLength_mm() const { return is_adf() ? maxLenghtADF_mm : maxLenghtFB_mm; }
    int maxWidth_pxu() const { return is_adf() ? maxWidthADF_pxu : maxWidthFB_pxu; }
    int maxLength_pxu() const { return is_adf() ? maxLenghtADF_pxu : maxLenghtFB_pxu; }

    uint32_t sourceType = VelmoraFramework::VSIPSDK::VSIPParamSourceType::FLATBED;

private:
    char** m_list = nullptr;
    int m_index = 0;
    OptionPreview* m_preview;
    OptionPageFormat* m_pageFormat = nullptr;
    int maxWidthADF_pxu, maxWidthFB_pxu, maxLenghtADF_pxu, maxLenghtFB_pxu;
    int maxWidthADF_mm, maxWidthFB_mm, maxLenghtADF_mm, maxLenghtFB_mm;
};

}  // namespace SANEBackendVMFP
