/*
 * Builds two scan options from capability bitmasks: a string list of colour modes and a word list
 * of resolutions in DPI. Each constructor prefers the configured set when it is nonzero and falls
 * back to the device's set, and convert turns that set into an owned constraint list and picks the
 * default. get copies the current choice out. set accepts only a listed value and tells the front
 * end to re-read the scan parameters. bv maps the chosen mode text back to a composition parameter
 * by searching the name table.
 */
#include "vf/sane/option/OptionImageComposition.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "vf/Logger/SLogger.h"
#include "vf/VSIPSDK/VSIPTypes.h"

namespace SANEBackendVMFP {

using VelmoraFramework::VSIPSDK::VSIPCapsImageComposition;
using VelmoraFramework::VSIPSDK::VSIPCapsResolution;
using VelmoraFramework::VSIPSDK::VSIPParamImageComposition;

namespace {
const char kCompositionCategory[] = "option/optioncomposition";
const char kResolutionCategory[] = "option/optionresolution";
// Each mode text sits in a fixed 32-byte slot, and the descriptor size tells the front end to pass
// buffers of this size.
const int kEntrySize = 32;
// Name-table key for the entry listed when the set offers none of the four tested modes; convert
// never tests it as a bit.
const uint32_t kUnknownComposition = 255;
}  // namespace

OptionImageComposition::OptionImageComposition(uint32_t deviceSet, uint32_t configuredSet) {
    descriptor.name = "mode";
    descriptor.title = "Color Composition";
    descriptor.desc = "Set the color composition mode of the scanned image";
    descriptor.type = SANE_TYPE_STRING;
    descriptor.unit = SANE_UNIT_NONE;
    descriptor.size = kEntrySize;
    m_names[VSIPParamImageComposition::LINEART] = "Black and White - Line Art";
    m_names[VSIPParamImageComposition::HALF_TONE] = "Black and White - Halftone";
    m_names[VSIPParamImageComposition::GRAY] = "Grayscale - 256 Levels";
    m_names[VSIPParamImageComposition::RGB] = "Color - 16 Million Colors";
    m_names[kUnknownComposition] = "UNKNOWN_IMAGE_COMPOSITION";
    // m_names must be filled before this call, because convert looks its texts up there.
    convert(configuredSet != 0 ? configuredSet : deviceSet);
}

OptionImageComposition::~OptionImageComposition() { delete_string_array(m_list); }

void OptionImageComposition::convert(uint32_t set) {
    std::vector<const char*> texts;
    // The order of the tests fixes the list order, so colour, when offered, is index 0 and becomes
    // the default once m_index is reset.
    if (set & VSIPCapsImageComposition::RGB) texts.push_back(m_names[VSIPParamImageComposition::RGB]);
    if (set & VSIPCapsImageComposition::GRAY) texts.push_back(m_names[VSIPParamImageComposition::GRAY]);
    if (set & VSIPCapsImageComposition::HALFTONE) texts.push_back(m_names[VSIPParamImageComposition::HALF_TONE]);
    if (set & VSIPCapsImageComposition::LINEART) texts.push_back(m_names[VSIPParamImageComposition::LINEART]);
    // An empty set still gives a one-entry list, so index 0 always names an entry.
    if (texts.empty()) texts.push_back(m_names[kUnknownComposition]);
    m_list = new_string_array(texts.data(), static_cast<int>(texts.size()), kEntrySize);
    descriptor.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    descriptor.constraint.string_list = m_list;
    m_index = 0;
    VF_LOG(kCompositionCategory, 1, "[composition] %d modes", static_cast<int>(texts.size()));
}

SANE_Status OptionImageComposition::get(void* value) const {
    VF_LOG(kCompositionCategory, 0, "[composition] get %s", m_list[m_index]);
    return CopyListEntry(m_list[m_index], descriptor.size, value);
}

// ChooseListEntry updates m_index and reports whether it moved; on failure or no change, info is
// left untouched.
SANE_Status OptionImageComposition::set(void* value, SANE_Int* info) {
    bool changed = false;
    const SANE_Status status = ChooseListEntry(m_list, static_cast<const char*>(value), descriptor.title, kCompositionCategory,
                                               "composition", m_index, changed);
    if (status != SANE_STATUS_GOOD || !changed) return status;
    if (info != nullptr) *info = SANE_INFO_RELOAD_PARAMS;
    return SANE_STATUS_GOOD;
}

// Compares the chosen text with every table name; the text of the unknown entry yields key 255.
// RGB is returned only if no name matches.
uint32_t OptionImageComposition::bv() const {
    for (const auto& entry : m_names)
        if (std::strcmp(entry.second, m_list[m_index]) == 0) return entry.first;
    return VSIPParamImageComposition::RGB;
}

// The larger axis of a resolution bit is offered, so x 600 and y 300 give 600; a bit ToResolutions
// rejects gives 0.
int OfferedDpi(uint32_t bit) {
    uint32_t x = 0, y = 0;
    if (!VSIPCapsResolution::ToResolutions(bit, x, y)) return 0;
    return static_cast<int>(x > y ? x : y);
}

OptionResolution::OptionResolution(uint32_t deviceSet, uint32_t configuredSet) {
    descriptor.name = "resolution";
    descriptor.title = "Resolution";
    descriptor.desc = "Set the resolution of the scanned image";
    descriptor.type = SANE_TYPE_INT;
    descriptor.unit = SANE_UNIT_DPI;
    descriptor.size = sizeof(SANE_Int);
    convert(configuredSet != 0 ? configuredSet : deviceSet);
}

OptionResolution::~OptionResolution() { delete[] m_list; }

void OptionResolution::convert(uint32_t set) {
    std::set<int> values;
    for (uint32_t i = 0; i < VSIPCapsResolution::kBits; ++i)
        if (set & (1u << i)) values.insert(OfferedDpi(1u << i));
    // The default is a value of the list: 300, else 200, else the listed value nearest 300.
    int chosen = 300;
    if (values.count(300) == 0 && values.count(200) != 0) chosen = 200;
    // 600 and 1200 are always offered, and they are added after the 300/200 test, so they can only
    // win as the nearest value.
    values.insert(600);
    values.insert(1200);
    if (values.count(chosen) == 0) {
        chosen = *values.begin();
        // The set ascends and the test is strict, so a tie keeps the smaller value: {150, 600,
        // 1200} gives 150, and {200, 400} would give 200.
        for (int v : values)
            if (std::abs(v - 300) < std::abs(chosen - 300)) chosen = v;
    }
    // SANE word-list layout: the count comes first, then the values in ascending set order; the
    // array is released in the destructor.
    m_list = new SANE_Word[values.size() + 1];
    m_list[0] = static_cast<SANE_Word>(values.size());
    int i = 1;
    for (int v : values) m_list[i++] = v;
    m_value = chosen;
    descriptor.constraint_type = SANE_CONSTRAINT_WORD_LIST;
    descriptor.constraint.word_list = m_list;
    VF_LOG(kResolutionCategory, 1, "[resolution] %d values, default %d", static_cast<int>(values.size()), chosen);
}

SANE_Status OptionResolution::get(void* value) const {
    VF_LOG(kResolutionCategory, 0, "[resolution] get %d", m_value);
    *static_cast<SANE_Int*>(value) = m_value;
    return SANE_STATUS_GOOD;
}

SANE_Status OptionResolution::set(void* value, SANE_Int* info) {
    const SANE_Int v = *static_cast<SANE_Int*>(value);
    if (v == m_value) {
        VF_LOG(kResolutionCategory, 0, "[resolution] skip %d", v);
        return SANE_STATUS_GOOD;
    }
    bool listed = false;
    // The value must match a listed entry exactly; there is no rounding to the nearest value.
    for (SANE_Word i = 1; m_list != nullptr && i <= m_list[0]; ++i) listed = listed || m_list[i] == v;
    if (!listed) {
        error_out_of_range(descriptor.title, v);
        return SANE_STATUS_INVAL;
    }
    m_value = v;
    VF_LOG(kResolutionCategory, 0, "[resolution] set %d", v);
    if (info != nullptr) *info = SANE_INFO_RELOAD_PARAMS;
    return SANE_STATUS_GOOD;
}

}  // namespace SANEBackendVMFP
