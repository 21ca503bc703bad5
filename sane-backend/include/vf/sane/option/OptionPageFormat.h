#pragma once
// "page-format" and the four edges of the scan area in millimetres ("tl-x", "tl-y", "br-x",
// "br-y"). Choosing a format moves the edges; moving an edge by hand selects the custom format.

#include <set>
#include <vector>

#include "vf/TVFString.h"
#include "vf/VSIPSDK/VSIPTypes.h"
#include "vf/sane/option/Option.h"
#include "vf/sane/utils/PageFormats.h"

namespace SANEBackendVMFP {

class OptionDocSource;
class OptionPageFormat;

class OptionSide : public Option {
public:
    OptionSide();
    SANE_Status get(void* value) const override;
    SANE_Status set(void* value, SANE_Int* info) override;
    bool set_inside(int value);
    void set_force_inside(int value);
    int bv() const { return m_value; }
    void setPageFormat(OptionPageFormat* pageFormat) { m_pageFormat = pageFormat; }
    const SANE_Range& getRange() const { return m_range; }

private:
    friend class OptionPageFormat;
    SANE_Int m_value = 0;
    SANE_Range m_range = {0, 0, 0};
    OptionPageFormat* m_pageFormat = nullptr;
};

class OptionPageFormat : public Option {
public:
    OptionPageFormat(OptionSide* left, OptionSide* right, OptionSide* top, OptionSide* bottom,
                     const VelmoraFramework::VSIPSDK::VSIPCapabilities& caps, OptionDocSource* source,
                     const std::set<VelmoraFramework::VFString>& configured);
    // The same with the formats given instead of read from the page-size table.
    OptionPageFormat(OptionSide* left, OptionSide* right, OptionSide* top, OptionSide* bottom,
                     OptionDocSource* source, const std::vector<TPageFormat>& table, const char* defaultCode);
    ~OptionPageFormat() override;
    SANE_Status get(void* value) const override;
    SANE_Status set(void* value, SANE_Int* info) override;

    void update_pageformat_list();
    void update_side_ranges();
    void update_side_values();
    bool flush_to_custom();
    // The name of the format chosen; "" when none is listed.
    const char* current() const;
    int getWidth_pxu() const;
    int getLenght_pxu() const;

private:
    void init(const char* defaultCode);

    OptionSide* m_left;
    OptionSide* m_right;
    OptionSide* m_top;
    OptionSide* m_bottom;
    std::vector<TPageFormat> allFormats;
    std::vector<TPageFormat> formats;
    char** m_list = nullptr;
    VelmoraFramework::VFString default_value;
    int current_state = 0;
    int custom_state = -1;  // -1: the list has no custom entry
    OptionDocSource* m_source;
};

}  // namespace SANEBackendVMFP
