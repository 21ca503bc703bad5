// The framework start-up behind init and exit: the four facilities counted, started once, undone
// when one fails, stopped by the last release; and the backend layer's argument checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netsnmp_restart_leak.h"
#include "ScratchDir.h"
#include "vf/CrALSDK/SCrAL.h"
#include "vf/NetSDK/SSocketSystem.h"
#include "vf/SNMPSDK2/SSNMP.h"
#include "vf/USBSDK/SUSB.h"
#include "vf/sane/Driver.h"
#include "vf/sane/SInit.h"
#include "vf/sane/backend.h"

using namespace SANEBackendVMFP;
using namespace VelmoraFramework;

namespace {

// Order of the counters: SInit, CrAL, socket system, SNMP, USB. kDown and kUp are compared against
// this order.
std::vector<uint32_t> Counters() {
    return {*SInit::DoGetCounter(), *CrALSDK::SCrAL::DoGetCounter(), *NetSDK::SSocketSystem::DoGetCounter(),
            *SNMPSDK2::SSNMP::DoGetCounter(), *USBSDK::SUSB::DoGetCounter()};
}

const std::vector<uint32_t> kDown = {0, 0, 0, 0, 0};
const std::vector<uint32_t> kUp = {1, 1, 1, 1, 1};

class SaneStartup : public ::testing::Test {
protected:
    // Every test starts with all counters at 0, so a test that leaks a reference makes the next
    // one fail here.
    void SetUp() override {
        // No configuration and no network scanning: the listing sees USB only.
        ASSERT_TRUE(config.ok());
        // Points SANE_CONFIG_DIR at the empty scratch directory.
        setenv("SANE_CONFIG_DIR", config.path().c_str(), 1);
        ASSERT_EQ(kDown, Counters());
    }
    void TearDown() override {
        // Exit first closes what the backend holds. The loop then drops SInit references that exit
        // leaves behind, such as the second one taken by a double init.
        backend_exit();
        while (*SInit::DoGetCounter() != 0) SInitInitializer::Deinitialize();
        unsetenv("SANE_CONFIG_DIR");
    }
    sanetest::ScratchDir config;
};

// A facility of the test that records its starts and releases.
std::vector<std::string> g_events;
// When set, StartSecond reports failure. It lets a test watch the undo path.
bool g_failSecond = false;
// The comma operator records the event, then yields the start result.
bool StartFirst() { return g_events.push_back("start 1"), true; }
bool StartSecond() { return g_events.push_back("start 2"), !g_failSecond; }
bool StartThird() { return g_events.push_back("start 3"), true; }
void ReleaseFirst() { g_events.push_back("release 1"); }
void ReleaseSecond() { g_events.push_back("release 2"); }
void ReleaseThird() { g_events.push_back("release 3"); }

// Three facilities. StartFacilities and ReleaseFacilities walk this table in order, and
// UseFacilities puts it behind backend_init.
const Inner::SInitFacility kTestFacilities[] = {
    {&StartFirst, &ReleaseFirst, 4, "first failed"},
    {&StartSecond, &ReleaseSecond, 0, "second failed"},
    {&StartThird, &ReleaseThird, 0, "third failed"},
};

// A scanner of the test that opens with a flatbed and records its closing, with the USB access
// counter at that moment.
std::vector<std::string> g_closed;
std::vector<uint32_t> g_usbCounterAtClose;

// ScannerAccess that opens without a device, reporting flatbed capabilities. Its close is recorded
// once per scanner by name, together with the USB counter at that moment.
class RecordingScanner : public ScannerAccess {
public:
    explicit RecordingScanner(const char* name) : m_name(name) {}
    SANE_Status open(VSIPSDK::VSIPCapabilities& caps) override {
        caps.sourceTypes = 2;
        caps.imageCompositions = 0x0F;
        caps.flatbedColorResolutions = VSIPSDK::VSIPCapsResolution::_300x300;
        caps.flatbedGrayResolutions = VSIPSDK::VSIPCapsResolution::_300x300;
        caps.maxWidthFlatbed = VSIPSDK::VSIPFIX(8, 50);
        caps.maxLengthFlatbed = VSIPSDK::VSIPFIX(11, 70);
        return SANE_STATUS_GOOD;
    }
    void close() override {
        // A second close is a no-op, so a handle closed both by backend_close and by exit is
        // recorded once.
        if (m_closed) return;
        m_closed = true;
        g_closed.push_back(m_name);
        // A value of 1 here shows that USB access was still started when the handle closed.
        g_usbCounterAtClose.push_back(*USBSDK::SUSB::DoGetCounter());
    }
    VFString model() const override { return "Test"; }
    SANE_Status status_description(char* buffer) const override { return CopyStatusText("", buffer); }

private:
    std::string m_name;
    bool m_closed = false;
};

// The factory handed to backend_set_scanner_factory; it gives each opened name its own
// RecordingScanner.
std::unique_ptr<ScannerAccess> MakeRecordingScanner(const char* name) {
    return std::unique_ptr<ScannerAccess>(new RecordingScanner(name));
}

}  // namespace

TEST_F(SaneStartup, InitStartsEveryFacilityOnceAndExitStopsThem) {
    SANE_Int version = 0;
    ASSERT_EQ(SANE_STATUS_GOOD, backend_init(&version, nullptr));
    // Version expected from init: 0x1000001. Init starts the five facilities once each, exit stops
    // them all, a later init starts them again, and an exit without an init changes nothing.
    EXPECT_EQ(0x1000001, version);
    EXPECT_EQ(kUp, Counters());
    backend_exit();
    EXPECT_EQ(kDown, Counters());

    // Started again by a later init.
    ASSERT_EQ(SANE_STATUS_GOOD, backend_init(nullptr, nullptr));
    EXPECT_EQ(kUp, Counters());
    backend_exit();
    EXPECT_EQ(kDown, Counters());

    backend_exit();  // without init: nothing
    EXPECT_EQ(kDown, Counters());
}

TEST_F(SaneStartup, ASecondInitTakesASecondReferenceOnTheFrameworkOnly) {
    ASSERT_EQ(SANE_STATUS_GOOD, backend_init(nullptr, nullptr));
    ASSERT_EQ(SANE_STATUS_GOOD, backend_init(nullptr, nullptr));
    // Only the SInit count rises to 2. A single exit leaves everything at 1, and TearDown drops
    // the rest.
    EXPECT_EQ((std::vector<uint32_t>{2, 1, 1, 1, 1}), Counters());
    backend_exit();  // one reference: the framework stays up
    EXPECT_EQ(kUp, Counters());
}

TEST_F(SaneStartup, TheFrameworkStaysUpWhileAnotherUserHoldsAFacility) {
    // Another user of SNMP: the facility is started and its counter raised by hand for that user's
    // reference. Init adds one reference (2) and exit removes only its own (1). The test releases
    // the outside reference at the end.
    ASSERT_TRUE(SNMPSDK2::SSNMP::DoInitialize());
    ++*SNMPSDK2::SSNMP::DoGetCounter();
    ASSERT_EQ(SANE_STATUS_GOOD, backend_init(nullptr, nullptr));
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 1, 2, 1}), Counters());
    backend_exit();
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 1, 0}), Counters());
    SCountedInitializer<SNMPSDK2::SSNMP>::Deinitialize();
}

// When the second start fails, only the first facility is released and the third is never started.
// After a full start, release runs from third to first.
TEST(SaneStartupFacilities, AFailureUndoesTheEarlierFacilitiesInReverseOrder) {
    g_events.clear();
    g_failSecond = true;
    EXPECT_FALSE(Inner::StartFacilities(kTestFacilities, 3));
    EXPECT_EQ((std::vector<std::string>{"start 1", "start 2", "release 1"}), g_events);

    g_events.clear();
    g_failSecond = false;
    EXPECT_TRUE(Inner::StartFacilities(kTestFacilities, 3));
    Inner::ReleaseFacilities(kTestFacilities, 3);
    EXPECT_EQ((std::vector<std::string>{"start 1", "start 2", "start 3", "release 3", "release 2", "release 1"}),
              g_events);
}

TEST_F(SaneStartup, AFacilityFailingToStartFailsInitUndoesTheOthersAndALaterInitTriesAgain) {
    g_events.clear();
    g_failSecond = true;
    // backend_init now starts the test table, so StartSecond's failure fails init with
    // SANE_STATUS_INVAL and leaves the SInit counter at 0.
    Inner::UseFacilities(kTestFacilities, 3);
    EXPECT_EQ(SANE_STATUS_INVAL, backend_init(nullptr, nullptr));
    EXPECT_EQ(0u, *SInit::DoGetCounter());
    EXPECT_EQ((std::vector<std::string>{"start 1", "start 2", "release 1"}), g_events);
    backend_exit();  // holds no reference: releases nothing
    // Still the three events from the failed init: exit released nothing.
    EXPECT_EQ(3u, g_events.size());

    g_events.clear();
    g_failSecond = false;
    EXPECT_EQ(SANE_STATUS_GOOD, backend_init(nullptr, nullptr));
    EXPECT_EQ(1u, *SInit::DoGetCounter());
    backend_exit();
    // The table is unset again after exit, before the events are compared.
    Inner::UseFacilities(nullptr, 0);
    EXPECT_EQ((std::vector<std::string>{"start 1", "start 2", "start 3", "release 3", "release 2", "release 1"}),
              g_events);
}

TEST_F(SaneStartup, ExitClosesTheHandlesLeftOpenBeforeUsbAccessStops) {
    g_closed.clear();
    g_usbCounterAtClose.clear();
    // The previous factory is kept so it can be restored after exit.
    const ScannerFactory before = backend_set_scanner_factory(&MakeRecordingScanner);
    ASSERT_EQ(SANE_STATUS_GOOD, backend_init(nullptr, nullptr));
    SANE_Handle first = nullptr, second = nullptr, third = nullptr;
    // Three handles of different forms: USB without serial, network, and USB with serial.
    ASSERT_EQ(SANE_STATUS_GOOD, backend_open("usb;0a1b;0c2d", &first));
    ASSERT_EQ(SANE_STATUS_GOOD, backend_open("net;10.0.0.7", &second));
    ASSERT_EQ(SANE_STATUS_GOOD, backend_open("usb;0a1b;0c2e;S", &third));
    EXPECT_EQ(3u, backend_open_handle_count());
    backend_close(second);
    EXPECT_EQ(std::vector<std::string>{"net;10.0.0.7"}, g_closed);
    backend_exit();
    backend_set_scanner_factory(before);
    EXPECT_EQ(0u, backend_open_handle_count());
    // Exit closes the remaining two handles in the order they were opened, after the one closed
    // explicitly.
    EXPECT_EQ((std::vector<std::string>{"net;10.0.0.7", "usb;0a1b;0c2d", "usb;0a1b;0c2e;S"}), g_closed);
    // Each handle closed while the USB counter was still 1, so before USB access stopped.
    EXPECT_EQ((std::vector<uint32_t>{1, 1, 1}), g_usbCounterAtClose);
    EXPECT_EQ(kDown, Counters());
}

TEST_F(SaneStartup, OpenNeedsANameThatParsesOrADeviceToStandForTheEmptyName) {
    ASSERT_EQ(SANE_STATUS_GOOD, backend_init(nullptr, nullptr));
    // Seeded with a non-null value to prove that no failed open writes the handle.
    SANE_Handle handle = reinterpret_cast<SANE_Handle>(0x1);
    // No configuration names a supported model here, so there is no first device to open.
    EXPECT_EQ(SANE_STATUS_INVAL, backend_open("", &handle));
    EXPECT_EQ(SANE_STATUS_INVAL, backend_open(nullptr, &handle));
    EXPECT_EQ(SANE_STATUS_INVAL, backend_open("scanner", &handle));
    // An empty name, a null name, a name that does not parse, an incomplete network address and a
    // null handle pointer all give SANE_STATUS_INVAL, and no handle is counted.
    EXPECT_EQ(SANE_STATUS_INVAL, backend_open("net;fe80", &handle));
    EXPECT_EQ(SANE_STATUS_INVAL, backend_open("usb;0001;0002", nullptr));
    EXPECT_EQ(reinterpret_cast<SANE_Handle>(0x1), handle);
    EXPECT_EQ(0u, backend_open_handle_count());
}

TEST_F(SaneStartup, ListingWithoutDevicesIsTheNullPointerAlone) {
    ASSERT_EQ(SANE_STATUS_GOOD, backend_init(nullptr, nullptr));
    const SANE_Device** first = nullptr;
    // With no devices the list is still a non-null array, holding only its null terminator,
    // whether or not the listing is local only.
    ASSERT_EQ(SANE_STATUS_GOOD, backend_get_devices(&first, SANE_FALSE));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(nullptr, first[0]);
    const SANE_Device** second = nullptr;
    ASSERT_EQ(SANE_STATUS_GOOD, backend_get_devices(&second, SANE_TRUE));
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(nullptr, second[0]);
}

TEST_F(SaneStartup, ArgumentChecksOfTheBackendLayer) {
    // Null handles, checked without init. get_select_fd is unsupported and leaves the 42
    // untouched, and only blocking I/O is accepted. get_parameters and read need their pointers: a
    // null buffer or null length gives SANE_STATUS_INVAL.
    SANE_Int fd = 42;
    EXPECT_EQ(SANE_STATUS_UNSUPPORTED, backend_get_select_fd(nullptr, &fd));
    EXPECT_EQ(42, fd);
    EXPECT_EQ(SANE_STATUS_GOOD, backend_set_io_mode(nullptr, SANE_FALSE));
    EXPECT_EQ(SANE_STATUS_UNSUPPORTED, backend_set_io_mode(nullptr, SANE_TRUE));
    EXPECT_EQ(SANE_STATUS_INVAL, backend_get_parameters(nullptr, nullptr));
    SANE_Byte buffer[4];
    SANE_Int length = 0;
    EXPECT_EQ(SANE_STATUS_INVAL, backend_read(nullptr, nullptr, 4, &length));
    EXPECT_EQ(SANE_STATUS_INVAL, backend_read(nullptr, buffer, 4, nullptr));
}
