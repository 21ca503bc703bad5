/*
 * Search front end shared by every build, working through filter and functor objects. A filter's
 * check methods decide which devices are reported, and a functor receives each one that passes;
 * returning false from the functor stops the walk. Every convenience form builds a filter, a
 * collector or both on the stack and hands them to the two-argument FindAllDevices(filter,
 * functor). The vector forms clear the caller's vector first, so it holds only the results of the
 * current search. In the AND filter, a zero id or an empty string means "any".
 */
#include "vf/USBSDK/SUSBDeviceFinder.h"

#include "vf/SNoncopyable.h"

namespace VelmoraFramework {
namespace USBSDK {

// The base filter accepts every value, so a plain SFilter lets every device through;
// FindAllDevices(functor) relies on that.
bool SUSBDeviceFinder::SFilter::checkVidAndPid(unsigned short, unsigned short) {
    return true;
}
bool SUSBDeviceFinder::SFilter::checkSerialNumber(const VFString&) {
    return true;
}
bool SUSBDeviceFinder::SFilter::checkModelName(const VFString&) {
    return true;
}
bool SUSBDeviceFinder::SFilter::checkVendorName(const VFString&) {
    return true;
}
bool SUSBDeviceFinder::SFilter::checkNativeDevicePath(const VFString&) {
    return true;
}

namespace {

// Collects every device it is given into the caller's vector and always asks the search to
// continue, so the vector ends up with every device that passed the filter.
class SAllFunctor : public SUSBDeviceFinder::SFunctor, private SNoncopyable {
public:
    explicit SAllFunctor(std::vector<SUSBDeviceInfo>& devices) : m_devices(devices) {}
    bool operator()(const SUSBDeviceInfo& info) override {
        m_devices.push_back(info);
        return true;
    }

private:
    // Bound to the caller's vector, so the functor must not outlive it; both live only for the
    // length of one search call.
    std::vector<SUSBDeviceInfo>& m_devices;
};

// A device passes only if every criterion holds; an unset criterion (zero id, empty string)
// accepts anything.
class SANDFilter : public SUSBDeviceFinder::SFilter, private SNoncopyable {
public:
    SANDFilter(unsigned short vendorId, unsigned short productId, const VFString& serialNumber,
               const VFString& modelName, const VFString& vendorName, const VFString& nativeDevicePath)
        : m_vendorId(vendorId),
          m_productId(productId),
          m_serialNumber(serialNumber),
          m_modelName(modelName),
          m_vendorName(vendorName),
          m_nativeDevicePath(nativeDevicePath) {}

    bool checkVidAndPid(unsigned short vendorId, unsigned short productId) override {
        // Zero is a wildcard on each id separately. For example, vendorId 0x1234 with productId 0
        // accepts any product of vendor 0x1234, and 0 with 0 accepts every device.
        return (m_vendorId == 0 || m_vendorId == vendorId) && (m_productId == 0 || m_productId == productId);
    }
    bool checkSerialNumber(const VFString& text) override { return Matches(m_serialNumber, text); }
    bool checkModelName(const VFString& text) override { return Matches(m_modelName, text); }
    bool checkVendorName(const VFString& text) override { return Matches(m_vendorName, text); }
    bool checkNativeDevicePath(const VFString& text) override { return Matches(m_nativeDevicePath, text); }

private:
    // An empty wanted value matches anything, including an empty actual value. A non-empty wanted
    // value never matches an empty actual value and otherwise needs exact equality under
    // VFString's operator==.
    static bool Matches(const VFString& wanted, const VFString& actual) {
        if (wanted.isEmpty()) return true;
        if (actual.isEmpty()) return false;
        return wanted == actual;
    }

    // Each id is stored as a 16-bit value, the width of the ids in a USB device descriptor.
    uint16_t m_vendorId;
    uint16_t m_productId;
    VFString m_serialNumber;
    VFString m_modelName;
    VFString m_vendorName;
    VFString m_nativeDevicePath;
};

}  // namespace

// FindAllDevices with a filter and a functor, where every other form ends, is the build's own
// (src/linux or src/unsupported).

SUSBRes::E SUSBDeviceFinder::FindAllDevices(SFunctor& functor) {
    // A default SFilter accepts everything, so this form reports every device the search finds.
    SFilter filter;
    return FindAllDevices(filter, functor);
}

SUSBRes::E SUSBDeviceFinder::FindAllDevices(std::vector<SUSBDeviceInfo>& devices) {
    // Cleared before searching, so no entries from an earlier call remain.
    devices.clear();
    SAllFunctor functor(devices);
    return FindAllDevices(functor);
}

SUSBRes::E SUSBDeviceFinder::FindDevicesWithANDFilter(unsigned short vendorId, unsigned short productId,
                                                      const VFString& serialNumber, const VFString& modelName,
                                                      const VFString& vendorName,
                                                      const VFString& nativeDevicePath, SFunctor& functor) {
    // The filter lives only for this call, and the search reads its criteria during the call.
    SANDFilter filter(vendorId, productId, serialNumber, modelName, vendorName, nativeDevicePath);
    return FindAllDevices(filter, functor);
}

SUSBRes::E SUSBDeviceFinder::FindDevicesWithANDFilter(unsigned short vendorId, unsigned short productId,
                                                      const VFString& serialNumber, const VFString& modelName,
                                                      const VFString& vendorName,
                                                      const VFString& nativeDevicePath,
                                                      std::vector<SUSBDeviceInfo>& devices) {
    // Cleared here because the functor form called below only appends.
    devices.clear();
    SAllFunctor functor(devices);
    return FindDevicesWithANDFilter(vendorId, productId, serialNumber, modelName, vendorName,
                                    nativeDevicePath, functor);
}

// No detection is done in this form: it always reports NOT_SUPPORTED with count set to 0.
SUSBRes::E SUSBDeviceFinder::IsUnknownDevicesPresent(unsigned int& count) {
    count = 0;
    return SUSBRes::NOT_SUPPORTED;
}

}  // namespace USBSDK
}  // namespace VelmoraFramework
