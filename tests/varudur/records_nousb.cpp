// The package's records in the discovery program's build, whose USB access answers every
// operation with NOT_SUPPORTED and which carries no libusb.
#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <sstream>
#include <vector>

#include "vf/DiscoverySDK/SUSBDiscovery.h"
#include "vf/varudur/DeviceInfo.h"
#include "vf/varudur/Search.h"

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

// The discovery program's search: its USB list stays empty and leaves the caller's records.
TEST(RecordsWithoutUSB, TheSearchListsNoUsbDevice) {
    const KLDCommon::Search search("/nonexistent/snmp.conf");
    std::list<DeviceInfo> devices;
    devices.push_back(DeviceInfo("net;10.1.0.2"));
    search.find_UsbDevice_list(devices);
    ASSERT_EQ(1u, devices.size());
    EXPECT_STREQ("10.1.0.2", devices.front().port.c_str());
    EXPECT_EQ(nullptr, search.findUSBdevice(DeviceInfo("usb;04e8;3441")));
}

}  // namespace
