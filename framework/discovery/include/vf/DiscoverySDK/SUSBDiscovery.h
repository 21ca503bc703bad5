#pragma once
// The USB discovery front: runs the USB device search, keeps the devices of the wanted kinds
// and hands them out as USB device descriptions. Needs USB access started; keeps no state
// between calls, each call searching anew.

#include <vector>

#include "vf/Common/USB/SUSBDeviceInfo.h"
#include "vf/DiscoverySDK/SWhatDiscover.h"
#include "vf/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

// Answers true when this is the device sought; the search then stops.
class ISUSBSearchFunctor {
public:
    virtual ~ISUSBSearchFunctor() {}
    virtual bool operator()(const Common::USB::SUSBDeviceInfo& device) = 0;
};

// Sees every wanted device; its answer is not used.
class ISUSBForEachFunctor {
public:
    virtual ~ISUSBForEachFunctor() {}
    virtual bool operator()(const Common::USB::SUSBDeviceInfo& device) = 0;
};

class SUSBDiscovery {
public:
    explicit SUSBDiscovery(const SWhatDiscover& what) : m_what(what) {}

    // All wanted devices in the search's order; empty after a failed search (which is logged).
    void getDevices(std::vector<Common::USB::SUSBDeviceInfo>& devices) const;
    // The search's result.
    USBSDK::SUSBRes::E forEachDevice(ISUSBForEachFunctor& functor) const;
    // True when the functor accepted a device.
    bool findDevice(ISUSBSearchFunctor& functor) const;
    // Finds the first wanted device matching the description's ids, serial number, model name,
    // vendor name and native path (0 and empty match anything) and completes the description
    // from it. False, and the description unchanged, when there is none.
    bool findDevice(Common::USB::SUSBDeviceInfo& device) const;

private:
    SWhatDiscover m_what;
};

}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
