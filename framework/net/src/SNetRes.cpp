#include "vf/NetSDK/SNetRes.h"

namespace VelmoraFramework {
namespace NetSDK {

const char* SNetRes::ToString(E value) {
    switch (value) {
        case SUCCESS:
            return "SUCCESS";
        case UNKNOWN:
            return "UNKNOWN";
        case MISUSE:
            return "MISUSE";
        case NOT_SUPPORTED:
            return "NOT_SUPPORTED";
        case ADDRESS_ERROR:
            return "ADDRESS_ERROR";
        case NO_CONNECTION:
            return "NO_CONNECTION";
        case TIMEOUT:
            return "TIMEOUT";
    }
    return "UNDEFINED";
}

}  // namespace NetSDK
}  // namespace VelmoraFramework
