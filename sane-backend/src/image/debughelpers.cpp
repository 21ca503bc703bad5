/*
 * Formats printf-style trace text and logs it under category "debughelpers" at level 0, doing no
 * formatting while that level is disabled.
 */
#include "debughelpers.h"

#include <cstdarg>
#include <cstdio>

#include "vf/Logger/SLogger.h"

void external_log_function(const char* format, ...) {
    using VelmoraFramework::Logger::SLogger;
    static const SLogger logger = SLogger::GetInstance("debughelpers");
    SLogger log = logger;
    if (!log.isEnabledFor(0)) return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, 255, format, args);
    va_end(args);
    log.formattedLog(0, __FILE__, __func__, __LINE__, "%s", text);
}
