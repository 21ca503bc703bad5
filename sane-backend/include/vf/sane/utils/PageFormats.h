#pragma once
// The page-size table (pagesize.xml, root "nameconfig"): the paper formats the page-format option
// offers. Logs on "utils/pagesizecp".
//   <pageformat code="a4" x="210" y="297" pxu_x="9921" pxu_y="14031">A4</pageformat>

#include <cstdint>
#include <vector>

#include "vf/TVFString.h"

namespace SANEBackendVMFP {

// One paper format: millimetres and 1/1200 inch.
struct TPageFormat {
    int32_t width_mm = 0;
    int32_t length_mm = 0;
    int32_t width_pxu = 0;
    int32_t length_pxu = 0;
    VelmoraFramework::VFString code;  // compared with the locale's paper and with "custom"
    VelmoraFramework::VFString name;  // shown to the user
};

class PageFromats {
public:
    // Appends the formats of the table in file order; false when the table cannot be read, is not
    // a "nameconfig" document, or holds a size that is negative or beyond 32 bits (then nothing
    // is appended). An element without one of the attributes is skipped.
    static bool getPageFormatList(std::vector<TPageFormat>& formats);
    static bool getPageFormatList(const char* path, std::vector<TPageFormat>& formats);
    static void print(const std::vector<TPageFormat>& formats);
};

}  // namespace SANEBackendVMFP
