// The backend table of builds without USB access: every operation answers NOT_SUPPORTED and
// nothing reaches libusb or the usblp driver.
#include "vf/USBSDK/Inner/SUSBBackend.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

namespace {

// Device backend whose isOpened() is false, so the open() of a control or interface answers MISUSE
// before it calls anything else here.
class SUnsupportedDevice : public ISUSBDeviceBackend {
public:
    bool isOpened() const override { return false; }
    SUSBRes::E open(const SUSBDeviceInfoImpl&) override { return SUSBRes::NOT_SUPPORTED; }
    void close() override {}
    SUSBRes::E reset() override { return SUSBRes::NOT_SUPPORTED; }
    SUSBRes::E setActiveConfiguration(uint8_t) override { return SUSBRes::NOT_SUPPORTED; }
    SUSBRes::E controlTransfer(uint8_t, uint8_t, uint16_t, uint16_t, void*, uint16_t, unsigned int,
                               uint16_t& transferred) override {
        transferred = 0;
        return SUSBRes::NOT_SUPPORTED;
    }
    // The outputs are zeroed as well as false being returned, so a caller that ignores the result
    // still reads zeros.
    bool getBusAddress(uint16_t& bus, uint16_t& address) override {
        bus = address = 0;
        return false;
    }
    bool getDefaults(uint8_t& interfaceNumber, uint8_t& inEndpoint, uint8_t& outEndpoint) override {
        interfaceNumber = inEndpoint = outEndpoint = 0;
        return false;
    }
    SUSBRes::E claimInterface(uint8_t) override { return SUSBRes::NOT_SUPPORTED; }
    void releaseInterface(uint8_t) override {}
    SUSBRes::E clearHalt(uint8_t) override { return SUSBRes::NOT_SUPPORTED; }
    SUSBRes::E bulkTransfer(uint8_t, void*, unsigned int, unsigned int, unsigned int& transferred) override {
        transferred = 0;
        return SUSBRes::NOT_SUPPORTED;
    }
};

// Node backend that never opens; with isOpened() false, SUSBInterface sends reads, writes and
// close() to the device backend.
class SUnsupportedNode : public ISUSBNodeBackend {
public:
    bool isOpened() const override { return false; }
    SUSBRes::E open(uint16_t, uint16_t, uint16_t, uint16_t) override { return SUSBRes::NOT_SUPPORTED; }
    void close() override {}
    SUSBRes::E read(void*, unsigned int, unsigned int, unsigned int& transferred) override {
        transferred = 0;
        return SUSBRes::NOT_SUPPORTED;
    }
    SUSBRes::E write(const void*, unsigned int, unsigned int, unsigned int& transferred) override {
        transferred = 0;
        return SUSBRes::NOT_SUPPORTED;
    }
};

bool Initialize() {
    return true;
}
void Deinitialize() {}
SUSBRes::E FindDevices(SUSBDeviceFinder::SFunctor&, SUSBDeviceFinder::SFilter&) {
    return SUSBRes::NOT_SUPPORTED;
}
ISUSBDeviceBackend* NewDevice() {
    return new SUnsupportedDevice();
}
ISUSBNodeBackend* NewNode() {
    return new SUnsupportedNode();
}
// No device reference is ever made in this build, so there is nothing to release.
void ReleaseDevice(struct libusb_device*) {}

// The aggregate initializer fills the members of SUSBBackend in order, so these six entries must
// follow that member order.
const SUSBBackend g_backend = {&Initialize, &Deinitialize, &FindDevices,
                               &NewDevice,  &NewNode,      &ReleaseDevice};

}  // namespace

// Returns the same static table on every call, with nothing to set up first.
const SUSBBackend& SUSBBackend::System() {
    return g_backend;
}

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
