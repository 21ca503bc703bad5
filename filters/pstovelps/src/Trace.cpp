#include "Trace.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace pstovelps {

void Trace(const char* source, unsigned line, const char* function, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // One write a line, so that the lines of the two processes of a booklet job do not mix.
    fprintf(stderr, "[%lu:%s:%u:%s] %s", static_cast<unsigned long>(getpid()), source, line, function, text);
}

}  // namespace pstovelps
