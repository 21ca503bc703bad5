/*
 * Stands in for the USB backend table with fakes that log each call as a short text line and
 * answer from one process-wide FakeUSBState. FakeUSBBackendScope resets that state and installs
 * the table FakeBackend builds. The device and node backends, FakeFind and FakeRelease all share
 * the state, so a test sets devices and result codes first and checks calls afterwards. FakeFind
 * and FoundInfo hand out infos holding the same token reference.
 */
#pragma once
// A backend table for testing the USB device objects without devices: it records the calls the
// objects make and answers what the test set. Header-only, so that only USB tests link it.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vf/USBSDK/Inner/SUSBBackend.h"
#include "vf/USBSDK/Inner/SUSBDeviceInfoImpl.h"
#include "vf/USBSDK/SUSBDeviceInfo.h"

namespace vftest {

using VelmoraFramework::VFString;
namespace USB = VelmoraFramework::USBSDK;

struct FakeUSBDevice {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial, product, manufacturer, deviceId, path;
    // When false, FakeFind reports the device without serial, product, manufacturer or device id
    // and skips their filters.
    bool openable = true;  // a device the user may open
};

struct FakeUSBState {
    std::vector<FakeUSBDevice> devices;
    USB::SUSBRes::E findResult = USB::SUSBRes::SUCCESS;
    USB::SUSBRes::E openResult = USB::SUSBRes::SUCCESS;
    // Unlike the other results this defaults to NOT_FOUND, so node opens fail until a test sets
    // SUCCESS.
    USB::SUSBRes::E nodeOpenResult = USB::SUSBRes::NOT_FOUND;
    USB::SUSBRes::E claimResult = USB::SUSBRes::SUCCESS;
    USB::SUSBRes::E controlResult = USB::SUSBRes::SUCCESS;
    uint8_t interfaceNumber = 1, inEndpoint = 0x81, outEndpoint = 0x02;
    // Only the first length bytes are used when it is longer than the request.
    std::vector<uint8_t> controlAnswer;  // copied into the caller's buffer
    // One entry per call in the order made, such as "claim 1" or "bulk 02 512".
    std::vector<std::string> calls;
    int released = 0;

    void call(const std::string& c) { calls.push_back(c); }
};

// A function-local static, so every backend object shares one state that lives until the program
// ends.
inline FakeUSBState& Fake() {
    static FakeUSBState state;
    return state;
}

// A token that stands for a device reference.
inline struct libusb_device* FakeReference() {
    // Only its address is used; each call returns the same pointer, and the shown code never
    // dereferences it.
    static char token;
    return reinterpret_cast<struct libusb_device*>(&token);
}

class FakeDeviceBackend : public USB::Inner::ISUSBDeviceBackend {
public:
    bool isOpened() const override { return m_open; }
    USB::SUSBRes::E open(const USB::Inner::SUSBDeviceInfoImpl&) override {
        Fake().call("device.open");
        // m_open changes only on success, so a failed open leaves the previous state.
        if (Fake().openResult == USB::SUSBRes::SUCCESS) m_open = true;
        return Fake().openResult;
    }
    void close() override {
        Fake().call("device.close");
        m_open = false;
    }
    USB::SUSBRes::E reset() override {
        Fake().call("reset");
        return USB::SUSBRes::SUCCESS;
    }
    USB::SUSBRes::E setActiveConfiguration(uint8_t c) override {
        Fake().call("config " + std::to_string(c));
        return USB::SUSBRes::SUCCESS;
    }
    USB::SUSBRes::E controlTransfer(uint8_t type, uint8_t request, uint16_t value, uint16_t index, void* data,
                                    uint16_t length, unsigned int timeout, uint16_t& transferred) override {
        // Type, request, value and index in hex, then length and time-out in decimal: "control c1
        // 01 0000 0000 64 5000".
        char text[96];
        std::snprintf(text, sizeof text, "control %02x %02x %04x %04x %u %u", type, request, value, index,
                      length, timeout);
        Fake().call(text);
        // On failure nothing is copied and transferred keeps the caller's value.
        if (Fake().controlResult != USB::SUSBRes::SUCCESS) return Fake().controlResult;
        // A 4-byte answer with length 2 copies 2 bytes and reports 2.
        const size_t n = std::min<size_t>(length, Fake().controlAnswer.size());
        if (n != 0) std::memcpy(data, Fake().controlAnswer.data(), n);
        transferred = static_cast<uint16_t>(n);
        return USB::SUSBRes::SUCCESS;
    }
    bool getBusAddress(uint16_t& bus, uint16_t& address) override {
        bus = 3;
        address = 7;
        return true;
    }
    bool getDefaults(uint8_t& i, uint8_t& in, uint8_t& out) override {
        Fake().call("defaults");
        i = Fake().interfaceNumber;
        in = Fake().inEndpoint;
        out = Fake().outEndpoint;
        // Setting either endpoint to 0 makes this report no defaults.
        return in != 0 && out != 0;
    }
    USB::SUSBRes::E claimInterface(uint8_t i) override {
        Fake().call("claim " + std::to_string(i));
        return Fake().claimResult;
    }
    void releaseInterface(uint8_t i) override { Fake().call("release " + std::to_string(i)); }
    USB::SUSBRes::E clearHalt(uint8_t e) override {
        char text[32];
        std::snprintf(text, sizeof text, "halt %02x", e);
        Fake().call(text);
        return USB::SUSBRes::SUCCESS;
    }
    USB::SUSBRes::E bulkTransfer(uint8_t e, void*, unsigned int length, unsigned int,
                                 unsigned int& transferred) override {
        char text[48];
        std::snprintf(text, sizeof text, "bulk %02x %u", e, length);
        Fake().call(text);
        // Reports the full length moved without touching the buffer.
        transferred = length;
        return USB::SUSBRes::SUCCESS;
    }

private:
    bool m_open = false;
};

class FakeNodeBackend : public USB::Inner::ISUSBNodeBackend {
public:
    bool isOpened() const override { return m_open; }
    USB::SUSBRes::E open(uint16_t bus, uint16_t address, uint16_t vid, uint16_t pid) override {
        char text[64];
        std::snprintf(text, sizeof text, "usblp.open %u %u %04x %04x", bus, address, vid, pid);
        Fake().call(text);
        // Open state follows nodeOpenResult, so by default the node stays closed.
        m_open = Fake().nodeOpenResult == USB::SUSBRes::SUCCESS;
        return Fake().nodeOpenResult;
    }
    void close() override {
        Fake().call("usblp.close");
        m_open = false;
    }
    USB::SUSBRes::E read(void*, unsigned int length, unsigned int, unsigned int& transferred) override {
        Fake().call("usblp.read " + std::to_string(length));
        transferred = length;
        return USB::SUSBRes::SUCCESS;
    }
    USB::SUSBRes::E write(const void*, unsigned int length, unsigned int,
                          unsigned int& transferred) override {
        Fake().call("usblp.write " + std::to_string(length));
        transferred = length;
        return USB::SUSBRes::SUCCESS;
    }

private:
    bool m_open = false;
};

// Applies the filter as the real search does: ids, path, then (for devices that open) each
// string right after it was read; reports the kept devices.
inline USB::SUSBRes::E FakeFind(USB::SUSBDeviceFinder::SFunctor& functor,
                                USB::SUSBDeviceFinder::SFilter& filter) {
    // A failing findResult ends the search before any device is reported.
    if (Fake().findResult != USB::SUSBRes::SUCCESS) return Fake().findResult;
    for (const FakeUSBDevice& d : Fake().devices) {
        if (!filter.checkVidAndPid(d.vendorId, d.productId)) continue;
        if (!filter.checkNativeDevicePath(d.path.c_str())) continue;
        VelmoraFramework::SSharedPtr<USB::Inner::SUSBDeviceInfoImpl> impl(
            new USB::Inner::SUSBDeviceInfoImpl());
        // Strings are set and filtered one at a time, so a device rejected by its serial never
        // gets its product or manufacturer set.
        if (d.openable) {
            impl->descriptor.serialNumber = d.serial.c_str();
            if (!filter.checkSerialNumber(impl->descriptor.serialNumber)) continue;
            impl->descriptor.product = d.product.c_str();
            if (!filter.checkModelName(impl->descriptor.product)) continue;
            impl->descriptor.manufacturer = d.manufacturer.c_str();
            if (!filter.checkVendorName(impl->descriptor.manufacturer)) continue;
            impl->deviceId = d.deviceId.c_str();
        }
        impl->descriptor.vendorId = d.vendorId;
        impl->descriptor.productId = d.productId;
        impl->nativeDevicePath = d.path.c_str();
        impl->valid = true;
        impl->device = FakeReference();
        // A false return from the functor stops the walk; the search still returns SUCCESS.
        if (!functor(USB::SUSBDeviceInfo(impl))) break;
    }
    return USB::SUSBRes::SUCCESS;
}

inline bool FakeInitialize() {
    return true;
}
inline void FakeDeinitialize() {}
inline USB::Inner::ISUSBDeviceBackend* FakeNewDevice() {
    return new FakeDeviceBackend();
}
inline USB::Inner::ISUSBNodeBackend* FakeNewNode() {
    return new FakeNodeBackend();
}
inline void FakeRelease(struct libusb_device*) {
    ++Fake().released;
}

inline const USB::Inner::SUSBBackend& FakeBackend() {
    // Aggregate initialisation, so the entries must follow the field order of SUSBBackend.
    static const USB::Inner::SUSBBackend table = {&FakeInitialize, &FakeDeinitialize, &FakeFind,
                                                  &FakeNewDevice,  &FakeNewNode,      &FakeRelease};
    return table;
}

// Installs the fake table for the lifetime of the object, with a fresh state.
class FakeUSBBackendScope {
public:
    // The member below is initialised before this body runs, so the table is installed first and
    // the state reset after.
    FakeUSBBackendScope() { Fake() = FakeUSBState(); }

private:
    VelmoraFramework::SScopedSystemCalls<USB::Inner::SUSBBackend> m_installed{FakeBackend()};
};

// An info as a search builds it, holding a fake device reference.
inline USB::SUSBDeviceInfo FoundInfo(uint16_t vid, uint16_t pid, const char* deviceId) {
    // Unlike FakeFind, the path is always the same and no descriptor strings are set.
    VelmoraFramework::SSharedPtr<USB::Inner::SUSBDeviceInfoImpl> impl(new USB::Inner::SUSBDeviceInfoImpl());
    impl->descriptor.vendorId = vid;
    impl->descriptor.productId = pid;
    impl->deviceId = deviceId;
    impl->nativeDevicePath = "/dev/usb/lp0";
    impl->valid = true;
    impl->device = FakeReference();
    return USB::SUSBDeviceInfo(impl);
}

}  // namespace vftest
