#pragma once
// An opened USB device. Copies share the device; the last reference closes it.

#include "vf/SSharedPtr.h"
#include "vf/USBSDK/SUSBDeviceInfo.h"
#include "vf/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace USBSDK {

namespace Inner {
struct SUSBDeviceImpl;
}

// Nothing in the system fills or reads one.
struct SUSBConfigurationDescriptor {};

class SUSBDevice {
public:
    // Shares the info's implementation.
    explicit SUSBDevice(const SUSBDeviceInfo& info);

    // MISUSE when already open or the info is not operable.
    SUSBRes::E open();
    bool isOpened() const;
    // False when not open or while a control or interface on it is open (it then stays open).
    bool close();
    SUSBRes::E getConfigurationDescriptor(unsigned char index, SUSBConfigurationDescriptor& descriptor) const;

    const SSharedPtr<Inner::SUSBDeviceImpl>& impl() const { return m_impl; }

private:
    SSharedPtr<Inner::SUSBDeviceImpl> m_impl;
};

}  // namespace USBSDK
}  // namespace VelmoraFramework
