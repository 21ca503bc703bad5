#include "vf/SSysError.h"

#include <cerrno>
#include <cstring>

namespace VelmoraFramework {

namespace {

// glibc under C++ gives the GNU strerror_r, which returns its text and may leave the buffer
// untouched (it often points at a static table instead); the POSIX form returns 0 and fills it.
[[maybe_unused]] const char* ErrorText(const char* returned, const char*) {
    return returned;
}
[[maybe_unused]] const char* ErrorText(int returned, const char* buffer) {
    return returned == 0 ? buffer : nullptr;
}

}  // namespace

int SSysError::GetLastErrorCode() {
    return errno;
}

VFString SSysError::ToString(int code) {
    char buffer[256] = {};
    const char* text = ErrorText(strerror_r(code, buffer, sizeof(buffer) - 1), buffer);
    return VFString(text);
}

}  // namespace VelmoraFramework
