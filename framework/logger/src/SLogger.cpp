// Placeholder until the log4cplus-backed logger lands: every logger is disabled.
#include "vf/Logger/SLogger.h"

#include <cstdlib>

namespace VelmoraFramework {
namespace Logger {

SLogger SLogger::GetInstance(const char*) { return SLogger(); }
bool SLogger::isEnabledFor(LogLevel) const { return false; }
void SLogger::formattedLog(LogLevel, const char*, const char*, int, const char*, ...) {}
void SLogger::assertLog(const char*, const char*, int, const char*) { std::abort(); }
VFString SLogger::ToDumpString(const void*, unsigned int, unsigned int) { return VFString(); }
void SLogger::Configure(const VFString&) {}
void SLogger::Configure(const VFString&, const VFString&) {}
void SLogger::Configure(const SLoggerData&) {}
void SLogger::Shutdown() {}
void SLogger::SetInternalDebugging(bool) {}
void SLogger::SetQuietMode(bool) {}

}  // namespace Logger
}  // namespace VelmoraFramework
