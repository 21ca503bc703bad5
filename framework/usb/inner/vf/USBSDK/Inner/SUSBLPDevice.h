#pragma once
// USB printers through the kernel's usblp driver: its nodes "/dev/usblp*" and "/dev/usb/lp*",
// read and written with time-outs, and its three read requests (device ID, bus address, ids).

#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstdint>
#include <map>

#include "vf/SNoncopyable.h"
#include "vf/SSystemCalls.h"
#include "vf/TVFString.h"
#include "vf/USBSDK/Inner/SUSBBackend.h"
#include "vf/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

// errno to result.
SUSBRes::E TranslateError(int error);

// The directories and the system calls through which the backend reaches the driver; tests
// install their own (SScopedSystemCalls) to serve nodes of their making.
struct SUSBLPSystem {
    const char* devDirectory;  // with a trailing slash
    const char* usbDirectory;  // with a trailing slash
    int (*open)(const char* path, int flags);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    ssize_t (*read)(int fd, void* data, size_t length);
    ssize_t (*write)(int fd, const void* data, size_t length);
    // The pause before a transfer that the node refused although it was ready is tried again.
    void (*pause)(uint32_t milliseconds);

    static const SUSBLPSystem& System();
};

class SUSBLPDevice : public ISUSBNodeBackend, private SNoncopyable {
public:
    struct SId {
        uint16_t bus;
        uint16_t address;
        bool operator<(const SId& o) const { return bus != o.bus ? bus < o.bus : address < o.address; }
    };
    typedef std::map<SId, VFString> SDeviceMap;

    // The node walk's visitor; false stops the walk.
    class SFunctor {
    public:
        virtual ~SFunctor() {}
        virtual bool operator()(const VFString& path) = 0;
    };

    // The driver's request numbers (type 'P', direction read).
    enum Request { GET_DEVICE_ID = 1, GET_BUS_ADDRESS = 5, GET_VID_PID = 6 };
    // The largest size a request can carry: the width of the size field differs between
    // architectures (14 bits on most, 13 on some).
    static const uint32_t kMaxRequestSize = _IOC_SIZEMASK;
    // The request for a read of the given number and size, built as the kernel builds it.
    static unsigned long RequestCode(unsigned int number, uint32_t size) {
        return _IOC(_IOC_READ, 'P', number, size);
    }

    SUSBLPDevice();
    ~SUSBLPDevice() override;

    bool isOpened() const override { return m_fd != -1; }
    SUSBRes::E open(uint16_t bus, uint16_t address, uint16_t vendorId, uint16_t productId) override;
    SUSBRes::E open(const VFString& path);
    void close() override;
    SUSBRes::E read(void* data, unsigned int length, unsigned int timeout,
                    unsigned int& transferred) override;
    SUSBRes::E write(const void* data, unsigned int length, unsigned int timeout,
                     unsigned int& transferred) override;
    SUSBRes::E getDeviceId(VFString& deviceId);

    static SUSBRes::E FindUSBDevices(SFunctor& functor);
    static SUSBRes::E GetDeviceMap(SDeviceMap& map);
    // True when the visitor stopped the walk; the caller closes the stream.
    static bool WalkDirectory(DIR* dir, const char* directory, const char* prefix, SFunctor& functor);
    static SUSBRes::E IoctlGetData(int fd, unsigned int number, void* buffer, uint32_t length);
    static SUSBRes::E GetBusAddress(int fd, uint16_t& bus, uint16_t& address);
    static SUSBRes::E GetVidPid(int fd, uint16_t& vendorId, uint16_t& productId);

    // Opens a node read-write, exclusively and non-blocking.
    static int OpenNode(const VFString& path);

    // The directories and calls in use.
    static const SUSBLPSystem& System() { return SSystemCalls<SUSBLPSystem>::Get(); }

private:
    int m_fd;
};

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
