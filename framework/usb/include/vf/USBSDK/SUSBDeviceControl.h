#pragma once
// Requests on endpoint zero of an open device. At most one control per device is open.

#include "vf/SNoncopyable.h"
#include "vf/USBSDK/SUSBDevice.h"
#include "vf/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace USBSDK {

namespace Inner {
struct SUSBDeviceControlImpl;
}

class SUSBDeviceControl : private SNoncopyable {
public:
    explicit SUSBDeviceControl(const SUSBDevice& device);
    // Closes the control.
    ~SUSBDeviceControl();

    SUSBRes::E open();
    bool isOpened() const;
    void close();
    SUSBRes::E reset();
    SUSBRes::E setActiveConfiguration(unsigned char configuration);
    SUSBRes::E controlTransfer(unsigned char requestType, unsigned char request, unsigned short value,
                               unsigned short index, void* data, unsigned short length, unsigned int timeout,
                               unsigned short& transferred);

private:
    Inner::SUSBDeviceControlImpl* m_impl;
};

}  // namespace USBSDK
}  // namespace VelmoraFramework
