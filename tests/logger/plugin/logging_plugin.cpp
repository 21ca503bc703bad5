// A shared library that logs through the framework, as the scanner backend does, for the test
// that loads and unloads it several times in one process.
#include <cstdint>
#include <cstring>

#include "vf/Logger/SLogger.h"

using VelmoraFramework::VFString;
using VelmoraFramework::Logger::SLogger;
using VelmoraFramework::Logger::SLoggerData;

namespace {

void Set(SLoggerData& data, const char* name, const char* value) {
    data.properties.insert(std::make_pair(VFString(name), VFString(value)));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int vf_plugin_run(const char* logPath, int round) {
    SLoggerData data;
    Set(data, "log4cplus.rootLogger", "DEBUG, FILE");
    Set(data, "log4cplus.appender.FILE", "log4cplus::FileAppender");
    Set(data, "log4cplus.appender.FILE.File", logPath);
    Set(data, "log4cplus.appender.FILE.Append", "true");
    Set(data, "log4cplus.appender.FILE.layout", "log4cplus::PatternLayout");
    Set(data, "log4cplus.appender.FILE.layout.ConversionPattern", "%c|%m%n");
    SLogger::Configure(data);
    VF_LOG("VF_PLUGIN", 2, "round %d", round);
    VF_LOG("VF_PLUGIN_OTHER", 1, "dump %ts", SLogger::ToDumpString("\x01\x02", 2, 200).c_str());
    VF_LOG("VF_PLUGIN", 0, "trace is off");
    return SLogger::GetInstance("VF_PLUGIN").isEnabledFor(1) ? 1 : 0;
}

// Which implementation the category has (a handle is one pointer).
extern "C" __attribute__((visibility("default"))) uintptr_t vf_plugin_logger_id() {
    const SLogger logger = SLogger::GetInstance("VF_PLUGIN");
    uintptr_t id;
    static_assert(sizeof(logger) == sizeof(id), "a handle is one pointer");
    std::memcpy(&id, &logger, sizeof(id));
    return id;
}
