/*
 * Puts packet-sized reading over a USB port that it owns as a member, sized by kPacketSize.
 */
#include "vf/Common/USB/SPacketBasedUSBDevicePort.h"

namespace VelmoraFramework {
namespace Common {
namespace USB {

SPacketBasedUSBDevicePort::SPacketBasedUSBDevicePort(const SUSBDeviceInfo& info,
                                                     SUSBDeviceInfo::PortType portType,
                                                     const USBSDK::SUSBDeviceInfo& device)
    : m_info(info), m_port(info, portType, device) {
    setDevicePort(&m_port);
    setReadPacketSize(kPacketSize);
}

// Detaching the member port leaves the base holding no pointer to it, because members are
// destroyed before the base destructor runs.
SPacketBasedUSBDevicePort::~SPacketBasedUSBDevicePort() {
    close();
    setDevicePort(nullptr);
}

bool SPacketBasedUSBDevicePort::releasePort() {
    const bool result = close();
    // The description that deletes this port must outlive the deletion.
    const SUSBDeviceInfo info(m_info);
    info.deletePort(this);
    return result;
}

}  // namespace USB
}  // namespace Common
}  // namespace VelmoraFramework
