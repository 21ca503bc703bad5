// The USB device objects over a fake backend table: filters, open-state rules, the order in
// which an interface tries usblp and libusb, and the extended device ID.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/usb/FakeUSBBackend.h"
#include "vf/USBSDK/Inner/FillExtendedDeviceID.h"
#include "vf/USBSDK/Inner/SUSBDeviceInfoImpl.h"
#include "vf/USBSDK/SUSBDevice.h"
#include "vf/USBSDK/SUSBDeviceControl.h"
#include "vf/USBSDK/SUSBDeviceFinder.h"
#include "vf/USBSDK/SUSBInterface.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::USBSDK;
using vftest::Fake;

namespace {

// Copies the recorded calls so a whole list can be compared at once.
std::vector<std::string> Calls() {
    return Fake().calls;
}

class USBObjects : public ::testing::Test {
protected:
    vftest::FakeUSBBackendScope scope;
};

TEST(USBResText, NamesAndUndefined) {
    EXPECT_STREQ("UNDEFINED", SUSBRes::ToString(SUSBRes::SUCCESS));
    EXPECT_STREQ("ACCESS_ERROR", SUSBRes::ToString(SUSBRes::ACCESS_ERROR));
    EXPECT_STREQ("IO_OVERFLOW", SUSBRes::ToString(SUSBRes::IO_OVERFLOW));
    // A number past the named results is printed as UNDEFINED.
    EXPECT_STREQ("UNDEFINED", SUSBRes::ToString(static_cast<SUSBRes::E>(11)));
}

TEST_F(USBObjects, AndFilterCases) {
    // Fields follow vendor id, product id, serial, product, maker, device id and path, then
    // whether the device could be opened.
    Fake().devices = {
        {0x1111, 0x0001, "S1", "Model A", "Maker", "", "/dev/usb/lp0", true},
        {0x1111, 0x0002, "", "Model B", "Maker", "", "", true},  // opened, no serial string
        {0x2222, 0x0001, "", "", "", "", "", false},             // could not be opened
    };
    struct Case {
        const char* name;
        unsigned short vid, pid;
        const char *serial, *model, *vendor, *path;
        std::vector<unsigned short> pids;  // product ids found, in order
    } cases[] = {
        {"all empty criteria", 0, 0, "", "", "", "", {1, 2, 1}},
        {"vendor id only", 0x1111, 0, "", "", "", "", {1, 2}},
        {"product id only", 0, 1, "", "", "", "", {1, 1}},
        {"serial skips opened device without one, keeps unopened", 0, 0, "S1", "", "", "", {1, 1}},
        {"model is case-sensitive", 0, 0, "", "model a", "", "", {1}},
        {"model exact", 0, 0, "", "Model A", "", "", {1, 1}},
        {"path", 0, 0, "", "", "", "/dev/usb/lp0", {1}},
    };
    for (const Case& c : cases) {
        // Starts with three default entries to prove the search clears the vector before filling
        // it.
        std::vector<SUSBDeviceInfo> found(3);  // emptied first
        EXPECT_EQ(SUSBRes::SUCCESS, SUSBDeviceFinder::FindDevicesWithANDFilter(
                                        c.vid, c.pid, c.serial, c.model, c.vendor, c.path, found))
            << c.name;
        std::vector<unsigned short> pids;
        for (const SUSBDeviceInfo& info : found) pids.push_back(info.deviceDescriptor().productId);
        EXPECT_EQ(c.pids, pids) << c.name;
    }
}

TEST_F(USBObjects, VectorSearchIsEmptiedEvenWhenTheSearchFails) {
    std::vector<SUSBDeviceInfo> found(2);
    EXPECT_EQ(SUSBRes::SUCCESS, SUSBDeviceFinder::FindAllDevices(found));
    EXPECT_TRUE(found.empty());
    found.resize(2);
    // A failed search also leaves the vector empty.
    Fake().findResult = SUSBRes::ACCESS_ERROR;
    EXPECT_EQ(SUSBRes::ACCESS_ERROR, SUSBDeviceFinder::FindAllDevices(found));
    EXPECT_TRUE(found.empty());
    unsigned int count = 9;
    // Counting unknown devices is not supported, and the count is still set to 0.
    EXPECT_EQ(SUSBRes::NOT_SUPPORTED, SUSBDeviceFinder::IsUnknownDevicesPresent(count));
    EXPECT_EQ(0u, count);
}

// The functor returns false at the first device, so the enumeration stops there. seen stays 1
// while the search still reports SUCCESS.
TEST_F(USBObjects, VisitorStopsTheSearch) {
    Fake().devices = {{1, 1, "", "", "", "", "", true}, {1, 2, "", "", "", "", "", true}};
    struct First : SUSBDeviceFinder::SFunctor {
        int seen = 0;
        bool operator()(const SUSBDeviceInfo&) override {
            ++seen;
            return false;
        }
    } first;
    EXPECT_EQ(SUSBRes::SUCCESS, SUSBDeviceFinder::FindAllDevices(first));
    EXPECT_EQ(1, first.seen);
}

TEST_F(USBObjects, InfoCopiesShareResetButNotTheExtendedId) {
    SUSBDeviceInfo a = vftest::FoundInfo(0x1234, 0x5678, "MDL:X;");
    a.extendedDeviceId = "ext";
    // b shares a's found device but keeps its own extendedDeviceId.
    SUSBDeviceInfo b = a;
    b.extendedDeviceId = "other";
    EXPECT_TRUE(b.valid());
    EXPECT_TRUE(b.operable());
    // A reset through a shows through b: no longer valid or operable, descriptor and device id
    // cleared, yet the native path is still there.
    a.reset();
    EXPECT_FALSE(b.valid());
    EXPECT_FALSE(b.operable());
    EXPECT_EQ(0, b.deviceDescriptor().vendorId);
    EXPECT_TRUE(b.deviceId().isEmpty());
    EXPECT_STREQ("/dev/usb/lp0", b.nativeDevicePath().c_str());
    EXPECT_STREQ("ext", a.extendedDeviceId.c_str());
    EXPECT_EQ(1, Fake().released);  // the reference is dropped once, by the reset
    SUSBDeviceInfo fresh;
    EXPECT_FALSE(fresh.valid());
    EXPECT_FALSE(fresh.operable());
    EXPECT_TRUE(fresh.miscInfoMap().empty());
    // A description over an empty pointer answers zeros and empty text and tolerates reset. A
    // device over it answers UNKNOWN on open.
    SUSBDeviceInfo none{SSharedPtr<Inner::SUSBDeviceInfoImpl>()};
    EXPECT_EQ(0, none.deviceDescriptor().productId);
    EXPECT_TRUE(none.deviceId().isEmpty());
    none.reset();
    EXPECT_EQ(SUSBRes::UNKNOWN, SUSBDevice(none).open());
}

TEST_F(USBObjects, DeviceOpenRules) {
    SUSBDeviceInfo info = vftest::FoundInfo(1, 2, "");
    SUSBDevice device(info);
    // Closing a device that never opened returns false, and a second open answers MISUSE.
    EXPECT_FALSE(device.close());
    EXPECT_EQ(SUSBRes::SUCCESS, device.open());
    EXPECT_EQ(SUSBRes::MISUSE, device.open());
    EXPECT_TRUE(device.isOpened());
    {
        SUSBInterface iface(device);
        // The usblp node now opens, so the interface runs over usblp.
        Fake().nodeOpenResult = SUSBRes::SUCCESS;
        EXPECT_EQ(SUSBRes::SUCCESS, iface.open());
        EXPECT_FALSE(device.close());  // an interface is open: the device stays open
        EXPECT_TRUE(device.isOpened());
        SUSBInterface second(device);
        // Only one interface can be open per device, so the second answers MISUSE.
        EXPECT_EQ(SUSBRes::MISUSE, second.open());
    }  // destroying the interface closes it
    EXPECT_TRUE(device.close());
    EXPECT_FALSE(device.isOpened());

    SUSBDeviceInfo inoperable = vftest::FoundInfo(1, 2, "");
    inoperable.reset();
    // A reset description is not operable, so open answers MISUSE, unlike the empty-pointer case
    // above, which gives UNKNOWN.
    EXPECT_EQ(SUSBRes::MISUSE, SUSBDevice(inoperable).open());
}

TEST_F(USBObjects, OneControlAtATime) {
    SUSBDevice device(vftest::FoundInfo(1, 2, ""));
    SUSBDeviceControl first(device);
    EXPECT_EQ(SUSBRes::MISUSE, first.open());  // device not open
    ASSERT_EQ(SUSBRes::SUCCESS, device.open());
    EXPECT_EQ(SUSBRes::SUCCESS, first.open());
    EXPECT_EQ(SUSBRes::MISUSE, first.open());
    SUSBDeviceControl second(device);
    EXPECT_EQ(SUSBRes::MISUSE, second.open());
    // While a control is open the device refuses to close.
    EXPECT_FALSE(device.close());
    first.close();
    // Once first has closed, second can open, and first's reset answers MISUSE.
    EXPECT_EQ(SUSBRes::SUCCESS, second.open());
    EXPECT_EQ(SUSBRes::SUCCESS, second.reset());
    EXPECT_EQ(SUSBRes::MISUSE, first.reset());

    Fake().calls.clear();
    unsigned short transferred = 5;
    // A length of 0 succeeds with a count of 0 and no backend call.
    EXPECT_EQ(SUSBRes::SUCCESS, second.controlTransfer(0xC0, 1, 0, 0, nullptr, 0, 100, transferred));
    EXPECT_EQ(0, transferred);
    EXPECT_TRUE(Calls().empty());  // nothing is sent for a length of 0
    transferred = 5;
    // A control that is not open answers MISUSE and still zeroes the count.
    EXPECT_EQ(SUSBRes::MISUSE, first.controlTransfer(0xC0, 1, 0, 0, nullptr, 4, 100, transferred));
    EXPECT_EQ(0, transferred);
}

TEST_F(USBObjects, InterfaceTriesUsblpFirstThenClaimsOverLibusb) {
    SUSBDevice device(vftest::FoundInfo(0x04F9, 0x0123, ""));
    ASSERT_EQ(SUSBRes::SUCCESS, device.open());
    Fake().calls.clear();
    {
        SUSBInterface iface(device);
        // The usblp node fails by default, so open falls back to libusb: it reads the defaults,
        // claims interface 1 and clears the halt on both bulk endpoints.
        EXPECT_EQ(SUSBRes::SUCCESS, iface.open());
        unsigned int n = 0;
        char buffer[8];
        EXPECT_EQ(SUSBRes::SUCCESS, iface.bulkRead(buffer, 8, 100, n));
        EXPECT_EQ(SUSBRes::SUCCESS, iface.bulkWrite(buffer, 3, 100, n));
        // A zero-length read succeeds without a backend call, so the expected list holds one read
        // only.
        EXPECT_EQ(SUSBRes::SUCCESS, iface.bulkRead(buffer, 0, 100, n));  // no transfer
        // An explicit endpoint, an explicit interface number and alternate settings are all
        // refused.
        EXPECT_EQ(SUSBRes::NOT_SUPPORTED, iface.bulkTransfer(0x81, buffer, 8, 100, n));
        EXPECT_EQ(SUSBRes::NOT_SUPPORTED, iface.open(1));
        EXPECT_EQ(SUSBRes::NOT_SUPPORTED, iface.setAltSetting(1));
    }
    // Ending the block closes the interface: both halts are cleared again before interface 1 is
    // released.
    const std::vector<std::string> expected = {"usblp.open 3 7 04f9 0123",
                                               "defaults",
                                               "claim 1",
                                               "halt 81",
                                               "halt 02",
                                               "bulk 81 8",
                                               "bulk 02 3",
                                               "halt 81",
                                               "halt 02",
                                               "release 1"};
    EXPECT_EQ(expected, Calls());
}

TEST_F(USBObjects, InterfaceOverUsblpNeverTouchesLibusbPipes) {
    SUSBDevice device(vftest::FoundInfo(1, 2, ""));
    ASSERT_EQ(SUSBRes::SUCCESS, device.open());
    Fake().nodeOpenResult = SUSBRes::SUCCESS;
    Fake().calls.clear();
    {
        SUSBInterface iface(device);
        EXPECT_EQ(SUSBRes::SUCCESS, iface.open());
        unsigned int n = 0;
        char buffer[4];
        EXPECT_EQ(SUSBRes::SUCCESS, iface.bulkWrite(buffer, 4, 10, n));
    }
    // bus 3 and address 7 come from the open device, the ids from its info
    EXPECT_EQ((std::vector<std::string>{"usblp.open 3 7 0001 0002", "usblp.write 4", "usblp.close"}),
              Calls());
}

TEST_F(USBObjects, InterfaceOpenFailures) {
    SUSBDevice device(vftest::FoundInfo(1, 2, ""));
    ASSERT_EQ(SUSBRes::SUCCESS, device.open());
    {
        // No bulk endpoints: the usblp attempt's result is answered and nothing is claimed.
        Fake().nodeOpenResult = SUSBRes::ACCESS_ERROR;
        Fake().outEndpoint = 0;
        Fake().calls.clear();
        SUSBInterface iface(device);
        EXPECT_EQ(SUSBRes::ACCESS_ERROR, iface.open());
        EXPECT_EQ((std::vector<std::string>{"usblp.open 3 7 0001 0002", "defaults"}), Calls());
    }
    {
        // A failed claim still clears both halts, and leaves the interface closed.
        Fake().outEndpoint = 0x02;
        Fake().claimResult = SUSBRes::BUSY;
        Fake().calls.clear();
        SUSBInterface iface(device);
        // BUSY from the claim comes back unchanged.
        EXPECT_EQ(SUSBRes::BUSY, iface.open());
        EXPECT_FALSE(iface.isOpened());
        // The interface never opened, so the device is free to close.
        EXPECT_TRUE(device.close());
    }
}

TEST_F(USBObjects, ExtendedDeviceId) {
    struct Case {
        const char* name;
        const char* deviceId;
        std::vector<uint8_t> answer;
        SUSBRes::E control;
        SUSBRes::E result;
        std::string text;
    } cases[] = {
        {"not named in CMD", "MFG:X;CMD:PCL;", {'a'}, SUSBRes::SUCCESS, SUSBRes::NOT_SUPPORTED, "before"},
        {"text up to zero", "CMD:PCL, EXT;", {'a', 'b', 0, 'c'}, SUSBRes::SUCCESS, SUSBRes::SUCCESS, "ab"},
        {"empty answer", "CMD:EXT", {}, SUSBRes::SUCCESS, SUSBRes::SUCCESS, ""},
        {"full answer without zero", "CMD:EXT", std::vector<uint8_t>(255, 'x'), SUSBRes::SUCCESS,
         SUSBRes::SUCCESS, std::string(255, 'x')},
        {"failed request keeps text", "CMD:EXT", {'a'}, SUSBRes::PIPE, SUSBRes::PIPE, "before"},
    };
    for (const Case& c : cases) {
        Fake().calls.clear();
        Fake().controlAnswer = c.answer;
        Fake().controlResult = c.control;
        SUSBDeviceInfo info = vftest::FoundInfo(1, 2, c.deviceId);
        info.extendedDeviceId = "before";
        EXPECT_EQ(c.result, Inner::FillExtendedDeviceID(info)) << c.name;
        EXPECT_EQ(c.text, info.extendedDeviceId.c_str()) << c.name;
        // NOT_SUPPORTED is decided from the device id alone.
        if (c.result == SUSBRes::NOT_SUPPORTED) {
            EXPECT_TRUE(Calls().empty()) << c.name;  // the device is not opened
        } else {
            // One control request, 0xC1/0xE0 with value 0x0100, length 255 and timeout 250,
            // between opening and closing the device.
            EXPECT_EQ(
                (std::vector<std::string>{"device.open", "control c1 e0 0100 0000 255 250", "device.close"}),
                Calls())
                << c.name;
        }
    }
}

TEST_F(USBObjects, ExtendedDeviceIdOnDeviceThatDoesNotOpen) {
    Fake().openResult = SUSBRes::ACCESS_ERROR;
    SUSBDeviceInfo info = vftest::FoundInfo(1, 2, "CMD:EXT;");
    // The open error is returned as it is, and no extended id is filled in.
    EXPECT_EQ(SUSBRes::ACCESS_ERROR, Inner::FillExtendedDeviceID(info));
    EXPECT_TRUE(info.extendedDeviceId.isEmpty());
}

}  // namespace
