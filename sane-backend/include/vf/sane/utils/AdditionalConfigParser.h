#pragma once
// The add-on configuration (addonconfig.xml, root "addonconfig"): one element per add-on device.
// Nothing in the backend uses it yet. Logs on "utils/addoncp".

#include <cstdint>
#include <list>

namespace SANEBackendVMFP {

class AdditionalConfigParser {
public:
    struct tag_info {
        uint32_t vid;
        uint32_t pid;
        char model[256];
        char nick[256];
        char mask[16];
        int32_t X;
        int32_t Y;
    };
    typedef std::list<tag_info> TagList;

    // A new list (the caller's) of the file's entries, or null when the file cannot be read, is
    // not an "addonconfig" document, or holds a number that does not fit its field.
    static TagList* getAdditionalConfigList();
    static TagList* getAdditionalConfigList(const char* path);
    static void print(const TagList& list);
};

}  // namespace SANEBackendVMFP
