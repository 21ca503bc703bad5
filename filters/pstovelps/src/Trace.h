#pragma once
// Trace lines on standard error: "[pid:source:line:function] text". Never given a secret.

namespace pstovelps {

void Trace(const char* source, unsigned line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace pstovelps

#define PS_TRACE(source, ...) ::pstovelps::Trace(source, __LINE__, __func__, __VA_ARGS__)
