#include "vf/varudur/init_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "vf/Logger/SLogger.h"
#include "vf/varudur/config_utils.h"

namespace KLDCommon {

namespace {

// A property file names the files that logging writes to, so only one that no other local user
// could have placed or changed is taken: the discovery program's lies in a world-writable
// directory and runs as root.
bool IsTrusted(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

void init_logger(const char* path) {
    using VelmoraFramework::Logger::SLogger;
    if (path == nullptr || !file_exists(path)) {
        SLogger::SetQuietMode(true);
        return;
    }
    // O_NONBLOCK: a FIFO in place of the file must not hang the open; it is refused below.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || !IsTrusted(fd)) {
        if (fd >= 0) close(fd);
        SLogger::SetQuietMode(true);
        return;
    }
    // The logging library reads the file by name; naming the descriptor that was checked keeps
    // a file swapped in after the check from being read instead.
    char checked[64];
    std::snprintf(checked, sizeof(checked), "/proc/self/fd/%d", fd);
    SLogger::Configure(VelmoraFramework::VFString(checked));
    close(fd);
}

}  // namespace KLDCommon
