#pragma once
// Sends every category of the real logger, from the trace level up, to a temporary file, one
// event a line in the given log4cplus pattern ("category|LEVEL|message" by default); further
// properties (such as the level of one logger) may be given.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/TempDirectory.h"
#include "vf/Logger/SLogger.h"

namespace vftest {

class TraceLogFile {
public:
    explicit TraceLogFile(const char* pattern = "%c|%p|%m%n",
                          const std::map<std::string, std::string>& extra = std::map<std::string, std::string>()) {
        m_path = TempBase() + "/vf-log-XXXXXX";
        const int fd = mkstemp(&m_path[0]);
        if (fd >= 0) close(fd);
        VelmoraFramework::Logger::SLoggerData data;
        using VelmoraFramework::VFString;
        data.properties[VFString("log4cplus.rootLogger")] = VFString("TRACE, FILE");
        data.properties[VFString("log4cplus.appender.FILE")] = VFString("log4cplus::FileAppender");
        data.properties[VFString("log4cplus.appender.FILE.File")] = VFString(m_path.c_str());
        data.properties[VFString("log4cplus.appender.FILE.layout")] = VFString("log4cplus::PatternLayout");
        data.properties[VFString("log4cplus.appender.FILE.layout.ConversionPattern")] = VFString(pattern);
        for (const auto& property : extra)
            data.properties[VFString(property.first.c_str())] = VFString(property.second.c_str());
        VelmoraFramework::Logger::SLogger::Configure(data);
    }
    ~TraceLogFile() {
        VelmoraFramework::Logger::SLogger::Shutdown();
        unlink(m_path.c_str());
    }
    TraceLogFile(const TraceLogFile&) = delete;
    TraceLogFile& operator=(const TraceLogFile&) = delete;

    const std::string& path() const { return m_path; }

    std::string text() const {
        std::ifstream in(m_path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string m_path;
};

}  // namespace vftest
