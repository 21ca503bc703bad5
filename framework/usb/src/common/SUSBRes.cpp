#include "vf/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace USBSDK {

const char* SUSBRes::ToString(E value) {
    switch (value) {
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
        case NOT_FOUND:
            return "NOT_FOUND";
        case IO_ERROR:
            return "IO_ERROR";
        case BUSY:
            return "BUSY";
        case PIPE:
            return "PIPE";
        case IO_OVERFLOW:
            return "IO_OVERFLOW";
        default:
            return "UNDEFINED";
    }
}

}  // namespace USBSDK
}  // namespace VelmoraFramework
