#pragma once
// The port a USB description makes: a USB port read in packets of 1024 bytes.

#include "vf/Common/SPacketBasedDevicePort.h"
#include "vf/Common/USB/SUSBDeviceInfo.h"
#include "vf/Common/USB/SUSBDevicePort.h"

namespace VelmoraFramework {
namespace Common {
namespace USB {

class SPacketBasedUSBDevicePort : public SPacketBasedDevicePort {
public:
    static const unsigned int kPacketSize = 1024;

    SPacketBasedUSBDevicePort(const SUSBDeviceInfo& info, SUSBDeviceInfo::PortType portType,
                              const USBSDK::SUSBDeviceInfo& device);
    ~SPacketBasedUSBDevicePort() override;

    bool releasePort() override;

private:
    SUSBDeviceInfo m_info;
    SUSBDevicePort m_port;
};

}  // namespace USB
}  // namespace Common
}  // namespace VelmoraFramework
