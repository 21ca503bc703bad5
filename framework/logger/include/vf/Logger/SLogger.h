#pragma once
// The framework's only way to write diagnostics: named loggers (categories) over log4cplus.
//
// Call sites use VF_LOG, which asks for the category's logger, tests the level and only then
// formats. The format is always a literal in the framework's printf syntax ("%ts" for narrow
// text); text from outside goes in only as an argument.

#include <map>

#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace Logger {

// 1..5 are debug, info, warn, error and fatal; any other value is trace.
typedef int LogLevel;

class SLoggerImpl;

// Properties for configuring without a file.
struct SLoggerData {
    std::map<VFString, VFString> properties;
};

class SLogger {
public:
    SLogger() : m_impl(nullptr) {}
    explicit SLogger(SLoggerImpl* impl) : m_impl(impl) {}
    ~SLogger() {}

    static SLogger GetInstance(const char* name);

    bool isEnabledFor(LogLevel level) const;
    void formattedLog(LogLevel level, const char* file, const char* function, int line, const char* format,
                      ...);
    [[noreturn]] void assertLog(const char* file, const char* function, int line, const char* expression);

    static VFString ToDumpString(const void* data, unsigned int length, unsigned int maximum);

    static void Configure(const VFString& path);
    static void Configure(const VFString& path, const VFString& ignored);
    static void Configure(const SLoggerData& data);
    static void Shutdown();
    static void SetInternalDebugging(bool enabled);
    static void SetQuietMode(bool quiet);

private:
    SLoggerImpl* m_impl;
};

}  // namespace Logger
}  // namespace VelmoraFramework

// VF_LOG("VF_NET_SDK", 4, "[ERROR] NET SSocket::connect: %ts", text);
#define VF_LOG(category, level, ...)                                                  \
    do {                                                                              \
        ::VelmoraFramework::Logger::SLogger vf_log_ =                                 \
            ::VelmoraFramework::Logger::SLogger::GetInstance(category);               \
        if (vf_log_.isEnabledFor(level))                                              \
            vf_log_.formattedLog((level), __FILE__, __func__, __LINE__, __VA_ARGS__); \
    } while (0)

// The same with a logger asked for once, for code that logs on every transfer: a category's
// logger lives as long as the process, so a call site may keep it.
//   const SLogger& DeviceLog() { static const SLogger logger = SLogger::GetInstance("VF_CMN_DEVICE"); ... }
#define VF_LOG_TO(logger, level, ...)                                                 \
    do {                                                                              \
        ::VelmoraFramework::Logger::SLogger vf_log_ = (logger);                       \
        if (vf_log_.isEnabledFor(level))                                              \
            vf_log_.formattedLog((level), __FILE__, __func__, __LINE__, __VA_ARGS__); \
    } while (0)
