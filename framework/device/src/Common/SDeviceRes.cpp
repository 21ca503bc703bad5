/*
 * Converts the device and port result codes to their names, and maps a port result onto a device
 * result. The two enums share their first seven codes; the device enum ends with CANCEL, the port
 * enum with CORRUPTED.
 */
#include "vf/Common/SDeviceRes.h"

#include "vf/SEnumNames.h"

namespace VelmoraFramework {
namespace Common {

const char* SDeviceRes::ToString(E value) {
    static const SEnumName kNames[] = {VF_ENUM_NAME(SUCCESS),      VF_ENUM_NAME(UNKNOWN),
                                       VF_ENUM_NAME(MISUSE),       VF_ENUM_NAME(NOT_SUPPORTED),
                                       VF_ENUM_NAME(ACCESS_ERROR), VF_ENUM_NAME(TIMEOUT),
                                       VF_ENUM_NAME(IO_ERROR),     VF_ENUM_NAME(CANCEL)};
    return NameOf(kNames, value);
}

SDeviceRes::E SDeviceRes::FromPortRes(SDevicePortRes::E value) {
    // The cast keeps the number, so this relies on both enums giving SUCCESS through IO_ERROR the
    // same values; for example, the port's TIMEOUT becomes the device's TIMEOUT.
    if (value <= SDevicePortRes::IO_ERROR) return static_cast<E>(value);
    // CORRUPTED has no device counterpart, so it is reported as an I/O failure; any value beyond
    // it gives UNKNOWN.
    if (value == SDevicePortRes::CORRUPTED) return IO_ERROR;
    return UNKNOWN;
}

const char* SDevicePortRes::ToString(E value) {
    static const SEnumName kNames[] = {VF_ENUM_NAME(SUCCESS),      VF_ENUM_NAME(UNKNOWN),
                                       VF_ENUM_NAME(MISUSE),       VF_ENUM_NAME(NOT_SUPPORTED),
                                       VF_ENUM_NAME(ACCESS_ERROR), VF_ENUM_NAME(TIMEOUT),
                                       VF_ENUM_NAME(IO_ERROR),     VF_ENUM_NAME(CORRUPTED)};
    return NameOf(kNames, value);
}

}  // namespace Common
}  // namespace VelmoraFramework
