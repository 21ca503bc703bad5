#include "vf/Common/SDeviceRes.h"

namespace VelmoraFramework {
namespace Common {

const char* SDeviceRes::ToString(E value) {
    switch (value) {
        case SUCCESS:
            return "SUCCESS";
        case UNKNOWN:
            return "UNKNOWN";
        case MISUSE:
            return "MISUSE";
        case NOT_SUPPORTED:
            return "NOT_SUPPORTED";
        case ACCESS_ERROR:
            return "ACCESS_ERROR";
        case TIMEOUT:
            return "TIMEOUT";
        case IO_ERROR:
            return "IO_ERROR";
        case CANCEL:
            return "CANCEL";
    }
    return "UNDEFINED";
}

SDeviceRes::E SDeviceRes::FromPortRes(SDevicePortRes::E value) {
    if (value <= SDevicePortRes::IO_ERROR) return static_cast<E>(value);
    if (value == SDevicePortRes::CORRUPTED) return IO_ERROR;
    return UNKNOWN;
}

const char* SDevicePortRes::ToString(E value) {
    switch (value) {
        case SUCCESS:
            return "SUCCESS";
        case UNKNOWN:
            return "UNKNOWN";
        case MISUSE:
            return "MISUSE";
        case NOT_SUPPORTED:
            return "NOT_SUPPORTED";
        case ACCESS_ERROR:
            return "ACCESS_ERROR";
        case TIMEOUT:
            return "TIMEOUT";
        case IO_ERROR:
            return "IO_ERROR";
        case CORRUPTED:
            return "CORRUPTED";
    }
    return "UNDEFINED";
}

}  // namespace Common
}  // namespace VelmoraFramework
