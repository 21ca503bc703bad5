/*
 * Reads device id strings, ";"-separated "KEY:value" elements, and tests a ","-separated
 * capability list found under a key. Each lookup binds a matcher to the refined wanted text and
 * hands it to StringListEnumerator, which stops at the first element for which the matcher returns
 * true, so the first matching element wins.
 */
#include "vf/Common/SDeviceIdParser.h"

#include "vf/SBind.h"
#include "vf/SFunction.h"
#include "vf/VFStringConversion.h"

namespace VelmoraFramework {
namespace Common {

namespace {

typedef SFunction<bool(const VFString&)> SItemPredicate;

// Splits at the first ":" that is not the element's first character.
bool MatchKey(const VFString& wantedKey, VFString& result, const VFString& element) {
    const char* text = element.c_str();
    const size_t length = element.length();
    size_t colon = 1;
    while (colon < length && text[colon] != ':') ++colon;
    const size_t keyLength = colon < length ? colon : length;
    if (VFStringConversion::RefineString(text, keyLength) != wantedKey) return false;
    result = colon < length ? VFStringConversion::RefineString(text + colon + 1) : VFString();
    return true;
}

bool MatchCapability(const VFString& capability, const VFString& element) {
    return VFStringConversion::RefineString(element) == capability;
}

}  // namespace

VFString SDeviceIdParser::GetValueByKey(const VFString& deviceId, const char* key) {
    const VFString wanted = VFStringConversion::RefineString(key);
    VFString result;
    // An empty key would match any empty element, such as the one after a trailing ";", so it
    // returns empty without searching.
    if (wanted.isEmpty()) return result;
    // MatchKey writes the value it finds into this local through its result parameter.
    const SItemPredicate predicate(SBind(&MatchKey, wanted, SInvokerRefWrapper<VFString>(result)));
    VFStringConversion::StringListEnumerator(deviceId, ';', predicate);
    return result;
}

VFString SDeviceIdParser::GetModelName(const VFString& deviceId) {
    return GetValueByKey(deviceId, "MDL");
}

VFString SDeviceIdParser::GetVendorName(const VFString& deviceId) {
    return GetValueByKey(deviceId, "MFG");
}

bool SDeviceIdParser::CheckCapabilityInList(const VFString& list, const char* capability) {
    const VFString wanted = VFStringConversion::RefineString(capability);
    // An empty capability would match an empty element such as in "A,,B", so it is refused here.
    if (wanted.isEmpty()) return false;
    const SItemPredicate predicate(SBind(&MatchCapability, wanted));
    return VFStringConversion::StringListEnumerator(list, ',', predicate);
}

// Example: "CMD:PCL,EXT;" with key "CMD" gives the list "PCL,EXT", in which "EXT" is found.
bool SDeviceIdParser::CheckCapability(const VFString& deviceId, const char* key, const char* capability) {
    return CheckCapabilityInList(GetValueByKey(deviceId, key), capability);
}

bool SDeviceIdParser::IsExtendedDeviceIdSupported(const VFString& deviceId) {
    return CheckCapability(deviceId, "CMD", "EXT");
}

}  // namespace Common
}  // namespace VelmoraFramework
