#pragma once
// Every log line is formatted and dropped, so that the messages' arguments are exercised too.
// Call once per process (a function-local static in the fuzz target).

#include "vf/Logger/SLogger.h"

inline bool QuietLogging() {
    using namespace VelmoraFramework;
    Logger::SLoggerData data;
    data.properties[VFString("log4cplus.rootLogger")] = VFString("TRACE, NULL");
    data.properties[VFString("log4cplus.appender.NULL")] = VFString("log4cplus::NullAppender");
    Logger::SLogger::Configure(data);
    return true;
}
