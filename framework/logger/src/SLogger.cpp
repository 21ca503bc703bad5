/*
 * Implements the loggers over log4cplus. GetInstance keeps one implementation per category name in
 * a process-wide registry guarded by a mutex, and an SLogger only borrows a pointer into it; a
 * null pointer makes its calls do nothing. Logging maps the framework level, tests it, then
 * formats into a fixed buffer. Configure resets the default hierarchy, reads properties from a
 * file or a map, then marks the descriptors the new appenders opened as close-on-exec. Every
 * method that calls log4cplus directly catches and drops its exceptions.
 */
#include "vf/Logger/SLogger.h"

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/loglevel.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "SLoggerImpl.h"
#include "vf/SMutex.h"
#include "vf/SSharedPtr.h"
#include "vf/VFStringRoutines.h"

namespace VelmoraFramework {
namespace Logger {

namespace {

struct NameLess {
    // Compares the texts rather than the pointers, so a lookup with any copy of the name finds the
    // entry.
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// Keyed by the implementation's own copy of the name.
struct Registry {
    SMutex mutex;
    std::map<const char*, SSharedPtr<SLoggerImpl>, NameLess> loggers;
};

// Built on first use and never destroyed: a log call from a static initialiser, or from a thread
// still running while the process exits, must never meet a dead map.
Registry* TheRegistry() {
    // The nothrow new yields null when memory runs out, which GetInstance turns into an empty
    // logger; the static initialisation runs once even with several threads.
    static Registry* const registry = new (std::nothrow) Registry;
    return registry;
}

class RegistryLock {
public:
    explicit RegistryLock(SMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~RegistryLock() { m_mutex.unlock(); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    SMutex& m_mutex;
};

// Values outside 1..5, such as 0 or 6, fall to trace, so they show only where trace is enabled.
log4cplus::LogLevel ToLog4cplus(LogLevel level) {
    switch (level) {
        case 1:
            return log4cplus::DEBUG_LOG_LEVEL;
        case 2:
            return log4cplus::INFO_LOG_LEVEL;
        case 3:
            return log4cplus::WARN_LOG_LEVEL;
        case 4:
            return log4cplus::ERROR_LOG_LEVEL;
        case 5:
            return log4cplus::FATAL_LOG_LEVEL;
        default:
            return log4cplus::TRACE_LOG_LEVEL;
    }
}

// Includes the terminator, so at most 1023 characters of a message are kept.
const unsigned kMessageSize = 1024;

}  // namespace

SLogger SLogger::GetInstance(const char* name) {
    // A null name, a missing registry, a failed name copy or any exception all give an empty
    // logger, whose calls do nothing.
    if (name == nullptr) return SLogger();
    Registry* registry = TheRegistry();
    if (registry == nullptr) return SLogger();
    try {
        RegistryLock lock(registry->mutex);
        auto found = registry->loggers.find(name);
        // The registry's shared pointer stays the owner and the registry is never destroyed, so
        // the raw pointer handed out stays valid for the life of the process.
        if (found != registry->loggers.end()) return SLogger(found->second.get());

        SSharedPtr<SLoggerImpl> impl(new SLoggerImpl);
        // If the name cannot be copied, the new implementation is released with its shared pointer
        // and nothing is registered.
        if (!impl->name.assign(name)) return SLogger();
        impl->logger = log4cplus::Logger::getInstance(LOG4CPLUS_C_STR_TO_TSTRING(name));
        // The key points into the implementation's own name, so it lives as long as the entry,
        // whatever becomes of the caller's string.
        registry->loggers.insert(std::make_pair(impl->name.c_str(), impl));
        return SLogger(impl.get());
    } catch (...) {
        return SLogger();
    }
}

bool SLogger::isEnabledFor(LogLevel level) const {
    if (m_impl == nullptr) return false;
    try {
        return m_impl->logger.isEnabledFor(ToLog4cplus(level));
    } catch (...) {
        return false;
    }
}

void SLogger::formattedLog(LogLevel level, const char* file, const char* function, int line,
                           const char* format, ...) {
    if (m_impl == nullptr) return;
    try {
        const log4cplus::LogLevel mapped = ToLog4cplus(level);
        // Test before formatting: the result is the same and a disabled level costs nothing more.
        if (!m_impl->logger.isEnabledFor(mapped)) return;
        char message[kMessageSize] = {};
        va_list args;
        va_start(args, format);
        VFStringRoutines::VSnprintf(message, kMessageSize, format, args);
        va_end(args);
        message[kMessageSize - 1] = '\0';  // longer messages are cut, without a mark
        m_impl->logger.forcedLog(mapped, LOG4CPLUS_C_STR_TO_TSTRING(message), file, line, function);
    } catch (...) {
    }
}

void SLogger::assertLog(const char* file, const char* function, int line, const char* expression) {
    // Logs at fatal level and also writes to stderr, so the failure shows even when no appender is
    // configured, then aborts.
    formattedLog(5, file, function, line, "Assertion failed: %ts", expression);
    VFStringRoutines::Fprintf(stderr, "Assertion failed: (%ts), file %s, line %d.\n", expression, file, line);
    std::abort();
}

VFString SLogger::ToDumpString(const void* data, unsigned int length, unsigned int maximum) {
    static const char kHex[] = "0123456789abcdef";
    // shown is the smaller of length and maximum, or 0 without data. Example: length 5, maximum 3
    // gives "5 bytes:", then three items of a space and two hex digits, then "..."; with null data
    // the same call gives "5 bytes:...".
    const unsigned int shown = data == nullptr ? 0 : (length < maximum ? length : maximum);
    char head[32];
    VFStringRoutines::Snprintf(head, sizeof(head), "%u bytes:", length);
    VFString text;
    // Room for the header, three characters per shown byte, and the ellipsis.
    text.reserve(std::strlen(head) + 3ull * shown + 4);
    text.append(head);
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // A space and two hex digits per byte; only these three characters are appended, never the
    // terminator.
    char item[4] = {' ', '0', '0', '\0'};
    for (unsigned int i = 0; i < shown; ++i) {
        item[1] = kHex[bytes[i] >> 4];
        item[2] = kHex[bytes[i] & 0x0F];
        text.append(item, 3);
    }
    if (length > maximum) text.append("...");
    return text;
}

namespace {

// The descriptors open now, each with the file it refers to (device and inode).
std::map<int, std::pair<dev_t, ino_t>> OpenDescriptors() {
    std::map<int, std::pair<dev_t, ino_t>> out;
    DIR* dir = ::opendir("/proc/self/fd");
    // Without /proc the snapshot is empty.
    if (dir == nullptr) return out;
    // The directory's own descriptor is left out because it is closed before the snapshot is used.
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        // Skips "." and ".." and any other entry that does not start with a digit.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int fd = std::atoi(entry->d_name);
        struct stat st;
        if (fd != own && ::fstat(fd, &st) == 0) out[fd] = std::make_pair(st.st_dev, st.st_ino);
    }
    ::closedir(dir);
    return out;
}

// log4cplus opens its files without close-on-exec; the programs a front end starts must not
// inherit them. Marks every descriptor opened since the snapshot, also one whose number was
// freed and taken again for another file (a reconfiguration closes the old appenders first).
void MarkNewCloseOnExec(const std::map<int, std::pair<dev_t, ino_t>>& before) {
    for (const auto& now : OpenDescriptors()) {
        const auto old = before.find(now.first);
        // The same number still naming the same device and inode was open before and is left
        // alone.
        if (old != before.end() && old->second == now.second) continue;
        const int flags = ::fcntl(now.first, F_GETFD);
        // A descriptor that cannot be queried, or already has the flag, is skipped; its other
        // descriptor flags are kept.
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(now.first, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace

void SLogger::Configure(const VFString& path) {
    // The snapshot is taken before the reset, and the marking below runs even if configuration
    // threw, so appenders opened before a failure are marked too.
    const auto before = OpenDescriptors();
    try {
        log4cplus::Hierarchy& hierarchy = log4cplus::Logger::getDefaultHierarchy();
        hierarchy.resetConfiguration();
        log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_C_STR_TO_TSTRING(path.c_str()), hierarchy, 0);
    } catch (...) {
    }
    MarkNewCloseOnExec(before);
}

// The second argument is ignored.
void SLogger::Configure(const VFString& path, const VFString&) {
    Configure(path);
}

void SLogger::Configure(const SLoggerData& data) {
    const auto before = OpenDescriptors();
    try {
        log4cplus::helpers::Properties properties;
        for (const auto& entry : data.properties) {
            properties.setProperty(LOG4CPLUS_C_STR_TO_TSTRING(entry.first.c_str()),
                                   LOG4CPLUS_C_STR_TO_TSTRING(entry.second.c_str()));
        }
        log4cplus::Hierarchy& hierarchy = log4cplus::Logger::getDefaultHierarchy();
        log4cplus::PropertyConfigurator configurator(properties, hierarchy, 0);
        hierarchy.resetConfiguration();
        configurator.configure();
    } catch (...) {
    }
    MarkNewCloseOnExec(before);
}

void SLogger::Shutdown() {
    try {
        // Exceptions from shutting log4cplus down are dropped; the registry and its
        // implementations stay allocated.
        log4cplus::Logger::shutdown();
    } catch (...) {
    }
}

void SLogger::SetInternalDebugging(bool enabled) {
    try {
        log4cplus::helpers::LogLog::getLogLog()->setInternalDebugging(enabled);
    } catch (...) {
    }
}

void SLogger::SetQuietMode(bool quiet) {
    try {
        log4cplus::helpers::LogLog::getLogLog()->setQuietMode(quiet);
    } catch (...) {
    }
}

}  // namespace Logger
}  // namespace VelmoraFramework
