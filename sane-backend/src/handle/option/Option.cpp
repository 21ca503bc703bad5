/*
 * Defines the base option, which holds a SANE option descriptor and screens each frontend control
 * call before handing it to a subclass's get, set or autoset. Alongside it sit helpers for unit
 * conversion and for the null-terminated string lists that back string-list constraints. control
 * rejects null values, groups and inactive or unsettable options, checks string termination,
 * normalises booleans and clamps ranged integers, flagging SANE_INFO_INEXACT when it altered the
 * value. The subclasses here fill in their descriptors in their constructors: the option count,
 * group headings, the preview flag and a status text.
 */
#include "vf/sane/option/Option.h"

#include <cstring>

#include "vf/Logger/SLogger.h"

namespace SANEBackendVMFP {

namespace {
const char kCategory[] = "option/option";
}

// Computes mm * 12000 / 254 with rounding: 210 mm gives 9921.26, so 9921.
int mm_to_pxu(int mm) {
    const float f = static_cast<float>(mm * 12000) / 254.0f;
    return static_cast<int>(static_cast<double>(f) + 0.5);
}

// The reverse conversion: 9921 gives 209.99, so 210.
int pxu_to_mm(int pxu) {
    const float f = static_cast<float>(pxu * 254) / 12000.0f;
    return static_cast<int>(static_cast<double>(f) + 0.5);
}

// Frees the entries up to the null terminator, then the array, matching new_string_array's
// delete[] forms; a null array is ignored.
void delete_string_array(char** array) {
    if (array == nullptr) return;
    for (char** p = array; *p != nullptr; ++p) delete[] * p;
    delete[] array;
}

// The closing null pointer marks the end for FindListEntry, delete_string_array and SANE
// string-list constraints; texts longer than entrySize - 1 are cut.
char** new_string_array(const char* const* texts, int count, int entrySize) {
    char** array = new char*[static_cast<size_t>(count) + 1];
    for (int i = 0; i < count; ++i) {
        array[i] = new char[static_cast<size_t>(entrySize)];
        std::strncpy(array[i], texts[i], static_cast<size_t>(entrySize) - 1);
        array[i][entrySize - 1] = '\0';
    }
    array[count] = nullptr;
    return array;
}

// Truncates and terminates within size bytes; a null entry yields an empty string, and the status
// is always GOOD.
SANE_Status CopyListEntry(const char* entry, int size, void* value) {
    char* out = static_cast<char*>(value);
    if (entry == nullptr || size <= 0) {
        if (size > 0) out[0] = '\0';
        return SANE_STATUS_GOOD;
    }
    std::strncpy(out, entry, static_cast<size_t>(size) - 1);
    out[size - 1] = '\0';
    return SANE_STATUS_GOOD;
}

// Returns the first exact match, or -1 for a null list or no match.
int FindListEntry(char* const* list, const char* text) {
    if (list == nullptr) return -1;
    for (int i = 0; list[i] != nullptr; ++i)
        if (std::strcmp(list[i], text) == 0) return i;
    return -1;
}

// changed turns true only when index moves to another entry; an unknown text is logged, leaves
// index alone and returns SANE_STATUS_INVAL.
SANE_Status ChooseListEntry(char* const* list, const char* text, const char* title, const char* category,
                            const char* tag, int& index, bool& changed) {
    changed = false;
    const int found = FindListEntry(list, text);
    if (found < 0) {
        Option::error_out_of_range(title, text);
        return SANE_STATUS_INVAL;
    }
    if (found == index) {
        VF_LOG(category, 0, "[%s] skip %s", tag, text);
        return SANE_STATUS_GOOD;
    }
    index = found;
    changed = true;
    VF_LOG(category, 0, "[%s] set %s", tag, list[index]);
    return SANE_STATUS_GOOD;
}

Option::Option() {
    // Zeroing leaves pointers null and constraint_type at SANE_CONSTRAINT_NONE, so subclasses set
    // only what they use.
    std::memset(&descriptor, 0, sizeof descriptor);
    descriptor.cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
}

// Options that do not override one of these report SANE_STATUS_UNSUPPORTED for that action.
SANE_Status Option::get(void*) const { return SANE_STATUS_UNSUPPORTED; }
SANE_Status Option::set(void*, SANE_Int*) { return SANE_STATUS_UNSUPPORTED; }
SANE_Status Option::autoset(SANE_Int*) { return SANE_STATUS_UNSUPPORTED; }

SANE_Status Option::control(SANE_Action action, void* value, SANE_Int* info) {
    switch (action) {
    case SANE_ACTION_GET_VALUE:
        if (value == nullptr) {
            VF_LOG(kCategory, 4, "[control] (get) - null argument passed");
            return SANE_STATUS_INVAL;
        }
        // Groups carry no value, and inactive options cannot be read.
        if (descriptor.type == SANE_TYPE_GROUP || !SANE_OPTION_IS_ACTIVE(descriptor.cap)) return SANE_STATUS_INVAL;
        return get(value);
    case SANE_ACTION_SET_VALUE: {
        if (value == nullptr) {
            VF_LOG(kCategory, 4, "[control] (set) - null argument passed");
            return SANE_STATUS_INVAL;
        }
        if (descriptor.type == SANE_TYPE_GROUP) return SANE_STATUS_UNSUPPORTED;
        if (!SANE_OPTION_IS_SETTABLE(descriptor.cap) || !SANE_OPTION_IS_ACTIVE(descriptor.cap)) {
            VF_LOG(kCategory, 4, "[control] (set) - option %s cannot be set now", descriptor.name);
            return SANE_STATUS_INVAL;
        }
        // The string must end within descriptor.size bytes so the subclass can treat it as a C
        // string.
        if (descriptor.type == SANE_TYPE_STRING &&
            (descriptor.size <= 0 || memchr(value, '\0', static_cast<size_t>(descriptor.size)) == nullptr))
            return SANE_STATUS_INVAL;
        if (descriptor.type == SANE_TYPE_BOOL) {
            // A word other than SANE_FALSE and SANE_TRUE counts as true, and the caller learns it.
            SANE_Word& v = *static_cast<SANE_Word*>(value);
            if (v != SANE_FALSE && v != SANE_TRUE) {
                v = SANE_TRUE;
                if (info != nullptr) *info |= SANE_INFO_INEXACT;
            }
        }
        // Only a range constraint clamps, writing back into the caller's buffer: 20 against 0..10
        // becomes 10.
        if (descriptor.type == SANE_TYPE_INT && descriptor.constraint_type == SANE_CONSTRAINT_RANGE &&
            descriptor.constraint.range != nullptr) {
            const SANE_Range& range = *descriptor.constraint.range;
            SANE_Word v = *static_cast<SANE_Word*>(value);
            const SANE_Word clamped = v < range.min ? range.min : (v > range.max ? range.max : v);
            if (clamped != v) {
                *static_cast<SANE_Word*>(value) = clamped;
                if (info != nullptr) *info |= SANE_INFO_INEXACT;
            }
        }
        return set(value, info);
    }
    // SET_AUTO goes straight to autoset, with none of the checks above.
    case SANE_ACTION_SET_AUTO:
        return autoset(info);
    default:
        return SANE_STATUS_UNSUPPORTED;
    }
}

void Option::error_out_of_range(const char* title, int value) {
    VF_LOG(kCategory, 4, "%s  set - value %d out of range", title, value);
}

void Option::error_out_of_range(const char* title, const char* value) {
    VF_LOG(kCategory, 4, "%s set - value %s out of range", title, value);
}

OptionCount::OptionCount() {
    descriptor.name = "";
    descriptor.title = "Number of options";
    descriptor.desc = "Specifies how many options the device supports";
    descriptor.type = SANE_TYPE_INT;
    descriptor.unit = SANE_UNIT_NONE;
    descriptor.size = sizeof(SANE_Int);
    // SOFT_DETECT without SOFT_SELECT makes the count readable but not settable, so control
    // refuses a set.
    descriptor.cap = SANE_CAP_SOFT_DETECT;
}

SANE_Status OptionCount::get(void* value) const {
    *static_cast<SANE_Int*>(value) = m_count;
    return SANE_STATUS_GOOD;
}

OptionGroup::OptionGroup(const char* title) {
    // Front ends print a group's heading only when it has a name, the empty one.
    descriptor.name = "";
    descriptor.title = title;
    descriptor.type = SANE_TYPE_GROUP;
    // cap 0 replaces the base's selectable bits; control refuses get and set for a group by its
    // type anyway.
    descriptor.cap = 0;
}

OptionPreview::OptionPreview() {
    descriptor.name = "preview";
    descriptor.title = "Preview";
    descriptor.desc = "Request a preview-quality scan";
    descriptor.type = SANE_TYPE_BOOL;
    descriptor.unit = SANE_UNIT_NONE;
    descriptor.size = sizeof(SANE_Word);
}

SANE_Status OptionPreview::get(void* value) const {
    VF_LOG("option/optionpreview", 0, "[preview] get %d", m_value ? 1 : 0);
    *static_cast<SANE_Word*>(value) = m_value ? SANE_TRUE : SANE_FALSE;
    return SANE_STATUS_GOOD;
}

SANE_Status OptionPreview::set(void* value, SANE_Int* info) {
    const bool previous = m_value;
    // Any nonzero word turns preview on.
    m_value = *static_cast<SANE_Word*>(value) != 0;
    VF_LOG("option/optionpreview", 0, "[preview] set value %d", m_value ? 1 : 0);
    // A preview scans the whole area at 75 dpi: the parameters change with the flag.
    if (m_value != previous && info != nullptr) *info |= SANE_INFO_RELOAD_PARAMS;
    return SANE_STATUS_GOOD;
}

// enable and disable toggle only SOFT_SELECT, which control checks before each set.
void OptionPreview::enable() { descriptor.cap |= SANE_CAP_SOFT_SELECT; }

SANE_Status OptionPreview::disable() {
    SANE_Word off = SANE_FALSE;
    // Forces the flag off by calling set directly, skipping control's checks; null info means no
    // reload flag is reported.
    const SANE_Status status = set(&off, nullptr);
    descriptor.cap &= ~SANE_CAP_SOFT_SELECT;
    return status;
}

OptionInformationString::OptionInformationString() {
    descriptor.name = "Status string";
    descriptor.title = "Status string";
    descriptor.desc = "Device status string";
    descriptor.type = SANE_TYPE_STRING;
    descriptor.unit = SANE_UNIT_NONE;
    // The size covers the whole buffer, so control's terminator check and get use the same bound.
    descriptor.size = sizeof m_text;
    descriptor.cap = SANE_CAP_SOFT_SELECT;
    set_string("HELLO HELLO HELLO HELLO");
}

SANE_Status OptionInformationString::get(void* value) const { return CopyListEntry(m_text, sizeof m_text, value); }

// Null becomes an empty string; longer text is cut to fit and terminated.
void OptionInformationString::set_string(const char* text) {
    std::strncpy(m_text, text != nullptr ? text : "", sizeof m_text - 1);
    m_text[sizeof m_text - 1] = '\0';
}

}  // namespace SANEBackendVMFP
