#include "vf/Common/Net/SNetDevicePortUtils.h"

namespace VelmoraFramework {
namespace Common {
namespace Net {

SDevicePortRes::E SNetDevicePortUtils::TranslateError(NetSDK::SNetRes::E result) {
    switch (result) {
        case NetSDK::SNetRes::SUCCESS:
            return SDevicePortRes::SUCCESS;
        case NetSDK::SNetRes::MISUSE:
            return SDevicePortRes::MISUSE;
        case NetSDK::SNetRes::NOT_SUPPORTED:
            return SDevicePortRes::NOT_SUPPORTED;
        case NetSDK::SNetRes::ADDRESS_ERROR:
        case NetSDK::SNetRes::NO_CONNECTION:
            return SDevicePortRes::ACCESS_ERROR;
        case NetSDK::SNetRes::TIMEOUT:
            return SDevicePortRes::TIMEOUT;
        case NetSDK::SNetRes::UNKNOWN:
            break;
    }
    return SDevicePortRes::UNKNOWN;
}

// A connection lost in the middle of an exchange leaves the exchange incomplete, unlike one that
// could not be made.
SDevicePortRes::E SNetDevicePortUtils::TranslateIOError(NetSDK::SNetRes::E result) {
    if (result == NetSDK::SNetRes::NO_CONNECTION) return SDevicePortRes::CORRUPTED;
    return TranslateError(result);
}

}  // namespace Net
}  // namespace Common
}  // namespace VelmoraFramework
