#pragma once
// The identity of one USB device: ids from its device descriptor and three of its strings.

#include <cstdint>

#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace USBSDK {

struct SUSBDeviceDescriptor {
    SUSBDeviceDescriptor() : vendorId(0), productId(0), numConfigurations(0) {}

    uint16_t vendorId;
    uint16_t productId;
    VFString serialNumber;
    VFString product;       // the model name
    VFString manufacturer;  // the vendor name
    uint8_t numConfigurations;
};

}  // namespace USBSDK
}  // namespace VelmoraFramework
