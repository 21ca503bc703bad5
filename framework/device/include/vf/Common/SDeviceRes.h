#pragma once
// Result of every operation of the device I/O engine.

#include <cstdint>

#include "vf/Common/SDevicePortRes.h"

namespace VelmoraFramework {
namespace Common {

struct SDeviceRes {
    enum E : uint32_t {
        SUCCESS = 0,
        UNKNOWN = 1,  // also: no port could be made, or the port behaved wrongly
        MISUSE = 2,
        NOT_SUPPORTED = 3,
        ACCESS_ERROR = 4,
        TIMEOUT = 5,
        IO_ERROR = 6,  // also: the device is marked corrupted
        CANCEL = 7,    // only from the progress callback
    };

    // The member name; "UNDEFINED" for any other value.
    static const char* ToString(E value);

    // Port results 0..6 keep their value, CORRUPTED becomes IO_ERROR, anything else UNKNOWN.
    static E FromPortRes(SDevicePortRes::E value);
};

}  // namespace Common
}  // namespace VelmoraFramework
