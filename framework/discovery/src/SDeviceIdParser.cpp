/*
 * Decides from a device ID string whether a device is what a search asks for. Fax and scanner
 * abilities come from the values of the MODE key. A scanner may also be recognised by its model
 * series: the maker's name is first stripped from the model, and the connection chooses between
 * the network-only and the USB-only series lists. Parsing the string is left to
 * Common::SDeviceIdParser; the wrappers here only fix the key names.
 */
#include "vf/DiscoverySDK/SDeviceIdParser.h"

#include <cstring>

#include "vf/Common/SDeviceIdParser.h"
#include "vf/VFStringConversion.h"
#include "vf/VFStringRoutines.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

namespace {

const char kMakerName[] = "Velmora";
// sizeof counts the terminating null, so subtracting one leaves the seven letters that are
// compared as a prefix.
const size_t kMakerNameLength = sizeof(kMakerName) - 1;

// Model series whose devices scan on any connection.
const char* const kScannerSeries[] = {
    "VM-2020 Series", "VM-2022 Series", "VM-2070 Series", "VM-2160 Series", "VM-2165 Series",
    "VM-3200 Series", "VM-3205 Series", "VM-3400 Series", "VM-3405 Series", "VM-3870 Series",
    "VM-4070 Series", "VM-4072 Series", "VM-4080 Series", "VM-4220 Series", "VM-4521 Series",
    "VM-4623 Series", "VM-4824 Series", "VM-5637 Series", "VM-5739 Series", "VM-6545 Series",
    "VM-6555 Series", "VX-3060 Series", "VX-3070 Series", "VX-4300 Series", "VX-6260 Series",
    "VX-8640 Series",
};

// Series whose scanner is reachable only over the network ...
const char* const kNetworkScannerSeries[] = {
    "VL-5010 Series",
    "VL-5030 Series",
};

// ... and series whose scanner is reachable only over USB.
const char* const kUSBScannerSeries[] = {
    "VF-650 Series",  "VF-655 Series",  "VF-750 Series",  "VF-755 Series",  "VF-760 Series",
    "VF-4300 Series", "VF-4500 Series", "VF-4600 Series", "VL-2150 Series", "VL-2160 Series",
    "VL-2250 Series", "VL-2850 Series", "VL-2855 Series", "VL-3050 Series", "VL-3150 Series",
    "VL-3160 Series", "VL-3560 Series", "VL-4010 Series",
};

template <size_t N>
bool InSeries(const char* const (&series)[N], const VFString& model) {
    // A device ID without a model never falls in a series.
    if (model.isEmpty()) return false;
    for (const char* name : series) {
        // The whole model must match, ignoring case: "vm-2020 series" is in the list, but
        // "VM-2020" alone is not.
        if (VFStringRoutines::CompareCaseInsensitive(model.c_str(), name) == 0) return true;
    }
    return false;
}

// Drops the maker's name in front of a model, as often as it is repeated ("VELMORA  Velmora X").
VFString WithoutMakerName(VFString model) {
    // The match has no word boundary, so "VelmoraX" also loses its first seven letters. A model
    // that is exactly the maker's name ends as an empty string, and the loop stops there.
    while (VFStringRoutines::CompareCaseInsensitive(model.c_str(), kMakerName, kMakerNameLength) == 0) {
        model = model.length() > kMakerNameLength
                    ? VFStringConversion::RefineString(model.c_str() + kMakerNameLength)
                    : VFString();
    }
    return model;
}

}  // namespace

bool SDeviceIdParser::IsWhatDiscover(const VFString& deviceId, const SWhatDiscover& what,
                                     bool foundOnNetwork) {
    // AnyPrinter accepts every device without looking at the ID.
    if (what.has(SWhatDiscover::AnyPrinter)) return true;
    if (what.has(SWhatDiscover::Scanner) && IsScanner(deviceId, foundOnNetwork)) return true;
    // AnyFax returns its own result, so the Fax1 to Fax3 tests below never run when it is set. A
    // scanner that is not a fax is refused here, unless the Scanner test above already accepted
    // it.
    if (what.has(SWhatDiscover::AnyFax)) return IsFax(deviceId);
    if (what.has(SWhatDiscover::Fax1) && IsFax1(deviceId)) return true;
    if (what.has(SWhatDiscover::Fax2) && IsFax2(deviceId)) return true;
    // Fax3 is tested last and its result is returned directly, whether true or false.
    if (what.has(SWhatDiscover::Fax3)) return IsFax3(deviceId);
    return false;
}

bool SDeviceIdParser::IsScanner(const VFString& deviceId, bool foundOnNetwork) {
    // A MODE value of SCN makes the device a scanner without any series lookup.
    if (CheckMode(deviceId, "SCN")) return true;
    const VFString model = WithoutMakerName(GetModelName(deviceId));
    if (InSeries(kScannerSeries, model)) return true;
    // Some series scan over only one kind of connection, so the list checked depends on how the
    // device was found.
    return foundOnNetwork ? InSeries(kNetworkScannerSeries, model) : InSeries(kUSBScannerSeries, model);
}

bool SDeviceIdParser::IsFax(const VFString& deviceId) {
    return IsFax1(deviceId) || IsFax2(deviceId) || IsFax3(deviceId);
}

bool SDeviceIdParser::IsFax1(const VFString& deviceId) {
    return CheckMode(deviceId, "FAX");
}

bool SDeviceIdParser::IsFax2(const VFString& deviceId) {
    return CheckMode(deviceId, "FAX2");
}

bool SDeviceIdParser::IsFax3(const VFString& deviceId) {
    return CheckMode(deviceId, "FAX3");
}

bool SDeviceIdParser::CheckMode(const VFString& deviceId, const char* mode) {
    // The IsFax1 to IsFax3 and IsScanner tests all read the MODE key through this one call.
    return Common::SDeviceIdParser::CheckCapability(deviceId, "MODE", mode);
}

VFString SDeviceIdParser::GetModelName(const VFString& deviceId) {
    return Common::SDeviceIdParser::GetModelName(deviceId);
}

VFString SDeviceIdParser::GetVendorName(const VFString& deviceId) {
    return Common::SDeviceIdParser::GetVendorName(deviceId);
}

VFString SDeviceIdParser::GetValueFromString(const VFString& deviceId, const char* key) {
    return Common::SDeviceIdParser::GetValueByKey(deviceId, key);
}

bool SDeviceIdParser::CheckCapabilityInList(const VFString& list, const char* capability) {
    return Common::SDeviceIdParser::CheckCapabilityInList(list, capability);
}

}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
