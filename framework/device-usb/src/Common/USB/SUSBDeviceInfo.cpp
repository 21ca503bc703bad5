#include "vf/Common/USB/SUSBDeviceInfo.h"

#include "vf/Common/USB/SPacketBasedUSBDevicePort.h"

namespace VelmoraFramework {
namespace Common {
namespace USB {

SUSBDeviceInfo::SUSBDeviceInfo() : portType(OnlyPipes) {}

SUSBDeviceInfo::SUSBDeviceInfo(const USBSDK::SUSBDeviceInfo& found)
    : nativeDevicePath(found.nativeDevicePath()),
      serialNumber(found.deviceDescriptor().serialNumber),
      vendorName(found.deviceDescriptor().manufacturer),
      portType(OnlyPipes),
      deviceId(found.deviceId()),
      usbDeviceInfo(found) {
    // Stored directly: the setters would forget the found device.
    vendorId = found.deviceDescriptor().vendorId;
    productId = found.deviceDescriptor().productId;
    modelName = found.deviceDescriptor().product;
}

SUSBDeviceInfo::SUSBDeviceInfo(const SUSBDeviceInfo& other) : ISIdDeviceInfo(other) {
    copyFrom(other);
}

SUSBDeviceInfo& SUSBDeviceInfo::operator=(const SUSBDeviceInfo& other) {
    if (this != &other) {
        ISIdDeviceInfo::operator=(other);
        copyFrom(other);
    }
    return *this;
}

void SUSBDeviceInfo::copyFrom(const SUSBDeviceInfo& other) {
    // The identity through the source's getters, which a subclass may answer differently.
    vendorId = other.getVendorId();
    productId = other.getProductId();
    modelName = other.getModelName();
    nativeDevicePath = other.nativeDevicePath;
    serialNumber = other.serialNumber;
    vendorName = other.vendorName;
    portType = other.portType;
    deviceId = other.deviceId;
    usbDeviceInfo = other.usbDeviceInfo;
    extendedDeviceId = other.extendedDeviceId;
}

ISDevicePort* SUSBDeviceInfo::createPort() const {
    return new SPacketBasedUSBDevicePort(*this, portType, usbDeviceInfo);
}

void SUSBDeviceInfo::deletePort(ISDevicePort* port) const {
    delete port;
}

ISDeviceInfo* SUSBDeviceInfo::clone() const {
    return new SUSBDeviceInfo(*this);
}

// A new identity must search again. The found record is shared with every copy of this
// description (and with an open port), so it is replaced rather than reset in place.
void SUSBDeviceInfo::forgetFoundDevice() {
    usbDeviceInfo = USBSDK::SUSBDeviceInfo();
}

void SUSBDeviceInfo::setModelName(const VFString& name) {
    forgetFoundDevice();
    ISIdDeviceInfo::setModelName(name);
}

void SUSBDeviceInfo::setModelName(const char* name) {
    forgetFoundDevice();
    ISIdDeviceInfo::setModelName(name);
}

void SUSBDeviceInfo::setVendorId(uint16_t id) {
    forgetFoundDevice();
    ISIdDeviceInfo::setVendorId(id);
}

void SUSBDeviceInfo::setProductId(uint16_t id) {
    forgetFoundDevice();
    ISIdDeviceInfo::setProductId(id);
}

}  // namespace USB
}  // namespace Common
}  // namespace VelmoraFramework
