#pragma once
// The shared records behind SUSBDevice, SUSBDeviceControl and SUSBInterface. A control or
// interface keeps its device record alive, and the device record keeps the info record (and its
// device reference) alive.

#include <cstdint>

#include "vf/SNoncopyable.h"
#include "vf/SSharedPtr.h"
#include "vf/USBSDK/Inner/SUSBBackend.h"
#include "vf/USBSDK/Inner/SUSBDeviceInfoImpl.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

struct SUSBDeviceImpl : private SNoncopyable {
    explicit SUSBDeviceImpl(const SSharedPtr<SUSBDeviceInfoImpl>& found);
    ~SUSBDeviceImpl();  // closes the device

    SSharedPtr<SUSBDeviceInfoImpl> info;
    ISUSBDeviceBackend* backend;  // owned
    bool controlOpened;
    bool interfaceOpened;
};

struct SUSBDeviceControlImpl : private SNoncopyable {
    explicit SUSBDeviceControlImpl(const SSharedPtr<SUSBDeviceImpl>& opener)
        : device(opener), opened(false) {}

    SSharedPtr<SUSBDeviceImpl> device;
    bool opened;
};

struct SUSBInterfaceImpl : private SNoncopyable {
    explicit SUSBInterfaceImpl(const SSharedPtr<SUSBDeviceImpl>& owner);
    ~SUSBInterfaceImpl();

    SSharedPtr<SUSBDeviceImpl> device;
    ISUSBNodeBackend* node;  // owned
    uint8_t interfaceNumber;
    uint8_t inEndpoint;
    uint8_t outEndpoint;
    bool opened;
};

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
