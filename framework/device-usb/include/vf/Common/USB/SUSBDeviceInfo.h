#pragma once
// The description of one USB device: its identity, which channels its port opens, and the found
// device it was made from (if any). Its port is the packet-buffered USB port.

#include <cstdint>

#include "vf/Common/ISIdDeviceInfo.h"
#include "vf/TVFString.h"
#include "vf/USBSDK/SUSBDeviceInfo.h"

namespace VelmoraFramework {
namespace Common {
namespace USB {

class SUSBDeviceInfo : public ISIdDeviceInfo {
public:
    // Which channels the port opens.
    enum PortType : uint32_t {
        OnlyPipes = 0,    // the printer interface's bulk pipes
        OnlyEPZ = 1,      // endpoint zero only
        PipesAndEPZ = 2,  // both
    };

    // Built by hand: no found device, so its port searches by the identity.
    SUSBDeviceInfo();
    // Made from a found device, which its port then opens without searching. The found device's
    // extended device ID is not taken over.
    explicit SUSBDeviceInfo(const USBSDK::SUSBDeviceInfo& found);
    // Shares the found device with the source.
    SUSBDeviceInfo(const SUSBDeviceInfo& other);
    SUSBDeviceInfo& operator=(const SUSBDeviceInfo& other);
    ~SUSBDeviceInfo() override {}

    ISDevicePort* createPort() const override;
    void deletePort(ISDevicePort* port) const override;
    ISDeviceInfo* clone() const override;

    // A new identity no longer names the found device: these forget it (in every copy sharing it)
    // before storing the value, so that the next port searches again.
    void setModelName(const VFString& name) override;
    void setModelName(const char* name) override;
    void setVendorId(uint16_t id) override;
    void setProductId(uint16_t id) override;

    VFString nativeDevicePath;  // the usblp node, when known
    VFString serialNumber;
    VFString vendorName;
    PortType portType;
    VFString deviceId;  // IEEE 1284 device ID
    USBSDK::SUSBDeviceInfo usbDeviceInfo;
    VFString extendedDeviceId;

private:
    void copyFrom(const SUSBDeviceInfo& other);
    void forgetFoundDevice();
};

}  // namespace USB
}  // namespace Common
}  // namespace VelmoraFramework
