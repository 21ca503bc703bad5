/*
 * Lists, visits or looks up USB devices that fit the search held in m_what. Every path enumerates
 * through SUSBDeviceFinder and filters with IsWanted. The two functor classes adapt a caller's
 * search or for-each functor to the finder's visitor, whose true return keeps the enumeration
 * going. getDevices and the description-based findDevice instead take the finder's whole result
 * and filter it afterwards.
 */
#include "vf/DiscoverySDK/SUSBDiscovery.h"

#include "vf/DiscoverySDK/SDeviceIdParser.h"
#include "vf/Logger/SLogger.h"
#include "vf/SNoncopyable.h"
#include "vf/USBSDK/SUSBDeviceFinder.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

namespace {

const char kCategory[] = "VF_DISCOVERY_SDK";

// A printer search accepts every device without looking at its id; any other search parses the
// device id against the wanted kinds, passing false as the parser's third argument.
bool IsWanted(const SWhatDiscover& what, const USBSDK::SUSBDeviceInfo& device) {
    return what.has(SWhatDiscover::AnyPrinter) ||
           SDeviceIdParser::IsWhatDiscover(device.deviceId(), what, false);
}

class SFindDeviceFunctor : public USBSDK::SUSBDeviceFinder::SFunctor, private SNoncopyable {
public:
    SFindDeviceFunctor(const SWhatDiscover& what, ISUSBSearchFunctor& functor)
        : m_what(what), m_functor(functor) {}

    bool operator()(const USBSDK::SUSBDeviceInfo& device) override {
        // Unwanted devices are skipped with true, so the enumeration goes on.
        if (!IsWanted(m_what, device)) return true;
        // found records the caller's answer; once it is true the visitor returns false, which
        // stops the enumeration and leaves found set for findDevice.
        found = m_functor(Common::USB::SUSBDeviceInfo(device));
        return !found;
    }

    bool found = false;

private:
    SWhatDiscover m_what;
    ISUSBSearchFunctor& m_functor;
};

class SForEachDeviceFunctor : public USBSDK::SUSBDeviceFinder::SFunctor, private SNoncopyable {
public:
    SForEachDeviceFunctor(const SWhatDiscover& what, ISUSBForEachFunctor& functor)
        : m_what(what), m_functor(functor) {}

    // Hands each wanted device to the caller and always returns true, so the caller cannot end the
    // walk early.
    bool operator()(const USBSDK::SUSBDeviceInfo& device) override {
        if (IsWanted(m_what, device)) m_functor(Common::USB::SUSBDeviceInfo(device));
        return true;
    }

private:
    SWhatDiscover m_what;
    ISUSBForEachFunctor& m_functor;
};

}  // namespace

void SUSBDiscovery::getDevices(std::vector<Common::USB::SUSBDeviceInfo>& devices) const {
    devices.clear();
    std::vector<USBSDK::SUSBDeviceInfo> found;
    const USBSDK::SUSBRes::E result = USBSDK::SUSBDeviceFinder::FindAllDevices(found);
    // On failure the status is logged at warn level and devices stays empty, the same result as
    // finding nothing.
    if (result != USBSDK::SUSBRes::SUCCESS) {
        VF_LOG(kCategory, 3, "FindAllDevices returned %ts", USBSDK::SUSBRes::ToString(result));
        return;
    }
    for (const USBSDK::SUSBDeviceInfo& device : found) {
        if (IsWanted(m_what, device)) devices.push_back(Common::USB::SUSBDeviceInfo(device));
    }
}

USBSDK::SUSBRes::E SUSBDiscovery::forEachDevice(ISUSBForEachFunctor& functor) const {
    SForEachDeviceFunctor visitor(m_what, functor);
    // Unlike getDevices, this passes the finder's status back to the caller unchanged.
    return USBSDK::SUSBDeviceFinder::FindAllDevices(visitor);
}

bool SUSBDiscovery::findDevice(ISUSBSearchFunctor& functor) const {
    SFindDeviceFunctor visitor(m_what, functor);
    // The finder's status is dropped; the result comes only from whether the caller's functor
    // accepted a device.
    USBSDK::SUSBDeviceFinder::FindAllDevices(visitor);
    return visitor.found;
}

bool SUSBDiscovery::findDevice(Common::USB::SUSBDeviceInfo& device) const {
    std::vector<USBSDK::SUSBDeviceInfo> found;
    // The description's own fields serve as an AND filter; the first candidate that also fits the
    // search overwrites the description and ends the lookup.
    USBSDK::SUSBDeviceFinder::FindDevicesWithANDFilter(device.getVendorId(), device.getProductId(),
                                                       device.serialNumber, device.getModelName(),
                                                       device.vendorName, device.nativeDevicePath, found);
    for (const USBSDK::SUSBDeviceInfo& candidate : found) {
        if (!IsWanted(m_what, candidate)) continue;
        const USBSDK::SUSBDeviceDescriptor& descriptor = candidate.deviceDescriptor();
        // The setters forget the description's previous found device before they store; the
        // found device itself is attached last.
        device.setVendorId(descriptor.vendorId);
        device.setProductId(descriptor.productId);
        device.setModelName(descriptor.product);
        device.serialNumber = descriptor.serialNumber;
        device.vendorName = descriptor.manufacturer;
        device.deviceId = candidate.deviceId();
        device.extendedDeviceId = candidate.extendedDeviceId;
        device.nativeDevicePath = candidate.nativeDevicePath();
        device.usbDeviceInfo = candidate;
        return true;
    }
    // With no wanted candidate the description is left untouched.
    return false;
}

}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
