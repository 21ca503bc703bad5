// ExpandHexEscapes over any PPD code: never reads past the text, never writes more than it read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vf/pstovelps/JobPJL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // ends at the first zero byte
    char* out = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&out, &length);
    if (stream == nullptr) return 0;
    pstovelps::ExpandHexEscapes(text.c_str(), stream);
    fclose(stream);
    if (length > text.size()) abort();
    free(out);
    return 0;
}
