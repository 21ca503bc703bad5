#pragma once
// A network device reached over one TCP connection; it makes a TCP port. The scanner backend and
// the device search describe a network scanner this way, with TCP port 9400.

#include <cstdint>

#include "vf/Common/Net/SNetDeviceInfo.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace Common {
namespace Net {

class STCPDeviceInfo : public SNetDeviceInfo {
public:
    STCPDeviceInfo(const VFString& address, uint16_t port) {
        ipAddress = address;
        tcpPort = port;
    }
    STCPDeviceInfo(const STCPDeviceInfo&) = default;
    STCPDeviceInfo& operator=(const STCPDeviceInfo&) = default;
    ~STCPDeviceInfo() override {}

    // A new TCP port holding its own copy of this description.
    ISDevicePort* createPort() const override;
    // Destroys the port (null is ignored).
    void deletePort(ISDevicePort* port) const override;
    ISDeviceInfo* clone() const override { return new STCPDeviceInfo(*this); }
};

}  // namespace Net
}  // namespace Common
}  // namespace VelmoraFramework
