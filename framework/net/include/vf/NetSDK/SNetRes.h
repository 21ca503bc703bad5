#pragma once
// The result of every operation of the network module.

namespace VelmoraFramework {
namespace NetSDK {

struct SNetRes {
    enum E : int {
        SUCCESS = 0,
        UNKNOWN = 1,        // any failure without a more specific value
        MISUSE = 2,         // not valid in this state or with these arguments
        NOT_SUPPORTED = 3,  // family, socket type, protocol or option
        ADDRESS_ERROR = 4,  // address in use or unavailable, name not found, bad address
        NO_CONNECTION = 5,  // refused, reset, aborted, unreachable, broken pipe
        TIMEOUT = 6
    };

    // The member's name; "UNDEFINED" for any other value.
    static const char* ToString(E value);
};

}  // namespace NetSDK
}  // namespace VelmoraFramework
