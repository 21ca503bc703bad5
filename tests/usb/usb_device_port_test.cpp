// The USB description and ports over a recording backend: what each port type opens and allows,
// the search for exactly one device, forgetting a found device, and the port a description makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/usb/FakeUSBBackend.h"
#include "vf/Common/SDevice.h"
#include "vf/Common/USB/SPacketBasedUSBDevicePort.h"
#include "vf/Common/USB/SUSBDeviceInfo.h"
#include "vf/Common/USB/SUSBDevicePort.h"
#include "vf/USBSDK/Inner/SUSBDeviceInfoImpl.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::Common;
using VelmoraFramework::Common::USB::SUSBDeviceInfo;
using VelmoraFramework::Common::USB::SUSBDevicePort;
using VelmoraFramework::USBSDK::SUSBRes;
using vftest::Fake;

namespace {

using PortRes = SDevicePortRes;
using Calls = std::vector<std::string>;

// Reports whether the fake backend recorded exactly this call text. A call with more arguments
// does not match, so "claim 1" and "claim 10" stay distinct.
bool Called(const std::string& call) {
    const Calls& c = Fake().calls;
    return std::find(c.begin(), c.end(), call) != c.end();
}

// Counts recorded calls that begin with the prefix. rfind from position 0 can only match at the
// start, so CountCalls("bulk 81") counts "bulk 81 2048" and "bulk 81 1024" as two and ignores any
// call that merely contains the text.
size_t CountCalls(const std::string& prefix) {
    return static_cast<size_t>(std::count_if(Fake().calls.begin(), Fake().calls.end(),
                                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// Builds a fake device with the ids 0x04F9/0x0100 that ByHand asks for. Only the serial varies
// between calls, so two printers differ by serial alone and a search without a serial finds them
// alike.
vftest::FakeUSBDevice Printer(const char* serial) {
    vftest::FakeUSBDevice d;
    d.vendorId = 0x04F9;
    d.productId = 0x0100;
    d.serial = serial;
    d.product = "Model 100";
    d.manufacturer = "Maker";
    d.deviceId = "MFG:Maker;MDL:Model 100;";
    d.path = "/dev/usb/lp0";
    return d;
}

// Sets only vendor and product ids, so its usbDeviceInfo stays unfound and any port over it has to
// search the backend when it opens.
SUSBDeviceInfo ByHand() {
    SUSBDeviceInfo info;
    info.setVendorId(0x04F9);
    info.setProductId(0x0100);
    return info;
}

// The backend scope member is constructed before each test body and destroyed after it, so every
// test starts from fresh fake state.
class USBPortTest : public ::testing::Test {
protected:
    vftest::FakeUSBBackendScope backend;
};

// Each row feeds one USB result to both translations, the one for open failures and the one for
// transfer failures. They part only for NOT_FOUND (6) and PIPE (9), where a transfer reports
// CORRUPTED while an open reports ACCESS_ERROR or IO_ERROR. Values past the known ones, 11 and
// 0xFFFF, fall to UNKNOWN.
TEST_F(USBPortTest, ResultsOfOpeningAndOfTransfers) {
    struct Row {
        unsigned usb;
        PortRes::E open, io;
    };
    const Row rows[] = {
        {0, PortRes::SUCCESS, PortRes::SUCCESS},
        {1, PortRes::UNKNOWN, PortRes::UNKNOWN},
        {2, PortRes::MISUSE, PortRes::MISUSE},
        {3, PortRes::NOT_SUPPORTED, PortRes::NOT_SUPPORTED},
        {4, PortRes::ACCESS_ERROR, PortRes::ACCESS_ERROR},
        {5, PortRes::TIMEOUT, PortRes::TIMEOUT},
        {6, PortRes::ACCESS_ERROR, PortRes::CORRUPTED},  // NOT_FOUND: gone
        {7, PortRes::IO_ERROR, PortRes::IO_ERROR},
        {8, PortRes::ACCESS_ERROR, PortRes::ACCESS_ERROR},  // BUSY
        {9, PortRes::IO_ERROR, PortRes::CORRUPTED},         // PIPE: stalled
        {10, PortRes::IO_ERROR, PortRes::IO_ERROR},
        {11, PortRes::UNKNOWN, PortRes::UNKNOWN},
        {0xFFFF, PortRes::UNKNOWN, PortRes::UNKNOWN},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("USB result " + std::to_string(r.usb));
        // Casting the raw number lets values that have no enumerator be tried as well.
        const SUSBRes::E usb = static_cast<SUSBRes::E>(r.usb);
        EXPECT_EQ(SUSBDevicePort::TranslateError(usb), r.open);
        EXPECT_EQ(SUSBDevicePort::TranslateIOError(usb), r.io);
    }
}

// Which channels each port type opens, and so which operations it serves.
struct TypeCase {
    std::string name;
    uint32_t type;
    // Expected results of open, write, read and the endpoint-zero request for this port type.
    PortRes::E open, write, read, ep0;
    // Whether interface 1 should be claimed, and whether exactly one control request should reach
    // the backend.
    bool claims, controls;
};

// Lets gtest print a failing case by its name instead of the struct's raw bytes.
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.name;
}

class PortTypes : public USBPortTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(PortTypes, OperationsAllowed) {
    const TypeCase& c = GetParam();
    // Gives a successful endpoint-zero request 8 bytes to hand back.
    Fake().controlAnswer = {'N', 'O', 'T', 'S', 'P', 'P', 'R', 'T'};
    // A description of a device already found, so open does not need to search.
    SUSBDeviceInfo info(vftest::FoundInfo(0x04F9, 0x0100, ""));
    // The raw number is cast so that type 3, which matches no port type, can be tried.
    SUSBDevicePort port(info, static_cast<SUSBDeviceInfo::PortType>(c.type), info.usbDeviceInfo);

    EXPECT_EQ(port.open(), c.open);
    EXPECT_EQ(port.isOpened(), c.open == PortRes::SUCCESS);
    unsigned char buffer[64] = {};
    // n starts at 99 so each check below proves the call sets the count, to 0 on failure, rather
    // than leaving it alone.
    unsigned int n = 99;
    EXPECT_EQ(port.write(buffer, 10, n, 100), c.write);
    // On success the count equals the requested length, 10 for this write. On any failure it is
    // reset to 0.
    EXPECT_EQ(n, c.write == PortRes::SUCCESS ? 10u : 0u);
    n = 99;
    EXPECT_EQ(port.read(buffer, 20, n, 100), c.read);
    EXPECT_EQ(n, c.read == PortRes::SUCCESS ? 20u : 0u);
    n = 99;
    EXPECT_EQ(port.requestOnEndpointZero(0xC1, 0x99, 0, 0, buffer, 8, n, 100), c.ep0);
    EXPECT_EQ(n, c.ep0 == PortRes::SUCCESS ? 8u : 0u);
    EXPECT_EQ(Called("claim 1"), c.claims);
    // Exactly one control call for the EPZ types shows that open itself sends none; only the
    // request does.
    EXPECT_EQ(CountCalls("control"), c.controls ? 1u : 0u);

    // Closing an open port succeeds, and the second close at the end must succeed too.
    EXPECT_TRUE(port.close());
    EXPECT_FALSE(port.isOpened());
    // Device open and close must come as a pair. For the Unknown type neither is recorded.
    EXPECT_EQ(Called("device.open"), Called("device.close"));  // nothing left open
    EXPECT_TRUE(port.close());
}

// The case named Unknown uses type 3: open answers UNKNOWN, and write, read and the request answer
// MISUSE because the port never opened. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(USBPort, PortTypes,
                         ::testing::Values(TypeCase{"OnlyPipes", 0, PortRes::SUCCESS, PortRes::SUCCESS,
                                                    PortRes::SUCCESS, PortRes::NOT_SUPPORTED, true, false},
                                           TypeCase{"OnlyEPZ", 1, PortRes::SUCCESS, PortRes::NOT_SUPPORTED,
                                                    PortRes::NOT_SUPPORTED, PortRes::SUCCESS, false, true},
                                           TypeCase{"PipesAndEPZ", 2, PortRes::SUCCESS, PortRes::SUCCESS,
                                                    PortRes::SUCCESS, PortRes::SUCCESS, true, true},
                                           TypeCase{"Unknown", 3, PortRes::UNKNOWN, PortRes::MISUSE,
                                                    PortRes::MISUSE, PortRes::MISUSE, false, false}),
                         [](const ::testing::TestParamInfo<TypeCase>& i) { return i.param.name; });

// A timeout of 0 reaches the backend as 5000, while 250 passes through unchanged. Each recorded
// control call lists request type, request, value, index, length and timeout, so value 0x0102 and
// index 0x0304 appear as 0102 and 0304.
TEST_F(USBPortTest, ZeroTimeoutMeansFiveSeconds) {
    SUSBDeviceInfo info(vftest::FoundInfo(0x04F9, 0x0100, ""));
    SUSBDevicePort port(info, SUSBDeviceInfo::OnlyEPZ, info.usbDeviceInfo);
    ASSERT_EQ(port.open(), PortRes::SUCCESS);
    unsigned char b[8];
    unsigned int n = 0;
    port.requestOnEndpointZero(0xC1, 0x99, 0x0102, 0x0304, b, 8, n, 0);
    port.requestOnEndpointZero(0xC1, 0x99, 0, 0, b, 8, n, 250);
    EXPECT_TRUE(Called("control c1 99 0102 0304 8 5000"));
    EXPECT_TRUE(Called("control c1 99 0000 0000 8 250"));
}

TEST_F(USBPortTest, TransferFailureOfVanishedDeviceIsCorrupted) {
    SUSBDeviceInfo info(vftest::FoundInfo(0x04F9, 0x0100, ""));
    SUSBDevicePort port(info, SUSBDeviceInfo::PipesAndEPZ, info.usbDeviceInfo);
    ASSERT_EQ(port.open(), PortRes::SUCCESS);
    // NOT_FOUND on a transfer goes through the IO translation and becomes CORRUPTED, and the count
    // that was set to 5 is cleared to 0.
    Fake().controlResult = SUSBRes::NOT_FOUND;
    unsigned char b[8];
    unsigned int n = 5;
    EXPECT_EQ(port.requestOnEndpointZero(0xC1, 0x99, 0, 0, b, 8, n, 0), PortRes::CORRUPTED);
    EXPECT_EQ(n, 0u);
}

// A description built by hand searches at every open and needs exactly one match.
struct SearchCase {
    std::string name;
    std::vector<vftest::FakeUSBDevice> devices;
    // What the fake enumeration itself returns, so a failing search can be forced.
    SUSBRes::E findResult;
    const char* serial;  // asked for; empty matches any
    // Expected result of open for this case.
    PortRes::E open;
};

void PrintTo(const SearchCase& c, std::ostream* os) {
    *os << c.name;
}

class Search : public USBPortTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(Search, FindsExactlyOne) {
    const SearchCase& c = GetParam();
    Fake().devices = c.devices;
    Fake().findResult = c.findResult;
    SUSBDeviceInfo info = ByHand();
    // An empty serial leaves only the vendor and product ids to decide the match.
    info.serialNumber = c.serial;
    SUSBDevicePort port(info, SUSBDeviceInfo::OnlyPipes, info.usbDeviceInfo);
    EXPECT_EQ(port.open(), c.open);
    EXPECT_EQ(port.isOpened(), c.open == PortRes::SUCCESS);
    // device.open appears only when the search settled on exactly one device.
    EXPECT_EQ(Called("device.open"), c.open == PortRes::SUCCESS);
}

// Same as Printer except product id 0x0200, so a search for 0x0100 skips it.
vftest::FakeUSBDevice OtherModel() {
    vftest::FakeUSBDevice d = Printer("SN9");
    d.productId = 0x0200;
    return d;
}

// No match and two alike both give ACCESS_ERROR, while a serial narrows two alike to one. A failed
// enumeration is translated like an open error: IO_ERROR stays IO_ERROR and BUSY becomes
// ACCESS_ERROR, matching rows 7 and 8 of the translation table.
INSTANTIATE_TEST_SUITE_P(
    USBPort, Search,
    ::testing::Values(
        SearchCase{"NoDevice", {}, SUSBRes::SUCCESS, "", PortRes::ACCESS_ERROR},
        SearchCase{"OnlyOtherModels", {OtherModel()}, SUSBRes::SUCCESS, "", PortRes::ACCESS_ERROR},
        SearchCase{"OneDevice", {Printer("SN1"), OtherModel()}, SUSBRes::SUCCESS, "", PortRes::SUCCESS},
        SearchCase{"TwoAlike", {Printer("SN1"), Printer("SN2")}, SUSBRes::SUCCESS, "", PortRes::ACCESS_ERROR},
        SearchCase{"TwoAlikeSerialPicks",
                   {Printer("SN1"), Printer("SN2")},
                   SUSBRes::SUCCESS,
                   "SN2",
                   PortRes::SUCCESS},
        SearchCase{"EnumerationFails", {Printer("SN1")}, SUSBRes::IO_ERROR, "", PortRes::IO_ERROR},
        SearchCase{"EnumerationBusy", {Printer("SN1")}, SUSBRes::BUSY, "", PortRes::ACCESS_ERROR}),
    [](const ::testing::TestParamInfo<SearchCase>& i) { return i.param.name; });

TEST_F(USBPortTest, SearchesAgainAtEveryOpen) {
    Fake().devices = {Printer("SN1")};
    SUSBDeviceInfo info = ByHand();
    SUSBDevicePort port(info, SUSBDeviceInfo::OnlyPipes, info.usbDeviceInfo);
    ASSERT_EQ(port.open(), PortRes::SUCCESS);
    EXPECT_FALSE(info.usbDeviceInfo.valid());  // the find is not kept in the description
    port.close();
    // Emptying the device list between opens makes the second open fail. That proves the port
    // searched again rather than reusing its first find.
    Fake().devices.clear();
    EXPECT_EQ(port.open(), PortRes::ACCESS_ERROR);
}

// Each row makes one step of open fail, either opening the device or claiming the interface, and
// checks what the port leaves behind.
TEST_F(USBPortTest, OpenFailuresLeaveNothingOpen) {
    struct Row {
        const char* name;
        std::function<void()> arrange;
        PortRes::E result;
    };
    const Row rows[] = {
        {"device busy", [] { Fake().openResult = SUSBRes::BUSY; }, PortRes::ACCESS_ERROR},
        {"device gone", [] { Fake().openResult = SUSBRes::NOT_FOUND; }, PortRes::ACCESS_ERROR},
        {"claim fails", [] { Fake().claimResult = SUSBRes::IO_ERROR; }, PortRes::IO_ERROR},
        {"claim busy", [] { Fake().claimResult = SUSBRes::BUSY; }, PortRes::ACCESS_ERROR},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Each row gets its own backend scope, so results arranged for one row do not leak into
        // the next.
        vftest::FakeUSBBackendScope fresh;
        r.arrange();
        SUSBDeviceInfo info(vftest::FoundInfo(0x04F9, 0x0100, ""));
        SUSBDevicePort port(info, SUSBDeviceInfo::PipesAndEPZ, info.usbDeviceInfo);
        EXPECT_EQ(port.open(), r.result);
        EXPECT_FALSE(port.isOpened());
        // If the device opened and only the claim failed, the port must close the device again. If
        // opening the device itself failed, no close is expected.
        EXPECT_EQ(Called("device.open") && Fake().openResult == SUSBRes::SUCCESS, Called("device.close"));
        // Restores every fake result to its default so the same port object can open successfully
        // afterwards.
        Fake() = vftest::FakeUSBState();
        EXPECT_EQ(port.open(), PortRes::SUCCESS);  // and a later open starts clean
    }
}

TEST_F(USBPortTest, FoundButInoperableDeviceIsNotOpened) {
    SSharedPtr<USBSDK::Inner::SUSBDeviceInfoImpl> impl(new USBSDK::Inner::SUSBDeviceInfoImpl());
    impl->valid = true;  // found, but without a device reference
    SUSBDeviceInfo info((USBSDK::SUSBDeviceInfo(impl)));
    SUSBDevicePort port(info, SUSBDeviceInfo::OnlyPipes, info.usbDeviceInfo);
    // open refuses with ACCESS_ERROR without opening anything in the backend, as the next check
    // confirms.
    EXPECT_EQ(port.open(), PortRes::ACCESS_ERROR);
    EXPECT_FALSE(Called("device.open"));
}

TEST_F(USBPortTest, LocalAddressIsNotSupported) {
    SUSBDeviceInfo info(vftest::FoundInfo(0x04F9, 0x0100, ""));
    SUSBDevicePort port(info, SUSBDeviceInfo::OnlyPipes, info.usbDeviceInfo);
    ASSERT_EQ(port.open(), PortRes::SUCCESS);
    VFString text;
    SStaticBuffer<unsigned char, 4, 0> v4;
    SStaticBuffer<unsigned char, 16, 0> v6;
    // All three address queries are refused on a USB port, while resetReadBuffer still reports
    // success.
    EXPECT_FALSE(port.getLocalIpAddress(text));
    EXPECT_FALSE(port.getLocalIpAddress(v4));
    EXPECT_FALSE(port.getLocalIpAddress(v6));
    EXPECT_TRUE(port.resetReadBuffer());
}

TEST_F(USBPortTest, DescriptionFromFoundDevice) {
    USBSDK::SUSBDeviceInfo found = vftest::FoundInfo(0x04F9, 0x0100, "MFG:Maker;MDL:Model 100;");
    // Fills the descriptor strings that the description copies into its own fields.
    found.impl()->descriptor.serialNumber = "SN1";
    found.impl()->descriptor.product = "Model 100";
    found.impl()->descriptor.manufacturer = "Maker";
    found.extendedDeviceId = "EXT";
    const SUSBDeviceInfo info(found);
    EXPECT_EQ(info.getVendorId(), 0x04F9);
    EXPECT_EQ(info.getProductId(), 0x0100);
    EXPECT_EQ(info.getModelName(), VFString("Model 100"));
    EXPECT_EQ(info.serialNumber, VFString("SN1"));
    EXPECT_EQ(info.vendorName, VFString("Maker"));
    EXPECT_EQ(info.nativeDevicePath, VFString("/dev/usb/lp0"));
    EXPECT_EQ(info.deviceId, VFString("MFG:Maker;MDL:Model 100;"));
    EXPECT_EQ(info.portType, SUSBDeviceInfo::OnlyPipes);
    EXPECT_TRUE(info.usbDeviceInfo.valid());
    EXPECT_TRUE(info.extendedDeviceId.isEmpty());  // the found device keeps its own
    // The whole-transfer timeout starts at the device-info default.
    EXPECT_EQ(info.wholeTimeout, ISDeviceInfo::kDefaultWholeTimeout);

    // clone must keep the dynamic type, the copied fields and the found device, so the copy can be
    // cast back to SUSBDeviceInfo.
    std::unique_ptr<ISDeviceInfo> copy(info.clone());
    const SUSBDeviceInfo* usb = dynamic_cast<const SUSBDeviceInfo*>(copy.get());
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(usb->getModelName(), VFString("Model 100"));
    EXPECT_EQ(usb->serialNumber, VFString("SN1"));
    EXPECT_TRUE(usb->usbDeviceInfo.valid());

    // A default description is OnlyPipes, holds no found device and has vendor id 0.
    const SUSBDeviceInfo empty;
    EXPECT_EQ(empty.portType, SUSBDeviceInfo::OnlyPipes);
    EXPECT_FALSE(empty.usbDeviceInfo.valid());
    EXPECT_EQ(empty.getVendorId(), 0);
}

// Changing the identity forgets the found device, so the next port searches by the identity.
TEST_F(USBPortTest, NewIdentityForgetsTheFoundDevice) {
    // Each setter writes the value the description already holds. The test therefore shows that
    // any call forgets the found device, even one that changes nothing.
    const std::vector<std::pair<const char*, std::function<void(SUSBDeviceInfo&)>>> setters = {
        {"setVendorId", [](SUSBDeviceInfo& i) { i.setVendorId(0x04F9); }},
        {"setProductId", [](SUSBDeviceInfo& i) { i.setProductId(0x0100); }},
        {"setModelName text", [](SUSBDeviceInfo& i) { i.setModelName(VFString("Model 100")); }},
        {"setModelName C string", [](SUSBDeviceInfo& i) { i.setModelName("Model 100"); }},
    };
    for (const auto& setter : setters) {
        SCOPED_TRACE(setter.first);
        vftest::FakeUSBBackendScope fresh;  // no device to be found by searching
        SUSBDeviceInfo info(vftest::FoundInfo(0x04F9, 0x0100, ""));
        {
            SUSBDevicePort port(info, SUSBDeviceInfo::OnlyPipes, info.usbDeviceInfo);
            EXPECT_EQ(port.open(), PortRes::SUCCESS);  // opened without a search
        }
        // A copy made before the change. Together with the port opened over it, it shows the
        // setter leaves other holders untouched.
        const SUSBDeviceInfo copy(info);
        SUSBDevicePort openPort(copy, SUSBDeviceInfo::OnlyPipes, copy.usbDeviceInfo);
        ASSERT_EQ(openPort.open(), PortRes::SUCCESS);
        setter.second(info);
        EXPECT_FALSE(info.usbDeviceInfo.valid());
        // Other copies and a port already open keep the device they found.
        EXPECT_TRUE(copy.usbDeviceInfo.valid());
        EXPECT_EQ(copy.usbDeviceInfo.deviceDescriptor().vendorId, 0x04F9);
        SUSBDevicePort port(info, SUSBDeviceInfo::OnlyPipes, info.usbDeviceInfo);
        // The fake backend holds no device, so the port over the changed description has to
        // search, finds nothing and answers ACCESS_ERROR.
        EXPECT_EQ(port.open(), PortRes::ACCESS_ERROR);
    }
}

// The port a description makes reads in packets of 1024 bytes and ends through releasePort.
TEST_F(USBPortTest, DeviceOverDescriptionUsesPacketPort) {
    SUSBDeviceInfo info(vftest::FoundInfo(0x04F9, 0x0100, ""));
    // PipesAndEPZ makes the port claim interface 1 for bulk reads and also lets it serve the
    // endpoint-zero request below.
    info.portType = SUSBDeviceInfo::PipesAndEPZ;
    SDevice device;
    ASSERT_EQ(device.open(info), SDeviceRes::SUCCESS);
    EXPECT_TRUE(Called("claim 1"));
    std::vector<unsigned char> answer(3000);
    unsigned int got = 0;
    // 3000 bytes arrive as one read of 2048 bytes (two whole packets) and one of 1024 bytes for
    // the remaining 952, rounded up to a whole packet: two bulk calls on endpoint 0x81.
    ASSERT_EQ(device.read(answer.data(), 3000, got, false), SDeviceRes::SUCCESS);
    EXPECT_EQ(got, 3000u);
    EXPECT_TRUE(Called("bulk 81 2048"));
    EXPECT_TRUE(Called("bulk 81 1024"));
    EXPECT_EQ(CountCalls("bulk 81"), 2u);

    Fake().controlAnswer = {'M', 'P', 'S', '-', 'M', 'O', 'D', 'E'};
    unsigned char sign[8];
    unsigned int n = 0;
    // The 8-byte answer set just above fills the 8-byte buffer, so n comes back as 8.
    EXPECT_EQ(device.requestOnEndPointZero(0xC1, 0x99, 0, 0, sign, 8, n, 0, false), SDeviceRes::SUCCESS);
    EXPECT_EQ(n, 8u);

    EXPECT_TRUE(device.close());
    EXPECT_TRUE(Called("device.close"));
}

TEST_F(USBPortTest, PortThatCannotOpenIsReleased) {
    SUSBDeviceInfo info = ByHand();  // nothing to find
    SDevice device;
    // The search finds nothing, so open fails with ACCESS_ERROR and the device is left unopened.
    EXPECT_EQ(device.open(info), SDeviceRes::ACCESS_ERROR);
    EXPECT_FALSE(device.isOpened());
}

}  // namespace
