// ReadPSLine: the lines put together give the input back, and each line ends where the rules say.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vf/pstovelps/TextUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (in == nullptr) return 0;
    std::string joined;
    char buffer[pstovelps::kPSLineMax + 1];
    size_t length = 0;
    while (pstovelps::ReadPSLine(buffer, &length, in) != nullptr) {
        if (length == 0 || length > pstovelps::kPSLineMax || buffer[length] != '\0') abort();
        const char last = buffer[length - 1];
        const size_t end = joined.size() + length;
        const bool atEnd = end == size;
        const bool lineEnd =
            last == '\n' ||
            (last == '\r' && (end == size || data[end] != '\n' || length == pstovelps::kPSLineMax));
        if (!lineEnd && !atEnd && length != pstovelps::kPSLineMax) abort();
        // No line end inside a line, except a carriage return right before its line feed.
        for (size_t i = 0; i + 1 < length; ++i) {
            if (buffer[i] == '\n' || (buffer[i] == '\r' && !(i + 2 == length && buffer[i + 1] == '\n')))
                abort();
        }
        joined.append(buffer, length);
    }
    fclose(in);
    if (joined.size() != size || joined.compare(0, size, reinterpret_cast<const char*>(data), size) != 0)
        abort();
    return 0;
}
