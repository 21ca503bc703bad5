#pragma once
// "mode" and "resolution": the colour mode and the resolution in dpi of a scan.

#include <cstdint>
#include <map>

#include "vf/sane/option/Option.h"

namespace SANEBackendVMFP {

class OptionImageComposition : public Option {
public:
    // Built from the configured composition bits when they are non-zero, else the device's.
    OptionImageComposition(uint32_t deviceSet, uint32_t configuredSet);
    ~OptionImageComposition() override;
    SANE_Status get(void* value) const override;
    SANE_Status set(void* value, SANE_Int* info) override;
    // The current mode as a VSIPParamImageComposition; 255 for the unknown mode.
    uint32_t bv() const;
    const char* current() const { return m_list[m_index]; }

private:
    void convert(uint32_t set);

    char** m_list = nullptr;
    int m_index = 0;
    std::map<uint32_t, const char*> m_names;
};

class OptionResolution : public Option {
public:
    // Built from the configured resolution-pair bits when they are non-zero, else the device's.
    OptionResolution(uint32_t deviceSet, uint32_t configuredSet);
    ~OptionResolution() override;
    SANE_Status get(void* value) const override;
    SANE_Status set(void* value, SANE_Int* info) override;
    int bv() const { return m_value; }

private:
    void convert(uint32_t set);

    SANE_Int m_value = 300;
    SANE_Word* m_list = nullptr;
};

// The dpi a resolution-pair bit offers: the larger number of its pair.
int OfferedDpi(uint32_t bit);

}  // namespace SANEBackendVMFP
