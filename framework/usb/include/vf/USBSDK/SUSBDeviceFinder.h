#pragma once
// The search for printer-class USB devices: a filter rejects devices, a visitor receives each
// accepted one (or a vector collects them).

#include <vector>

#include "vf/TVFString.h"
#include "vf/USBSDK/SUSBDeviceInfo.h"
#include "vf/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace USBSDK {

class SUSBDeviceFinder {
public:
    // Every check answers true to keep the device; the base class keeps every device.
    class SFilter {
    public:
        virtual ~SFilter() {}
        virtual bool checkVidAndPid(unsigned short vendorId, unsigned short productId);
        virtual bool checkSerialNumber(const VFString& serialNumber);
        virtual bool checkModelName(const VFString& modelName);
        virtual bool checkVendorName(const VFString& vendorName);
        virtual bool checkNativeDevicePath(const VFString& path);
    };

    // Answers true to go on, false to stop the search.
    class SFunctor {
    public:
        virtual ~SFunctor() {}
        virtual bool operator()(const SUSBDeviceInfo& info) = 0;
    };

    static SUSBRes::E FindAllDevices(SFilter& filter, SFunctor& functor);
    static SUSBRes::E FindAllDevices(SFunctor& functor);
    // Empties the vector first, so that a failed search leaves it empty.
    static SUSBRes::E FindAllDevices(std::vector<SUSBDeviceInfo>& devices);

    // A 0 id or an empty text matches any device; text criteria are case-sensitive.
    static SUSBRes::E FindDevicesWithANDFilter(unsigned short vendorId, unsigned short productId,
                                               const VFString& serialNumber, const VFString& modelName,
                                               const VFString& vendorName, const VFString& nativeDevicePath,
                                               SFunctor& functor);
    static SUSBRes::E FindDevicesWithANDFilter(unsigned short vendorId, unsigned short productId,
                                               const VFString& serialNumber, const VFString& modelName,
                                               const VFString& vendorName, const VFString& nativeDevicePath,
                                               std::vector<SUSBDeviceInfo>& devices);

    // Sets count to 0 and answers NOT_SUPPORTED.
    static SUSBRes::E IsUnknownDevicesPresent(unsigned int& count);
};

}  // namespace USBSDK
}  // namespace VelmoraFramework
