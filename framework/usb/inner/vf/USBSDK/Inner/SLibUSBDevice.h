/*
 * SLibUSBDevice has two roles. Its static functions walk libusb's devices and read their
 * descriptors, strings, device IDs and printer endpoints for the finder. Each instance is the
 * ISUSBDeviceBackend of one opened device. SSharedHandle carries each enumerated device to a
 * visitor as a counted reference. The usblp device map, keyed by bus and address, lets a libusb
 * device be matched with a kernel node for its path and device ID.
 */
#pragma once
// The libusb-1.0 backend: the device search over libusb's default context, and one opened
// device with the kernel printer driver detached from its printer interface.

#include <libusb.h>

#include <cstdint>

#include "vf/SMutex.h"
#include "vf/SNoncopyable.h"
#include "vf/TVFString.h"
#include "vf/USBSDK/Inner/SUSBBackend.h"
#include "vf/USBSDK/Inner/SUSBDeviceInfoImpl.h"
#include "vf/USBSDK/Inner/SUSBLPDevice.h"
#include "vf/USBSDK/SUSBDeviceFinder.h"
#include "vf/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

// Not copyable, since each instance holds one device handle of its own.
class SLibUSBDevice : public ISUSBDeviceBackend, private SNoncopyable {
public:
    // A counted libusb device reference.
    class SSharedHandle {
    public:
        // Takes its own reference, so the caller still keeps the one it passed in.
        explicit SSharedHandle(libusb_device* device);  // takes a new reference
        SSharedHandle(const SSharedHandle& other);
        SSharedHandle& operator=(const SSharedHandle& other);
        ~SSharedHandle();
        libusb_device* get() const { return m_device; }

    private:
        libusb_device* m_device;
    };

    // The enumeration's visitor; false stops the enumeration.
    class SFunctor {
    public:
        virtual ~SFunctor() {}
        // Gets each device with its libusb descriptor and the caller's filter.
        virtual bool operator()(const SSharedHandle& device, const libusb_device_descriptor& descriptor,
                                SUSBDeviceFinder::SFilter& filter) = 0;
    };

    SLibUSBDevice();
    ~SLibUSBDevice() override;

    // Start and stop of the default context. A failed start is remembered: every operation
    // then answers NOT_SUPPORTED without calling libusb.
    static bool Initialize();
    static void Deinitialize();
    static bool IsStarted();

    // Serves the public finder: its visitor receives SUSBDeviceInfo records.
    static SUSBRes::E FindUSBDevices(SUSBDeviceFinder::SFunctor& functor, SUSBDeviceFinder::SFilter& filter);
    // The lower-level form: its visitor receives the libusb device, its raw descriptor and the
    // filter.
    static SUSBRes::E FindUSBDevices(SFunctor& functor, SUSBDeviceFinder::SFilter& filter);
    // This overload is told the configuration index and whether the device is of the printer
    // class; the other overload reports through configIndex the configuration it settled on.
    static bool GetPrinterDetails(libusb_device* device, uint8_t configIndex, bool printerClassDevice,
                                  uint8_t* interfaceNumber, uint8_t* altSetting, uint8_t* inEndpoint,
                                  uint8_t* outEndpoint);
    static bool GetPrinterDetails(libusb_device* device, uint8_t* configIndex, uint8_t* interfaceNumber,
                                  uint8_t* altSetting, uint8_t* inEndpoint, uint8_t* outEndpoint);
    // Derives the default bulk endpoints from a single interface setting.
    static void GetDefaultBulkEndpoints(const libusb_interface_descriptor& setting, uint8_t* inEndpoint,
                                        uint8_t* outEndpoint);
    static bool GetStringDescriptor(libusb_device_handle* handle, uint8_t index, VFString& text);
    static SUSBRes::E SendControlMsg(libusb_device_handle* handle, unsigned short requestType,
                                     unsigned short request, unsigned short value, unsigned short index,
                                     void* data, unsigned int length, unsigned int timeout, int& result);
    // One device-ID request; transferred is what arrived.
    static SUSBRes::E GetDeviceId(libusb_device_handle* handle, uint8_t configIndex, uint8_t interfaceNumber,
                                  uint8_t altSetting, void* data, unsigned int length, uint32_t& transferred);
    // Answers the whole device-ID text rather than raw bytes and a count.
    static SUSBRes::E GetDeviceId(libusb_device_handle* handle, uint8_t configIndex, uint8_t interfaceNumber,
                                  uint8_t altSetting, VFString& deviceId);
    // Takes the usblp device map, so the ID can be looked up by way of the device's bus and
    // address.
    static SUSBRes::E GetDeviceId(libusb_device* device, const SUSBLPDevice::SDeviceMap& map,
                                  VFString& deviceId);
    static bool GetBusAddress(libusb_device* device, uint16_t& bus, uint16_t& address);
    static SUSBRes::E GetDeviceUSBLPPath(libusb_device* device, const SUSBLPDevice::SDeviceMap& map,
                                         VFString& path);
    // Maps a libusb error code to the layer's result; ToString gives the code's text for logs.
    static SUSBRes::E TranslateError(int code);
    static const char* ToString(int code);

    // Holding a handle is what counts as open.
    bool isOpened() const override { return m_handle != nullptr; }
    SUSBRes::E open(const SUSBDeviceInfoImpl& info) override;
    void close() override;
    SUSBRes::E reset() override;
    SUSBRes::E setActiveConfiguration(uint8_t configuration) override;
    SUSBRes::E claimInterface(uint8_t interfaceNumber) override;
    void releaseInterface(uint8_t interfaceNumber) override;
    SUSBRes::E clearHalt(uint8_t endpoint) override;
    SUSBRes::E bulkTransfer(uint8_t endpoint, void* data, unsigned int length, unsigned int timeout,
                            unsigned int& transferred) override;
    SUSBRes::E controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                               void* data, uint16_t length, unsigned int timeout,
                               uint16_t& transferred) override;
    bool getDefaults(uint8_t& interfaceNumber, uint8_t& inEndpoint, uint8_t& outEndpoint) override;
    bool getBusAddress(uint16_t& bus, uint16_t& address) override;
    // Outside the backend interface, so only code holding an SLibUSBDevice itself can call these
    // two.
    void detachDriverFromInterface(uint8_t interfaceNumber);
    void reattachDriverToInterface(uint8_t interfaceNumber);

    // Serialises closing devices and clearing halts across the process.
    static SMutex m_cs;

private:
    // Null while closed.
    libusb_device_handle* m_handle;
    int32_t m_detachedInterface;
};

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
