#pragma once
// Network results to port results: a connection that cannot be made is an access error, one lost
// during a transfer makes the port corrupted.

#include "vf/Common/SDevicePortRes.h"
#include "vf/NetSDK/SNetRes.h"

namespace VelmoraFramework {
namespace Common {
namespace Net {

class SNetDevicePortUtils {
public:
    // For connecting: ADDRESS_ERROR and NO_CONNECTION give ACCESS_ERROR.
    static SDevicePortRes::E TranslateError(NetSDK::SNetRes::E result);
    // For transfers: ADDRESS_ERROR gives ACCESS_ERROR, NO_CONNECTION gives CORRUPTED.
    static SDevicePortRes::E TranslateIOError(NetSDK::SNetRes::E result);
};

}  // namespace Net
}  // namespace Common
}  // namespace VelmoraFramework
