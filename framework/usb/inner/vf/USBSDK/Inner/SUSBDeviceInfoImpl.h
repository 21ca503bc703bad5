#pragma once
// The record that all copies of an SUSBDeviceInfo share.

#include "vf/SNoncopyable.h"
#include "vf/TVFString.h"
#include "vf/USBSDK/SUSBDeviceDescriptor.h"

struct libusb_device;

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

struct SUSBDeviceInfoImplBase {
    SUSBDeviceInfoImplBase() : valid(false) {}

    SUSBDeviceDescriptor descriptor;
    VFString deviceId;  // IEEE 1284 device ID; empty when none was read
    bool valid;
};

struct SUSBDeviceInfoImpl : SUSBDeviceInfoImplBase, private SNoncopyable {
    SUSBDeviceInfoImpl() : device(nullptr) {}
    // Drops the device reference through the backend that gave it.
    ~SUSBDeviceInfoImpl();

    void releaseDevice();

    struct libusb_device* device;  // one backend reference held while set
    VFString nativeDevicePath;     // the usblp node serving the device; empty when none
};

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
