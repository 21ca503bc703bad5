#pragma once
// One network device as discovery learns it. A plain value; it cannot make a port.

#include <cstdint>

#include "vf/Common/ISDeviceInfo.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace Common {
namespace Net {

class SNetDeviceInfo : public ISDeviceInfo {
public:
    SNetDeviceInfo() {}
    SNetDeviceInfo(const SNetDeviceInfo&) = default;
    SNetDeviceInfo& operator=(const SNetDeviceInfo&) = default;
    ~SNetDeviceInfo() override {}

    ISDevicePort* createPort() const override { return nullptr; }
    void deletePort(ISDevicePort*) const override {}
    ISDeviceInfo* clone() const override { return new SNetDeviceInfo(*this); }

    VFString ipAddress;         // the device's address as text
    VFString linkLocalAddress;  // its IPv6 link-local address, when it answered from or was asked at one
    VFString localAddress;      // the local interface address that received its answer
    VFString spareText;
    uint16_t tcpPort = 0;  // TCP port of its scan service
    VFString modelName;    // from here on: filled from SNMP answers, each only when asked for
    VFString vendorName;
    VFString serialNumber;
    VFString sysDescription;
    VFString deviceId;  // IEEE 1284 device ID
    VFString sysLocation;
    VFString sysName;
    uint32_t interfaceCount = 0;
    VFString macAddress;
    VFString extendedDeviceId;
};

}  // namespace Net
}  // namespace Common
}  // namespace VelmoraFramework
