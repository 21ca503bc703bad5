#pragma once
// What the device objects of the full build ask of a USB backend, as one small table. The build
// links the libusb and usblp table as the system's; tests install their own (SScopedSystemCalls).
// The build without USB access has no table: its objects answer NOT_SUPPORTED themselves.

#include <cstdint>

#include "vf/SSystemCalls.h"
#include "vf/USBSDK/SUSBDeviceFinder.h"
#include "vf/USBSDK/SUSBRes.h"

struct libusb_device;

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

struct SUSBDeviceInfoImpl;

// One opened device: open and close with the kernel printer driver detached, endpoint zero,
// interface claims and bulk transfers.
class ISUSBDeviceBackend {
public:
    virtual ~ISUSBDeviceBackend() {}
    virtual bool isOpened() const = 0;
    virtual SUSBRes::E open(const SUSBDeviceInfoImpl& info) = 0;
    virtual void close() = 0;
    virtual SUSBRes::E reset() = 0;
    virtual SUSBRes::E setActiveConfiguration(uint8_t configuration) = 0;
    virtual SUSBRes::E controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                       void* data, uint16_t length, unsigned int timeout,
                                       uint16_t& transferred) = 0;
    virtual bool getBusAddress(uint16_t& bus, uint16_t& address) = 0;
    // The printer interface and its first bulk IN and OUT endpoints; both endpoints 0 when none.
    virtual bool getDefaults(uint8_t& interfaceNumber, uint8_t& inEndpoint, uint8_t& outEndpoint) = 0;
    virtual SUSBRes::E claimInterface(uint8_t interfaceNumber) = 0;
    virtual void releaseInterface(uint8_t interfaceNumber) = 0;
    virtual SUSBRes::E clearHalt(uint8_t endpoint) = 0;
    virtual SUSBRes::E bulkTransfer(uint8_t endpoint, void* data, unsigned int length, unsigned int timeout,
                                    unsigned int& transferred) = 0;
};

// The kernel printer driver's node of one device.
class ISUSBNodeBackend {
public:
    virtual ~ISUSBNodeBackend() {}
    virtual bool isOpened() const = 0;
    virtual SUSBRes::E open(uint16_t bus, uint16_t address, uint16_t vendorId, uint16_t productId) = 0;
    virtual void close() = 0;
    virtual SUSBRes::E read(void* data, unsigned int length, unsigned int timeout,
                            unsigned int& transferred) = 0;
    virtual SUSBRes::E write(const void* data, unsigned int length, unsigned int timeout,
                             unsigned int& transferred) = 0;
};

struct SUSBBackend {
    bool (*initialize)();
    void (*deinitialize)();
    SUSBRes::E (*findDevices)(SUSBDeviceFinder::SFunctor& functor, SUSBDeviceFinder::SFilter& filter);
    ISUSBDeviceBackend* (*newDevice)();
    ISUSBNodeBackend* (*newNode)();
    // Drops the device reference that an info holds.
    void (*releaseDevice)(struct libusb_device* device);

    // The table the build links.
    static const SUSBBackend& System();
};

// The table in use.
inline const SUSBBackend& Backend() {
    return SSystemCalls<SUSBBackend>::Get();
}

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
