/*
 * Gives the text name of each network result code, looked up in a fixed table of enumerator names
 * built with the name macro.
 */
#include "vf/NetSDK/SNetRes.h"

#include "vf/SEnumNames.h"

namespace VelmoraFramework {
namespace NetSDK {

const char* SNetRes::ToString(E value) {
    static const SEnumName kNames[] = {VF_ENUM_NAME(SUCCESS),       VF_ENUM_NAME(UNKNOWN),
                                       VF_ENUM_NAME(MISUSE),        VF_ENUM_NAME(NOT_SUPPORTED),
                                       VF_ENUM_NAME(ADDRESS_ERROR), VF_ENUM_NAME(NO_CONNECTION),
                                       VF_ENUM_NAME(TIMEOUT)};
    return NameOf(kNames, value);
}

}  // namespace NetSDK
}  // namespace VelmoraFramework
