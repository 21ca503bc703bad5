#pragma once
// The calling thread's last system error and its text, for log messages.

#include "vf/TVFString.h"

namespace VelmoraFramework {

class SSysError {
public:
    // Read it right after the failing call: any later system call may change it.
    static int GetLastErrorCode();
    // The system's text for the number; empty where the system has none.
    static VFString ToString(int code);
};

}  // namespace VelmoraFramework
