#include "vf/USBSDK/SUSBRes.h"

#include "vf/SEnumNames.h"

namespace VelmoraFramework {
namespace USBSDK {

const char* SUSBRes::ToString(E value) {
    // SUCCESS has no name of its own: it is never part of an error message.
    static const SEnumName kNames[] = {VF_ENUM_NAME(UNKNOWN),       VF_ENUM_NAME(MISUSE),
                                       VF_ENUM_NAME(NOT_SUPPORTED), VF_ENUM_NAME(ACCESS_ERROR),
                                       VF_ENUM_NAME(TIMEOUT),       VF_ENUM_NAME(NOT_FOUND),
                                       VF_ENUM_NAME(IO_ERROR),      VF_ENUM_NAME(BUSY),
                                       VF_ENUM_NAME(PIPE),          VF_ENUM_NAME(IO_OVERFLOW)};
    return NameOf(kNames, value);
}

}  // namespace USBSDK
}  // namespace VelmoraFramework
