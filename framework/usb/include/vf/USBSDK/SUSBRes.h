#pragma once
// The result of every USB operation.

namespace VelmoraFramework {
namespace USBSDK {

struct SUSBRes {
    enum E {
        SUCCESS = 0,
        UNKNOWN = 1,
        MISUSE = 2,
        NOT_SUPPORTED = 3,
        ACCESS_ERROR = 4,
        TIMEOUT = 5,
        NOT_FOUND = 6,
        IO_ERROR = 7,
        BUSY = 8,
        PIPE = 9,
        IO_OVERFLOW = 10
    };

    // The text error messages print; SUCCESS and values outside the enumeration print
    // "UNDEFINED".
    static const char* ToString(E value);
};

}  // namespace USBSDK
}  // namespace VelmoraFramework
