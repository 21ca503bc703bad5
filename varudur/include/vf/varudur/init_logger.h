#pragma once

namespace KLDCommon {

// Configures logging from a log4cplus property file, or switches the logging library's own
// messages off when there is no file it can trust: a regular file, not a symbolic link, owned by
// root or by the effective user and writable by no one else. Reports nothing either way.
void init_logger(const char* path);

}  // namespace KLDCommon
