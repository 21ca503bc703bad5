// The USB discovery front in the discovery program's build, whose USB access answers every
// operation with NOT_SUPPORTED.
#include <gtest/gtest.h>

#include <vector>

#include "support/TraceLogFile.h"
#include "vf/DiscoverySDK/SUSBDiscovery.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::DiscoverySDK;
using Common::USB::SUSBDeviceInfo;

namespace {

// A single visitor that serves as both search and for-each functor and accepts whatever it is
// shown; its call count stays zero only if discovery never hands it a device.
class Never : public ISUSBSearchFunctor, public ISUSBForEachFunctor {
public:
    bool operator()(const SUSBDeviceInfo&) override {
        ++calls;
        return true;
    }
    int calls = 0;
};

// Without USB, getDevices still empties the vector it is given (two entries here), and logs the
// NOT_SUPPORTED result.
TEST(USBDiscoveryWithoutUSB, FindsNothingAndSaysWhy) {
    vftest::TraceLogFile log;
    const SUSBDiscovery discovery(SWhatDiscover(SWhatDiscover::Everything));

    std::vector<SUSBDeviceInfo> devices(2);
    discovery.getDevices(devices);
    EXPECT_TRUE(devices.empty());
    EXPECT_NE(std::string::npos,
              log.text().find("VF_DISCOVERY_SDK|WARN|FindAllDevices returned NOT_SUPPORTED\n"));

    Never visitor;
    // The cast picks the forEachDevice overload, because Never derives from both functor
    // interfaces.
    EXPECT_EQ(USBSDK::SUSBRes::NOT_SUPPORTED,
              discovery.forEachDevice(static_cast<ISUSBForEachFunctor&>(visitor)));
    EXPECT_FALSE(discovery.findDevice(static_cast<ISUSBSearchFunctor&>(visitor)));
    EXPECT_EQ(0, visitor.calls);

    SUSBDeviceInfo device;
    device.serialNumber = "S1";
    // Finding by description fails and leaves the caller's fields untouched.
    EXPECT_FALSE(discovery.findDevice(device));
    EXPECT_STREQ("S1", device.serialNumber.c_str());
}

}  // namespace
