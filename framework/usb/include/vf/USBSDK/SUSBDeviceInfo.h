#pragma once
// One found USB device. Copies share one implementation, so a reset through one copy is seen by
// all; only the extended device ID is per copy.

#include <map>

#include "vf/SSharedPtr.h"
#include "vf/TVFString.h"
#include "vf/USBSDK/SUSBDeviceDescriptor.h"

namespace VelmoraFramework {
namespace USBSDK {

namespace Inner {
struct SUSBDeviceInfoImpl;
}

// Nothing in the system creates one; the map of them is always empty.
struct SUSBMiscInfoValue {};
typedef std::map<VFString, SUSBMiscInfoValue> SUSBMiscInfoMap;

class SUSBDeviceInfo {
public:
    // A fresh implementation: ids 0, empty texts, not valid, no device.
    SUSBDeviceInfo();
    explicit SUSBDeviceInfo(const SSharedPtr<Inner::SUSBDeviceInfoImpl>& impl);

    const SUSBDeviceDescriptor& deviceDescriptor() const;
    const VFString& deviceId() const;
    const VFString& nativeDevicePath() const;
    const SUSBMiscInfoMap& miscInfoMap() const;
    // Built by a search.
    bool valid() const;
    // Holds a libusb device reference, so that SUSBDevice::open can open it.
    bool operable() const;

    // Forgets the found device in every copy: drops the device reference, clears the
    // descriptor, the device ID and valid. The native path and extended ID stay.
    void reset();

    const SSharedPtr<Inner::SUSBDeviceInfoImpl>& impl() const { return m_impl; }

    // Filled by Inner::FillExtendedDeviceID; empty otherwise.
    VFString extendedDeviceId;

private:
    SSharedPtr<Inner::SUSBDeviceInfoImpl> m_impl;
};

}  // namespace USBSDK
}  // namespace VelmoraFramework
