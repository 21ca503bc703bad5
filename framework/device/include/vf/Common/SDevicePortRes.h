#pragma once
// Result of every device port operation.

#include <cstdint>

namespace VelmoraFramework {
namespace Common {

struct SDevicePortRes {
    enum E : uint32_t {
        SUCCESS = 0,
        UNKNOWN = 1,
        MISUSE = 2,  // not allowed now or with these arguments
        NOT_SUPPORTED = 3,
        ACCESS_ERROR = 4,  // the device cannot be reached, found or opened
        TIMEOUT = 5,
        IO_ERROR = 6,
        CORRUPTED = 7,  // the connection broke during a transfer; the port must be closed
    };

    // The member name; "UNDEFINED" for any other value.
    static const char* ToString(E value);
};

}  // namespace Common
}  // namespace VelmoraFramework
