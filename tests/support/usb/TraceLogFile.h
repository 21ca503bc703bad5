/*
 * The constructor creates a unique empty file and then gives the logger a log4cplus property set
 * in which the root logger writes through a single file appender to that file. text() rereads the
 * whole file on each call, so it returns everything logged so far. The destructor shuts the logger
 * down and then deletes the file.
 */
#pragma once
// Sends every category of the real logger, from the trace level up, to a temporary file as
// "category|LEVEL|message" lines, and finds lines in it.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "vf/Logger/SLogger.h"

namespace vftest {

class TraceLogFile {
public:
    TraceLogFile() {
        const char* dir = std::getenv("TMPDIR");
        m_path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vf-usb-log-XXXXXX";
        // mkstemp fills in the XXXXXX of m_path in place. The descriptor is closed at once because
        // the appender opens the file by name. If mkstemp fails, m_path keeps its template and the
        // logger is still pointed at it.
        const int fd = mkstemp(&m_path[0]);
        if (fd >= 0) close(fd);
        VelmoraFramework::Logger::SLoggerData data;
        using VelmoraFramework::VFString;
        data.properties[VFString("log4cplus.rootLogger")] = VFString("TRACE, FILE");
        data.properties[VFString("log4cplus.appender.FILE")] = VFString("log4cplus::FileAppender");
        data.properties[VFString("log4cplus.appender.FILE.File")] = VFString(m_path.c_str());
        data.properties[VFString("log4cplus.appender.FILE.layout")] = VFString("log4cplus::PatternLayout");
        data.properties[VFString("log4cplus.appender.FILE.layout.ConversionPattern")] =
            VFString("%c|%p|%m%n");
        VelmoraFramework::Logger::SLogger::Configure(data);
    }
    ~TraceLogFile() {
        // Shutdown comes before unlink so that the appender has closed its file before the file is
        // removed.
        VelmoraFramework::Logger::SLogger::Shutdown();
        unlink(m_path.c_str());
    }
    TraceLogFile(const TraceLogFile&) = delete;
    TraceLogFile& operator=(const TraceLogFile&) = delete;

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
