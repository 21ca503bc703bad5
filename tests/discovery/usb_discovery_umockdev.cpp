// The USB discovery front over real libusb, with printers of several kinds emulated by umockdev.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "umockdev_printer.h"
#include "vf/DiscoverySDK/SUSBDiscovery.h"
#include "vf/USBSDK/SUSB.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::DiscoverySDK;
using Common::USB::SUSBDeviceInfo;
using vftest::EmulatedPrinter;

namespace {

// Each product ID is one emulated kind of device.
const uint16_t kScanner = 0x0101, kSeriesScanner = 0x0102, kFax = 0x0103, kPrinter = 0x0104, kNoId = 0x0105;

EmulatedPrinter Printer(uint16_t productId, const char* product, const char* serial, const char* deviceId) {
    EmulatedPrinter p = EmulatedPrinter::Standard();
    p.vendorId = 0x1A2B;
    p.productId = productId;
    // The low byte plus one gives each device its own bus address, for example 0x0103 gives 4 and
    // 0x0105 gives 6.
    p.address = static_cast<unsigned>(productId & 0xFF) + 1;
    p.manufacturer = "Velmora";
    p.product = product;
    p.serial = serial;
    // An IEEE 1284 style device ID; the MODE and MDL fields vary across the fixture's devices, and
    // the masks in GetDevicesKeepsTheWantedKinds sort them by these.
    p.deviceId = deviceId;
    return p;
}

// Keeps only which product IDs came back, so order and repeats do not affect the comparison.
std::set<unsigned> Products(const std::vector<SUSBDeviceInfo>& devices) {
    std::set<unsigned> ids;
    for (const SUSBDeviceInfo& d : devices) ids.insert(d.getProductId());
    return ids;
}

class Collect : public ISUSBForEachFunctor {
public:
    bool operator()(const SUSBDeviceInfo& device) override {
        seen.push_back(device.getProductId());
        return false;  // not looked at
    }
    std::vector<unsigned> seen;
};

// Accepts only the given product ID and copies that device's serial number; seen records every
// device offered, so a test can tell where the search stopped.
class Accept : public ISUSBSearchFunctor {
public:
    explicit Accept(unsigned productId) : m_productId(productId) {}
    bool operator()(const SUSBDeviceInfo& device) override {
        seen.push_back(device.getProductId());
        if (device.getProductId() != m_productId) return false;
        serial = device.serialNumber.c_str();
        return true;
    }
    std::vector<unsigned> seen;
    std::string serial;

private:
    unsigned m_productId;
};

class USBDiscoveryUmockdev : public ::testing::Test {
protected:
    void SetUp() override {
        // The extended ID answer "XID" is what FindDeviceCompletesADescription expects in
        // extendedDeviceId.
        printers.behaviour().driverAttached = false;
        printers.behaviour().extendedIdAnswer = {'X', 'I', 'D'};
        printers.add(Printer(kScanner, "Scan 1", "S1", "MFG:Velmora;MDL:VM-1;CMD:PCL,EXT;MODE:PRN,SCN;"));
        printers.add(Printer(kSeriesScanner, "Scan 2", "S2", "MFG:Velmora;MDL:Velmora VF-650 Series;"));
        printers.add(Printer(kFax, "Fax 3", "S3", "MFG:Velmora;MDL:VM-3;MODE:PRN,FAX2;"));
        printers.add(Printer(kPrinter, "Print 4", "S4", "MFG:Velmora;MDL:VM-4;MODE:PRN;"));
        printers.add(Printer(kNoId, "Bare 5", "S5", ""));  // answers no device ID
        // The devices are registered before libusb is initialized; if initialization fails, the
        // ASSERT returns early with started still false, so TearDown does not deinitialize.
        ASSERT_TRUE(USBSDK::SUSBInitializer::Initialize());
        started = true;
    }
    void TearDown() override {
        if (started) USBSDK::SUSBInitializer::Deinitialize();
    }
    std::vector<SUSBDeviceInfo> devices(uint32_t mask) {
        // Three placeholder entries, so a result of fewer entries shows getDevices cleared the
        // vector before filling it.
        std::vector<SUSBDeviceInfo> found(3);  // emptied first
        SUSBDiscovery(SWhatDiscover(mask)).getDevices(found);
        return found;
    }

    vftest::UmockdevPrinters printers;
    bool started = false;
};

// From the table: 0xA yields the union of the 0x2 and 0x8 rows, 0x4 matches none of these devices,
// and the plain printer and the device without an ID appear only when bit 0x1 is set.
TEST_F(USBDiscoveryUmockdev, GetDevicesKeepsTheWantedKinds) {
    const struct {
        uint32_t mask;
        std::set<unsigned> products;
    } cases[] = {
        {0x1, {kScanner, kSeriesScanner, kFax, kPrinter, kNoId}},
        {0x1F, {kScanner, kSeriesScanner, kFax, kPrinter, kNoId}},
        {0x3, {kScanner, kSeriesScanner, kFax, kPrinter, kNoId}},
        {0x2, {kScanner, kSeriesScanner}},
        {0x1C, {kFax}},
        {0x8, {kFax}},
        {0x4, {}},
        {0xA, {kScanner, kSeriesScanner, kFax}},
        {0x0, {}},
    };
    // The mask is printed with a failure to name the row.
    for (const auto& c : cases) EXPECT_EQ(c.products, Products(devices(c.mask))) << "mask " << c.mask;
}

TEST_F(USBDiscoveryUmockdev, DescriptionsComeFromTheFoundDevices) {
    const std::vector<SUSBDeviceInfo> found = devices(0x1);
    ASSERT_EQ(5u, found.size());
    for (const SUSBDeviceInfo& d : found) {
        EXPECT_EQ(0x1A2B, d.getVendorId());
        EXPECT_STREQ("Velmora", d.vendorName.c_str());
        EXPECT_TRUE(d.usbDeviceInfo.valid());
        // Devices listed by getDevices carry OnlyPipes; a port type chosen by the caller of
        // findDevice is kept instead.
        EXPECT_EQ(SUSBDeviceInfo::OnlyPipes, d.portType);
        if (d.getProductId() == kScanner) {
            EXPECT_STREQ("Scan 1", d.getModelName().c_str());
            EXPECT_STREQ("S1", d.serialNumber.c_str());
            EXPECT_STREQ("MFG:Velmora;MDL:VM-1;CMD:PCL,EXT;MODE:PRN,SCN;", d.deviceId.c_str());
        }
        if (d.getProductId() == kNoId) {
            EXPECT_TRUE(d.deviceId.isEmpty());
        }
    }
}

TEST_F(USBDiscoveryUmockdev, ForEachDeviceSeesEveryWantedDevice) {
    Collect all;
    EXPECT_EQ(USBSDK::SUSBRes::SUCCESS, SUSBDiscovery(SWhatDiscover(0x2)).forEachDevice(all));
    EXPECT_EQ((std::set<unsigned>{kScanner, kSeriesScanner}),
              std::set<unsigned>(all.seen.begin(), all.seen.end()));
    // The set and the size together show that each scanner is visited exactly once.
    EXPECT_EQ(2u, all.seen.size());
}

TEST_F(USBDiscoveryUmockdev, FindDeviceStopsAtTheAcceptedDevice) {
    // The search's order is libusb's; the visitor sees the wanted devices in it up to the first
    // it accepts.
    std::vector<unsigned> order;
    for (const SUSBDeviceInfo& d : devices(0x1)) order.push_back(d.getProductId());
    // The fax's position in libusb's order; the ASSERT stops the test if the fax is missing, since
    // the prefix below would otherwise be meaningless.
    const size_t fax = static_cast<size_t>(std::find(order.begin(), order.end(), kFax) - order.begin());
    ASSERT_LT(fax, order.size());

    Accept accept(kFax);
    EXPECT_TRUE(SUSBDiscovery(SWhatDiscover(0x1)).findDevice(accept));
    // The visitor must have seen exactly the prefix up to and including the fax: if the fax is
    // third, seen holds three IDs.
    EXPECT_EQ(std::vector<unsigned>(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(fax + 1)), accept.seen);
    EXPECT_EQ("S3", accept.serial);

    // A wanted kind that the fax is not: never shown, never found.
    Accept scannersOnly(kFax);
    // Under mask 0x2 only the two scanners are offered, and the visitor rejects both.
    EXPECT_FALSE(SUSBDiscovery(SWhatDiscover(0x2)).findDevice(scannersOnly));
    EXPECT_EQ(2u, scannersOnly.seen.size());
}

TEST_F(USBDiscoveryUmockdev, FindDeviceCompletesADescription) {
    // Nothing known: the first wanted device of the search.
    SUSBDeviceInfo any;
    any.portType = SUSBDeviceInfo::PipesAndEPZ;
    ASSERT_TRUE(SUSBDiscovery(SWhatDiscover(0x2)).findDevice(any));
    // With no identifying fields, findDevice returns the same device that getDevices lists first
    // under the same mask.
    EXPECT_EQ(devices(0x2).front().getProductId(), any.getProductId());

    // By serial number, as the scanner backend looks a device up again.
    SUSBDeviceInfo wanted;
    wanted.setVendorId(0x1A2B);
    wanted.serialNumber = "S1";
    wanted.portType = SUSBDeviceInfo::PipesAndEPZ;
    // Matched on vendor and serial number; the product, model, device ID and extended ID are then
    // filled in from the found device.
    ASSERT_TRUE(SUSBDiscovery(SWhatDiscover(0x3)).findDevice(wanted));
    EXPECT_EQ(kScanner, wanted.getProductId());
    EXPECT_STREQ("Scan 1", wanted.getModelName().c_str());
    EXPECT_STREQ("S1", wanted.serialNumber.c_str());
    EXPECT_STREQ("Velmora", wanted.vendorName.c_str());
    EXPECT_STREQ("MFG:Velmora;MDL:VM-1;CMD:PCL,EXT;MODE:PRN,SCN;", wanted.deviceId.c_str());
    EXPECT_STREQ("XID", wanted.extendedDeviceId.c_str());
    EXPECT_TRUE(wanted.usbDeviceInfo.valid());
    EXPECT_EQ(kScanner, wanted.usbDeviceInfo.deviceDescriptor().productId);
    EXPECT_EQ(SUSBDeviceInfo::PipesAndEPZ, wanted.portType);

    // A device of an unwanted kind, or none that matches: the description stays as it was.
    SUSBDeviceInfo printer;
    printer.serialNumber = "S4";
    printer.vendorName = "Velmora";
    printer.deviceId = "kept";
    // The S4 device is a plain printer, which mask 0x2 excludes, so nothing is found and product
    // ID 0 remains.
    EXPECT_FALSE(SUSBDiscovery(SWhatDiscover(0x2)).findDevice(printer));
    EXPECT_EQ(0, printer.getProductId());
    EXPECT_STREQ("S4", printer.serialNumber.c_str());
    EXPECT_STREQ("kept", printer.deviceId.c_str());
    EXPECT_FALSE(printer.usbDeviceInfo.valid());

    SUSBDeviceInfo absent;
    // No emulated device has this product ID.
    absent.setProductId(0x0999);
    EXPECT_FALSE(SUSBDiscovery(SWhatDiscover(0x1)).findDevice(absent));
    EXPECT_EQ(0x0999, absent.getProductId());
}

}  // namespace

int main(int argc, char** argv) {
    // umockdev's emulation works through a preloaded library, so this call comes before gtest
    // parses the arguments or runs any test.
    vftest::UmockdevRestartUnderPreload(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
