#pragma once
// Device-kind tests on an IEEE 1284 device ID, and whether a discovery wants the device. The
// text itself is read by Common::SDeviceIdParser.

#include "vf/DiscoverySDK/SWhatDiscover.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

class SDeviceIdParser {
public:
    // foundOnNetwork chooses which connection-bound scanner series count.
    static bool IsWhatDiscover(const VFString& deviceId, const SWhatDiscover& what, bool foundOnNetwork);
    // "SCN" in the "MODE" list, or a model of a scanner series (the maker's name in front of the
    // model, once or more, is ignored).
    static bool IsScanner(const VFString& deviceId, bool foundOnNetwork);
    static bool IsFax(const VFString& deviceId);   // any of the three fax kinds
    static bool IsFax1(const VFString& deviceId);  // "FAX" in the "MODE" list
    static bool IsFax2(const VFString& deviceId);  // "FAX2"
    static bool IsFax3(const VFString& deviceId);  // "FAX3"
    static bool CheckMode(const VFString& deviceId, const char* mode);

    static VFString GetModelName(const VFString& deviceId);
    static VFString GetVendorName(const VFString& deviceId);
    static VFString GetValueFromString(const VFString& deviceId, const char* key);
    // list is a comma-separated list such as a "CMD" value.
    static bool CheckCapabilityInList(const VFString& list, const char* capability);
};

}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
