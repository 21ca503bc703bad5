/*
 * Makes and destroys TCP ports: each port is built from a copy of this description and freed with
 * delete.
 */
#include "vf/Common/Net/STCPDeviceInfo.h"

#include "vf/Common/Net/STCPDevicePort.h"

namespace VelmoraFramework {
namespace Common {
namespace Net {

ISDevicePort* STCPDeviceInfo::createPort() const {
    return new STCPDevicePort(*this);
}

void STCPDeviceInfo::deletePort(ISDevicePort* port) const {
    delete port;
}

}  // namespace Net
}  // namespace Common
}  // namespace VelmoraFramework
