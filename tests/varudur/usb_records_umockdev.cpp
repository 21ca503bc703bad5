// Device records of USB printers emulated by umockdev, and the way back from a record's SANE
// name to the device.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "umockdev_printer.h"
#include "vf/DiscoverySDK/SUSBDiscovery.h"
#include "vf/USBSDK/SUSB.h"
#include "vf/varudur/DeviceInfo.h"

using namespace VelmoraFramework;
using DiscoverySDK::SUSBDiscovery;
using DiscoverySDK::SWhatDiscover;
using KLDCommon::DeviceInfo;
using vftest::EmulatedPrinter;

namespace {

// The address is the product id's low byte plus one, so the four printers of SetUp get addresses 2
// to 5 (0x0203 & 0xFF is 3, plus 1 gives 4).
EmulatedPrinter Printer(uint16_t productId, const char* serial, const char* deviceId) {
    EmulatedPrinter p = EmulatedPrinter::Standard();
    p.vendorId = 0x1A2B;
    p.productId = productId;
    p.address = static_cast<unsigned>(productId & 0xFF) + 1;
    p.manufacturer = "Velmora Inc.";
    p.product = "USB product";
    p.serial = serial;
    p.deviceId = deviceId;
    return p;
}

class USBRecords : public ::testing::Test {
protected:
    // The printers are added before the USB layer starts. If Initialize fails, ASSERT_TRUE leaves
    // SetUp early and started stays false, so TearDown does not deinitialize.
    void SetUp() override {
        printers.behaviour().driverAttached = false;
        printers.add(Printer(0x0201, "S1", "MFG:Velmora;MDL:VM-4521;MODE:PRN,SCN;"));
        printers.add(Printer(0x0202, "S2", "MFG:Velmora;MDL:Big 9;MODE:PRN,FAX;"));
        printers.add(Printer(0x0203, "S3", "MFG:Velmora;MDL:VM-1000;MODE:PRN;"));
        // This ID has neither "MFG:" nor "MDL:", so getDeviceIdField leaves both the model and the
        // vendor of its record empty.
        printers.add(Printer(0x0204, "S4", "CMD:PCL;"));
        ASSERT_TRUE(USBSDK::SUSBInitializer::Initialize());
        started = true;
    }
    void TearDown() override {
        if (started) USBSDK::SUSBInitializer::Deinitialize();
    }
    vftest::UmockdevPrinters printers;
    bool started = false;
};

TEST_F(USBRecords, OneRecordPerDeviceSortedByModel) {
    std::vector<Common::USB::SUSBDeviceInfo> found;
    SUSBDiscovery(SWhatDiscover(SWhatDiscover::Everything)).getDevices(found);
    std::list<DeviceInfo> records;
    // Each record takes the reported model and vendor from the description, then replaces them
    // with the device ID's fields.
    for (const Common::USB::SUSBDeviceInfo& d : found) records.push_back(DeviceInfo(d));
    // compareDeviceInfo compares the bytes of model: "" sorts before "Big 9", which sorts before
    // "VM-1000" and "VM-4521" ('B' < 'V', then '1' < '4').
    records.sort(&KLDCommon::compareDeviceInfo);

    std::vector<std::string> models, serials;
    for (const DeviceInfo& r : records) {
        models.push_back(r.model.c_str());
        serials.push_back(r.serial.c_str());
        EXPECT_TRUE(r.valid);
        EXPECT_TRUE(r.isUsb);
        EXPECT_EQ(0x1A2Bu, r.vid);
        EXPECT_TRUE(r.port.isEmpty());
        EXPECT_STREQ("USB product", r.reportedModel.c_str());
        EXPECT_STREQ("Velmora Inc.", r.reportedVendor.c_str());
        // Only the "CMD:PCL;" device's ID starts with 'C', and it has no "MFG:" field, so its
        // vendor is empty. The other devices' vendor is "Velmora".
        EXPECT_STREQ(r.device_id.c_str()[0] == 'C' ? "" : "Velmora", r.vendor.c_str());
    }
    // A device whose ID names no model sorts first.
    EXPECT_EQ((std::vector<std::string>{"", "Big 9", "VM-1000", "VM-4521"}), models);
    // The serials follow the models' order, which shows that each record kept its own device.
    EXPECT_EQ((std::vector<std::string>{"S4", "S2", "S3", "S1"}), serials);
}

TEST_F(USBRecords, TheSaneNameLeadsBackToTheDevice) {
    // As the scanner backend opens a device: name, record, description, search.
    const DeviceInfo record("usb;1a2b;0201;S1");
    ASSERT_TRUE(record.valid);
    Common::USB::SUSBDeviceInfo description;
    description.setVendorId(static_cast<uint16_t>(record.vid));
    description.setProductId(static_cast<uint16_t>(record.pid));
    description.serialNumber = record.serial;
    description.portType = Common::USB::SUSBDeviceInfo::PipesAndEPZ;
    // On success, findDevice fills in the rest of the description, so deviceId can be checked
    // next.
    ASSERT_TRUE(SUSBDiscovery(SWhatDiscover(SWhatDiscover::AnyPrinter | SWhatDiscover::Scanner))
                    .findDevice(description));
    EXPECT_STREQ("MFG:Velmora;MDL:VM-4521;MODE:PRN,SCN;", description.deviceId.c_str());
    EXPECT_TRUE(description.usbDeviceInfo.operable());

    // Another serial number on the same ids finds nothing.
    Common::USB::SUSBDeviceInfo other;
    other.setVendorId(0x1A2B);
    other.setProductId(0x0201);
    other.serialNumber = "S9";
    // The vendor and product ids match S1's device, but the serial does not match any of the
    // emulated printers.
    EXPECT_FALSE(SUSBDiscovery(SWhatDiscover(SWhatDiscover::Everything)).findDevice(other));
}

}  // namespace

int main(int argc, char** argv) {
    // This runs before InitGoogleTest reads the arguments.
    vftest::UmockdevRestartUnderPreload(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
