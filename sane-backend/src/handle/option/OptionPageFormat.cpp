/*
 * Provides the page-format string option and the four scan-area sides, left, top, right and bottom
 * in millimetres, which it names and bounds. Formats come from the system list, or A4 and Custom
 * when that list is unavailable, and are filtered against the document source's maximum area.
 * Choosing a format writes the four sides through set_inside. Editing a side through
 * OptionSide::set moves the format to the Custom entry via flush_to_custom. update_pageformat_list
 * rebuilds the list for the current source, keeping the earlier choice by name when it is still
 * listed.
 */
#include "vf/sane/option/OptionPageFormat.h"

#include <cstring>
#include <string>

#include "vf/Logger/SLogger.h"
#include "vf/sane/option/OptionDocSource.h"
#include "vf/varudur/config_utils.h"

namespace SANEBackendVMFP {

using VelmoraFramework::VFString;

namespace {
const char kSideCategory[] = "option/optionside";
const char kCategory[] = "option/optionpageformat";
// Each format name takes at most 64 bytes with its terminator, so FittingName keeps 63.
const int kEntrySize = 64;
const int kHundredth = 12;  // 1/100 inch in 1/1200 inch

// Used only when the system list cannot be read. A4's pxu sizes are in 1/1200 inch (210 mm gives
// 9921). Custom sets no size, and update_pageformat_list sizes a format whose pxu width and length
// are both zero to the whole source.
std::vector<TPageFormat> BuiltInFormats() {
    std::vector<TPageFormat> formats(2);
    formats[0].width_mm = 210;
    formats[0].length_mm = 297;
    formats[0].width_pxu = 9921;
    formats[0].length_pxu = 14031;
    formats[0].code = "a4";
    formats[0].name = "A4";
    formats[1].code = "custom";
    formats[1].name = "Custom";
    return formats;
}
// A format's name cut to what the option's size holds (at a character boundary): the front end
// sets a format by the text it read back, so a longer name could never be chosen.
VFString FittingName(const VFString& name) {
    const char* text = name.c_str();
    size_t length = std::strlen(text);
    if (length < static_cast<size_t>(kEntrySize)) return name;
    length = kEntrySize - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return VFString(std::string(text, length).c_str());
}
}  // namespace

// Name, title and the range bounds are filled in later by OptionPageFormat::init and
// update_side_ranges; the descriptor points at this object's own m_range.
OptionSide::OptionSide() {
    descriptor.type = SANE_TYPE_INT;
    descriptor.unit = SANE_UNIT_MM;
    descriptor.size = sizeof(SANE_Int);
    descriptor.constraint_type = SANE_CONSTRAINT_RANGE;
    descriptor.constraint.range = &m_range;
}

SANE_Status OptionSide::get(void* value) const {
    VF_LOG(kSideCategory, 0, "[side] get %d", m_value);
    *static_cast<SANE_Int*>(value) = m_value;
    return SANE_STATUS_GOOD;
}

SANE_Status OptionSide::set(void* value, SANE_Int* info) {
    const SANE_Int v = *static_cast<SANE_Int*>(value);
    VF_LOG(kSideCategory, 0, "[side] set out-side value %d", v);
    const bool changed = set_inside(v);
    // The format is asked to switch to Custom only when the value really changed.
    const bool formatChanged = changed && m_pageFormat != nullptr && m_pageFormat->flush_to_custom();
    // This ORs into info rather than assigning. Options are reloaded as well only when the shown
    // format changed to Custom.
    if (info != nullptr) *info |= formatChanged ? SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS : SANE_INFO_RELOAD_PARAMS;
    return SANE_STATUS_GOOD;
}

// Returns whether the value changed, without touching the page format; update_side_values relies
// on that so writing a format's sides never flushes it to Custom.
bool OptionSide::set_inside(int value) {
    VF_LOG(kSideCategory, 0, "[side] set in-side value %d", value);
    if (value == m_value) {
        VF_LOG(kSideCategory, 0, "[side] skip %d", value);
        return false;
    }
    set_force_inside(value);
    return true;
}

// Writes even an unchanged value; set_inside is the caller that skips equal values.
void OptionSide::set_force_inside(int value) {
    m_value = value;
    VF_LOG(kSideCategory, 0, "[side] success set - %lu", static_cast<unsigned long>(static_cast<unsigned>(m_value)));
}

OptionPageFormat::OptionPageFormat(OptionSide* left, OptionSide* right, OptionSide* top, OptionSide* bottom,
                                   const VelmoraFramework::VSIPSDK::VSIPCapabilities&, OptionDocSource* source,
                                   const std::set<VFString>&)
    : m_left(left), m_right(right), m_top(top), m_bottom(bottom), m_source(source) {
    // The default format comes from the locale's page-format code in lower case.
    if (!PageFromats::getPageFormatList(allFormats)) allFormats = BuiltInFormats();
    PageFromats::print(allFormats);
    init(strtolower(get_page_format_for_default_locale()));
}

OptionPageFormat::OptionPageFormat(OptionSide* left, OptionSide* right, OptionSide* top, OptionSide* bottom,
                                   OptionDocSource* source, const std::vector<TPageFormat>& table,
                                   const char* defaultCode)
    : m_left(left), m_right(right), m_top(top), m_bottom(bottom), allFormats(table), m_source(source) {
    init(defaultCode);
}

void OptionPageFormat::init(const char* defaultCode) {
    // A null code becomes empty, which turns off the default lookup in update_pageformat_list.
    default_value = defaultCode != nullptr ? defaultCode : "";
    VF_LOG(kCategory, 1, "[page_format] default_value: %s", default_value.c_str());
    descriptor.name = "page-format";
    descriptor.title = "Page Format";
    descriptor.desc = "Set the paper format of the scanned page";
    descriptor.type = SANE_TYPE_STRING;
    descriptor.unit = SANE_UNIT_NONE;
    descriptor.size = kEntrySize;
    descriptor.constraint_type = SANE_CONSTRAINT_STRING_LIST;
    // These are the standard SANE names for the scan-area corners.
    struct Text {
        OptionSide* side;
        const char *name, *title, *desc;
    } const texts[] = {
        {m_left, "tl-x", "Left", "Set left position of the scan area"},
        {m_top, "tl-y", "Top", "Set top position of the scan area"},
        {m_right, "br-x", "Right", "Set right position of the scan area"},
        {m_bottom, "br-y", "Bottom", "Set bottom position of the scan area"},
    };
    for (const Text& t : texts) {
        t.side->descriptor.name = t.name;
        t.side->descriptor.title = t.title;
        t.side->descriptor.desc = t.desc;
        // Only the minimum is fixed here; update_side_ranges sets the maxima from the source.
        t.side->m_range.min = 0;
    }
    // This needs m_source and all four sides set, since the rebuild reads the source's maxima and
    // writes the sides.
    update_pageformat_list();
}

OptionPageFormat::~OptionPageFormat() { delete_string_array(m_list); }

const char* OptionPageFormat::current() const {
    // An empty text stands for no valid choice, so get never indexes past the list.
    if (m_list == nullptr || current_state < 0 || current_state >= static_cast<int>(formats.size())) return "";
    return m_list[current_state];
}

SANE_Status OptionPageFormat::get(void* value) const {
    VF_LOG(kCategory, 0, "[page_format] get %s", current());
    return CopyListEntry(current(), descriptor.size, value);
}

SANE_Status OptionPageFormat::set(void* value, SANE_Int* info) {
    bool changed = false;
    const SANE_Status status = ChooseListEntry(m_list, static_cast<const char*>(value), descriptor.title, kCategory,
                                               "page_format", current_state, changed);
    if (status != SANE_STATUS_GOOD || !changed) return status;
    update_side_values();
    // The four sides were rewritten, so the front end must reload options as well as parameters.
    if (info != nullptr) *info = SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS;
    return SANE_STATUS_GOOD;
}

void OptionPageFormat::update_pageformat_list() {
    const int count = static_cast<int>(formats.size());
    // True only when Custom is current and the area still spans its full size from the origin,
    // meaning nothing was drawn by hand. It is computed before formats is cleared, because it
    // reads the old entries.
    const bool wholeCustom = current_state >= 0 && current_state < count && current_state == custom_state &&
                             m_left->bv() == 0 && m_top->bv() == 0 &&
                             m_right->bv() == formats[static_cast<size_t>(current_state)].width_mm &&
                             m_bottom->bv() == formats[static_cast<size_t>(current_state)].length_mm;
    const bool firstList = m_list == nullptr;
    // The previous name is captured before the old list is freed.
    const VFString previous = !firstList ? VFString(current()) : VFString();
    formats.clear();
    const int maxW = m_source->maxWidth_pxu(), maxL = m_source->maxLength_pxu();
    for (const TPageFormat& f : allFormats) {
        // The maxima passed through whole hundredths of an inch (12 units): a format longer by
        // less than that fits the source it was cut for (A4, 14031 units, on an 11.69-inch
        // flatbed of 14028).
        if (maxW + kHundredth <= f.width_pxu || maxL + kHundredth <= f.length_pxu) continue;
        TPageFormat copy = f;
        copy.name = FittingName(f.name);
        // Both pxu sizes zero marks a format sized to the whole source, as the built-in Custom is.
        if (f.width_pxu == 0 && f.length_pxu == 0) {
            copy.width_pxu = maxW;
            copy.length_pxu = maxL;
            copy.width_mm = m_source->maxWidth_mm();
            copy.length_mm = m_source->maxLength_mm();
        }
        VF_LOG(kCategory, 0, "[page_format] Format %s - %s add:  window %lux%lu, page (%dx%d), pxu_page(%d,%d)",
               copy.code.c_str(), copy.name.c_str(), static_cast<unsigned long>(maxW), static_cast<unsigned long>(maxL),
               copy.width_mm, copy.length_mm, copy.width_pxu, copy.length_pxu);
        formats.push_back(copy);
    }
    if (m_list != nullptr) {
        VF_LOG(kCategory, 0, "[page_format] current value = %s", previous.c_str());
        delete_string_array(m_list);
        m_list = nullptr;
    }
    std::vector<const char*> names;
    for (const TPageFormat& f : formats) names.push_back(f.name.c_str());
    // The array is null-terminated, as a SANE string list requires.
    m_list = new char*[names.size() + 1];
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t n = std::strlen(names[i]);
        m_list[i] = new char[n + 1];
        std::memcpy(m_list[i], names[i], n + 1);
    }
    m_list[names.size()] = nullptr;
    descriptor.constraint.string_list = m_list;
    // Lookup order is index 0, then the default code, then the previous name, each overriding the
    // last. If the previous choice was filtered out by a smaller source, the default wins if it is
    // listed, otherwise entry 0.
    current_state = 0;
    custom_state = -1;

    VF_LOG(kCategory, 1, "finding default value");
    for (size_t i = 0; !default_value.isEmpty() && i < formats.size(); ++i)
        if (formats[i].code == default_value) {
            VF_LOG(kCategory, 1, "[page_format] find default value for key<%s>: %s(%d)", default_value.c_str(), m_list[i],
                   static_cast<int>(i));
            current_state = static_cast<int>(i);
        }
    VF_LOG(kCategory, 1, "finding previous value");
    for (size_t i = 0; !previous.isEmpty() && i < formats.size(); ++i)
        if (formats[i].name == previous) {
            VF_LOG(kCategory, 1, "[page_format] find current value for key<%s>: %s(%d)", previous.c_str(), m_list[i],
                   static_cast<int>(i));
            current_state = static_cast<int>(i);
        }
    // With no custom entry, custom_state stays -1 and flush_to_custom never switches.
    for (size_t i = 0; i < formats.size(); ++i)
        if (formats[i].code == "custom") {
            VF_LOG(kCategory, 1, "[page_format] find Custom value for key<custom>: %s(%d)", m_list[i], static_cast<int>(i));
            custom_state = static_cast<int>(i);
        }
    update_side_ranges();
    // A hand-made custom area stays; the first list has none yet, and its custom entry starts as
    // the whole source rather than an empty area.
    if (current_state == custom_state && !wholeCustom && !firstList) return;
    update_side_values();
}

void OptionPageFormat::update_side_ranges() {
    // Left and right share the width limit, and top and bottom the length limit.
    m_left->m_range.max = m_right->m_range.max = m_source->maxWidth_mm();
    m_top->m_range.max = m_bottom->m_range.max = m_source->maxLength_mm();
}

void OptionPageFormat::update_side_values() {
    if (current_state < 0 || current_state >= static_cast<int>(formats.size())) return;
    const TPageFormat& f = formats[static_cast<size_t>(current_state)];
    VF_LOG(kCategory, 1, "update_side_values page_format = %s", f.name.c_str());
    // On an ADF the page is centred across the source width. With a maximum of 216 mm and A4 at
    // 210, the offset is 3, so left is 3 and right is 213; integer division drops any half
    // millimetre.
    const int offset = m_source->is_adf() ? (m_source->maxWidth_mm() - f.width_mm) / 2 : 0;
    const int left = offset, right = f.width_mm + offset, bottom = f.length_mm;
    VF_LOG(kCategory, 0, "[page_format] \n\tl = %d\n\tr = %d\n\tt = %d\n\tb = %d\n", left, right, 0, bottom);
    m_right->set_inside(right);
    m_bottom->set_inside(bottom);
    m_left->set_inside(left);
    m_top->set_inside(0);
}

// A true result makes OptionSide::set ask for an options reload, since the shown format text
// changed.
bool OptionPageFormat::flush_to_custom() {
    VF_LOG(kCategory, 1, "current_state=%d custom_state=%d", current_state, custom_state);
    // Without a custom entry the format chosen stays; a hand-made area then simply differs from it.
    if (custom_state < 0 || current_state == custom_state) return false;
    current_state = custom_state;
    return true;
}

// These are the range bounds, not the chosen sides: the right maximum minus the left minimum of 0,
// which is the source's full width.
int OptionPageFormat::getWidth_pxu() const { return mm_to_pxu(m_right->m_range.max - m_left->m_range.min); }
int OptionPageFormat::getLenght_pxu() const { return mm_to_pxu(m_bottom->m_range.max - m_top->m_range.min); }

}  // namespace SANEBackendVMFP
