/*
 * Gives the build's dotted version text, and any one of its numeric parts read as decimal.
 */
#include "vf/Common/SVersion.h"

#include <cstring>

#include "SVersionText.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace Common {

const char* const SVersion::s_version = VF_VERSION_TEXT;

const char* SVersion::GetVersionString() {
    return s_version;
}

unsigned int SVersion::GetVersion(VersionType part) {
    const VFString text(s_version);
    // The low byte of part is the number of dots to skip. Example: for "2.5.17", a skip of 1 gives
    // "5".
    const unsigned skip = static_cast<unsigned>(part) & 0xFFu;
    const char* start = text.c_str();
    for (unsigned i = 0; i < skip; ++i) {
        start = std::strchr(start, '.');
        if (start == nullptr) return 0;
        ++start;
    }
    const char* end = std::strchr(start, '.');
    const size_t length = end ? static_cast<size_t>(end - start) : std::strlen(start);
    // A missing or empty part gives 0; passing a length of 0 would make StrToUInt32 read up to
    // 1000 characters.
    if (length == 0) return 0;
    return VFStringRoutines::StrToUInt32(start, length, 10);
}

}  // namespace Common
}  // namespace VelmoraFramework
