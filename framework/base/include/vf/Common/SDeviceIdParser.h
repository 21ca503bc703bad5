#pragma once
// Reads IEEE 1284 device IDs: ";"-separated "key:value" elements whose keys and values are
// trimmed of blanks, tabs and double quotes. Keys compare case-sensitively; the first element
// with the wanted key counts; list values are split at ",".

#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace Common {

class SDeviceIdParser {
public:
    // The refined value of the first element whose refined key equals the refined key; empty
    // when there is none or the key refines to empty.
    static VFString GetValueByKey(const VFString& deviceId, const char* key);
    static VFString GetModelName(const VFString& deviceId);   // "MDL"
    static VFString GetVendorName(const VFString& deviceId);  // "MFG"
    // True when one refined element of the comma-separated list equals the refined capability.
    static bool CheckCapabilityInList(const VFString& list, const char* capability);
    static bool CheckCapability(const VFString& deviceId, const char* key, const char* capability);
    // "EXT" in the "CMD" list: the device answers the extended device-ID request.
    static bool IsExtendedDeviceIdSupported(const VFString& deviceId);
};

}  // namespace Common
}  // namespace VelmoraFramework
