#pragma once
// The bulk pipes of an open device's printer interface: through its usblp node when that
// opens, otherwise claimed over libusb. At most one interface per device is open.

#include "vf/SNoncopyable.h"
#include "vf/USBSDK/SUSBDevice.h"
#include "vf/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace USBSDK {

namespace Inner {
struct SUSBInterfaceImpl;
}

class SUSBInterface : private SNoncopyable {
public:
    explicit SUSBInterface(const SUSBDevice& device);
    // Closes the interface.
    ~SUSBInterface();

    SUSBRes::E open();
    SUSBRes::E open(unsigned char alternateSetting);  // NOT_SUPPORTED
    bool isOpened() const;
    void close();
    SUSBRes::E bulkRead(void* data, unsigned int length, unsigned int timeout, unsigned int& transferred);
    SUSBRes::E bulkWrite(const void* data, unsigned int length, unsigned int timeout,
                         unsigned int& transferred);
    SUSBRes::E bulkTransfer(unsigned char endpoint, void* data, unsigned int length, unsigned int timeout,
                            unsigned int& transferred);        // NOT_SUPPORTED
    SUSBRes::E setAltSetting(unsigned char alternateSetting);  // NOT_SUPPORTED

private:
    Inner::SUSBInterfaceImpl* m_impl;
};

}  // namespace USBSDK
}  // namespace VelmoraFramework
