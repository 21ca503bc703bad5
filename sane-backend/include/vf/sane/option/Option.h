#pragma once
// The SANE options of an open scanner. Each option embeds the descriptor the front end reads and
// keeps its value in the derived class; control dispatches the front end's requests.

#include <sane/sane.h>

namespace SANEBackendVMFP {

// Millimetres to 1/1200 inch and back, nearest whole unit (halves upward).
int mm_to_pxu(int mm);
int pxu_to_mm(int pxu);

// Releases a null-terminated array of new[] strings.
void delete_string_array(char** array);
// A null-terminated array of new[] copies of texts, each at most entrySize - 1 characters.
char** new_string_array(const char* const* texts, int count, int entrySize);

class Option {
public:
    Option();
    virtual ~Option() {}
    virtual SANE_Status get(void* value) const;
    virtual SANE_Status set(void* value, SANE_Int* info);
    virtual SANE_Status autoset(SANE_Int* info);

    const SANE_Option_Descriptor* get_descriptor() const { return &descriptor; }
    // The front end's request, checked as the SANE standard asks: a value is needed, an inactive
    // option has no value, a value is set only on a settable option, a text is bounded by the
    // option's size, and a number outside its range is brought into it (SANE_INFO_INEXACT).
    SANE_Status control(SANE_Action action, void* value, SANE_Int* info);

    static void error_out_of_range(const char* title, int value);
    static void error_out_of_range(const char* title, const char* value);

protected:
    SANE_Option_Descriptor descriptor;

private:
    Option(const Option&) = delete;
    Option& operator=(const Option&) = delete;
};

// Option 0: the number of options, this one included.
class OptionCount : public Option {
public:
    OptionCount();
    SANE_Status get(void* value) const override;
    void setCount(int count) { m_count = count; }

private:
    int m_count = 0;
};

class OptionGroup : public Option {
public:
    explicit OptionGroup(const char* title);
};

class OptionPreview : public Option {
public:
    OptionPreview();
    SANE_Status get(void* value) const override;
    SANE_Status set(void* value, SANE_Int* info) override;
    void enable();
    SANE_Status disable();
    bool bv() const { return m_value; }

private:
    bool m_value = false;
};

// A status text; not among the handle's options.
class OptionInformationString : public Option {
public:
    OptionInformationString();
    SANE_Status get(void* value) const override;
    void set_string(const char* text);

private:
    char m_text[256];
};

// The shared get of the string-list options: the current entry, bounded by the option's size.
SANE_Status CopyListEntry(const char* entry, int size, void* value);
// The index of text in a null-terminated list, -1 when it is not there.
int FindListEntry(char* const* list, const char* text);
// The shared set of the string-list options: moves index to the entry named by text. INVAL (logged
// as out of range) when the list has no such entry; changed tells whether the choice moved.
SANE_Status ChooseListEntry(char* const* list, const char* text, const char* title, const char* category,
                            const char* tag, int& index, bool& changed);

}  // namespace SANEBackendVMFP
