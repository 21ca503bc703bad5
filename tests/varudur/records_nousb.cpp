// The package's records in the discovery program's build, whose USB access answers every
// operation with NOT_SUPPORTED and which carries no libusb.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "vf/DiscoverySDK/SUSBDiscovery.h"
#include "vf/varudur/DeviceInfo.h"

using namespace VelmoraFramework;
using DiscoverySDK::SUSBDiscovery;
using DiscoverySDK::SWhatDiscover;
using KLDCommon::DeviceInfo;

namespace {

TEST(RecordsWithoutUSB, NetworkAndNameRecordsWithoutLibusb) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream mapped;
    mapped << maps.rdbuf();
    EXPECT_EQ(std::string::npos, mapped.str().find("libusb")) << "the build without USB access loads libusb";

    std::vector<Common::USB::SUSBDeviceInfo> found;
    SUSBDiscovery(SWhatDiscover(SWhatDiscover::Everything)).getDevices(found);
    EXPECT_TRUE(found.empty());

    Common::Net::SNetDeviceInfo description;
    description.ipAddress = "10.1.0.2";
    description.deviceId = "MFG:Velmora;MDL:VM-4521;";
    const DeviceInfo record(description);
    EXPECT_STREQ("VM-4521", record.model.c_str());
    EXPECT_STREQ("10.1.0.2", record.port.c_str());

    const DeviceInfo named("net;10.1.0.2");
    EXPECT_TRUE(named.valid);
    EXPECT_STREQ("10.1.0.2", named.port.c_str());
}

}  // namespace
