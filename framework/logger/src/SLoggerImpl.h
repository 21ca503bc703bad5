#pragma once
// One category: its name and the log4cplus logger of that name. Built once per name and kept for
// the life of the process.

#include <log4cplus/logger.h>

#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace Logger {

class SLoggerImpl {
public:
    VFString name;
    log4cplus::Logger logger;
};

}  // namespace Logger
}  // namespace VelmoraFramework
