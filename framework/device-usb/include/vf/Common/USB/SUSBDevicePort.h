#pragma once
// A port over one USB device: its printer interface's bulk pipes, its endpoint zero, or both, as
// the port type says. It opens the found device it was given, or else searches for exactly one
// device matching the description's identity, at every open.

#include "vf/Common/ISDevicePort.h"
#include "vf/Common/USB/SUSBDeviceInfo.h"
#include "vf/USBSDK/SUSBDevice.h"
#include "vf/USBSDK/SUSBDeviceControl.h"
#include "vf/USBSDK/SUSBDeviceInfo.h"
#include "vf/USBSDK/SUSBInterface.h"
#include "vf/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace Common {
namespace USB {

class SUSBDevicePort : public ISDevicePort {
public:
    SUSBDevicePort(const SUSBDeviceInfo& info, SUSBDeviceInfo::PortType portType,
                   const USBSDK::SUSBDeviceInfo& device);
    ~SUSBDevicePort() override;

    // USB results of opening (a device that is missing or busy cannot be reached) and of
    // transfers (a device that vanished or a stalled pipe leaves the port unusable).
    static SDevicePortRes::E TranslateError(USBSDK::SUSBRes::E result);
    static SDevicePortRes::E TranslateIOError(USBSDK::SUSBRes::E result);

    bool releasePort() override;
    SDevicePortRes::E open() override;
    bool isOpened() const override;
    // A time-out of 0 means 5000 ms. Without the pipes open: NOT_SUPPORTED.
    SDevicePortRes::E write(const void* data, unsigned int size, unsigned int& written,
                            unsigned int timeoutMs) override;
    SDevicePortRes::E read(void* data, unsigned int size, unsigned int& read,
                           unsigned int timeoutMs) override;
    // Nothing to drop: a bulk read goes straight into the caller's memory, and the port holds no
    // input of its own.
    bool resetReadBuffer() override;
    // Bulk transfers then wait in slices of a quarter second, the descriptor looked at between.
    void setWakeDescriptor(int fd) override { m_wake = fd; }
    // A time-out of 0 means 5000 ms. Without endpoint zero open: NOT_SUPPORTED. The count is set
    // also when the transfer failed.
    SDevicePortRes::E requestOnEndpointZero(unsigned char requestType, unsigned char request,
                                            unsigned short value, unsigned short index, void* data,
                                            unsigned short length, unsigned int& transferred,
                                            unsigned int timeoutMs) override;
    bool close() override;
    bool getLocalIpAddress(VFString& address) const override;
    bool getLocalIpAddress(SStaticBuffer<unsigned char, 4, 0>& address) const override;
    bool getLocalIpAddress(SStaticBuffer<unsigned char, 16, 0>& address) const override;

private:
    void destroyObjects();

    SUSBDeviceInfo m_info;
    SUSBDeviceInfo::PortType m_portType;
    USBSDK::SUSBDeviceInfo m_givenDevice;
    USBSDK::SUSBDeviceInfo m_currentDevice;
    USBSDK::SUSBDevice* m_device;
    USBSDK::SUSBDeviceControl* m_control;
    USBSDK::SUSBInterface* m_interface;
    int m_wake = -1;
};

}  // namespace USB
}  // namespace Common
}  // namespace VelmoraFramework
