// The scanner device, its sessions and the handle's scan path in process, against the simulated
// scanner on a loopback address: names and descriptions, every scan result's SANE status, the
// status text, pages compared with the scanner's picture, faults in the middle of a page (and
// the scan after them), the scanner's answer to the window, reads of any size, and cancel from
// another thread while a read waits on the scanner.
#include "vf/sane/Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "ScanImages.h"
#include "support/scanner/ScannerSimulator.h"
#include "support/scanner/ScannerTcpServer.h"
#include "support/scanner/TestPages.h"
#include "vf/Common/Net/STCPDeviceInfo.h"
#include "vf/Common/USB/SUSBDeviceInfo.h"
#include "vf/sane/Driver.h"
#include "vf/sane/backend.h"

using namespace SANEBackendVMFP;
using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;
using vftest::ScannerSimulator;
using vftest::SimulatedFault;
namespace vsip = vftest::vsip;

namespace {

const uint32_t kLinesPerBlock = 48;

// The framework started as the backend starts it.
class Framework : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(SANE_STATUS_GOOD, backend_init(nullptr, nullptr)); }
    void TearDown() override { backend_exit(); }
};
const ::testing::Environment* const kFramework = ::testing::AddGlobalTestEnvironment(new Framework);

// --- names, descriptions, statuses

TEST(Device, NamesOpenTheirDescriptionsOrNothing) {
    Device other("scsi;x");
    VSIPCapabilities caps;
    EXPECT_EQ(SANE_STATUS_INVAL, other.open(caps));
    EXPECT_EQ(nullptr, other.description()) << "nothing is contacted";

    // Nothing listens on this address: the inquiry fails, the description stays as built.
    Device net("net;127.0.0.1");
    EXPECT_NE(SANE_STATUS_GOOD, net.open(caps));
    const auto* tcp = dynamic_cast<const Common::Net::STCPDeviceInfo*>(net.description());
    ASSERT_NE(nullptr, tcp);
    EXPECT_EQ(9400, tcp->tcpPort);
    EXPECT_STREQ("127.0.0.1", tcp->ipAddress.c_str());
    EXPECT_EQ(2u, tcp->errorRetryCount);
    EXPECT_EQ(5000u, tcp->readCommandTimeout);
    EXPECT_EQ(60000u, tcp->wholeTimeout);

    Device usb("usb;0a1b;0c2d");
    EXPECT_NE(SANE_STATUS_GOOD, usb.open(caps));
    const auto* u = dynamic_cast<const Common::USB::SUSBDeviceInfo*>(usb.description());
    ASSERT_NE(nullptr, u);
    EXPECT_EQ(1u, u->errorRetryCount);
    EXPECT_EQ(Common::USB::SUSBDeviceInfo::OnlyPipes, u->portType);
    EXPECT_EQ(65536u, u->dataPortionSize);
}

TEST(Device, EveryScanResultHasItsSaneStatus) {
    Device device("net;127.0.0.1");
    const SANE_Status expected[] = {
        SANE_STATUS_GOOD,          SANE_STATUS_CANCELLED,     SANE_STATUS_IO_ERROR,      SANE_STATUS_NO_DOCS,
        SANE_STATUS_JAMMED,        SANE_STATUS_COVER_OPEN,    SANE_STATUS_DEVICE_BUSY,   SANE_STATUS_DEVICE_BUSY,
        SANE_STATUS_IO_ERROR,      SANE_STATUS_INVAL,         SANE_STATUS_ACCESS_DENIED, SANE_STATUS_ACCESS_DENIED,
        SANE_STATUS_ACCESS_DENIED, SANE_STATUS_ACCESS_DENIED, SANE_STATUS_ACCESS_DENIED, SANE_STATUS_ACCESS_DENIED,
        SANE_STATUS_ACCESS_DENIED, SANE_STATUS_NO_DOCS,       SANE_STATUS_DEVICE_BUSY,   SANE_STATUS_DEVICE_BUSY,
        SANE_STATUS_IO_ERROR,      SANE_STATUS_DEVICE_BUSY,   SANE_STATUS_IO_ERROR,      SANE_STATUS_IO_ERROR,
        SANE_STATUS_IO_ERROR,      SANE_STATUS_IO_ERROR,      SANE_STATUS_IO_ERROR,
    };
    for (uint32_t r = 0; r < sizeof expected / sizeof expected[0]; ++r)
        EXPECT_EQ(expected[r], device.getSaneStatus(r)) << VSIPRes::toString(r);
    EXPECT_EQ(SANE_STATUS_IO_ERROR, device.getSaneStatus(27));
    EXPECT_EQ(SANE_STATUS_IO_ERROR, device.getSaneStatus(0xFFFFFFF0u));
}

TEST(Device, TheZavoruveTextGoesIntoABufferAsLongAsItsText) {
    Device device("net;127.0.0.1");
    device.getSaneStatus(VSIPRes::ZAVORUVE);
    std::string buffer(300, 'x');
    device.status_description(&buffer[0]);
    EXPECT_STREQ("Job canceled due to Zavoruve detection", buffer.c_str());

    std::string shorter(10, 'x');  // 10 characters declare 10 bytes: 9 and the terminator
    device.status_description(&shorter[0]);
    EXPECT_EQ(std::string("Job cance"), std::string(shorter.c_str()));

    char empty[4] = "";
    device.status_description(empty);
    EXPECT_STREQ("", empty) << "a buffer holding an empty text receives nothing";

    device.getSaneStatus(VSIPRes::DOCUMENT_JAM);
    std::string after(64, 'x');
    device.status_description(&after[0]);
    EXPECT_STREQ("", after.c_str()) << "the next result clears the text";
}

// --- scans against the simulator

class Scan : public ::testing::Test {
protected:
    void SetUp() override {
        vftest::SimulatedCapabilities caps;
        caps.compressionTypes = 0x01;  // raw lines, compared exactly
        scanner.setCapabilities(caps);
        scanner.setPageMaker([](const vftest::SimulatedWindow& w) { return vftest::MakePageFor(w, kLinesPerBlock); },
                             1000);
        ASSERT_TRUE(server.listening());
        const std::string name = "net;" + server.address();
        device = new Device(name.c_str());
        driver.reset(new Driver(name.c_str(), std::unique_ptr<ScannerAccess>(device)));
        ASSERT_EQ(SANE_STATUS_GOOD, driver->open());
        // A stalled scanner fails in a second, not in a minute.
        device->description()->readCommandTimeout = 300;
        device->description()->wholeTimeout = 1500;
        device->description()->errorRetryPause = 10;
        set("doc-source", "Flatbed");
    }
    void TearDown() override {
        if (driver) {
            driver->cancel();
            driver->close();
        }
    }

    int index(const char* name) {
        for (int i = 1; i < driver->optionCount(); ++i) {
            const SANE_Option_Descriptor* d = driver->get_option_descriptor(i);
            if (d != nullptr && d->name != nullptr && std::strcmp(d->name, name) == 0) return i;
        }
        ADD_FAILURE() << "no option " << name;
        return -100;
    }
    void set(const char* name, const char* text) {
        std::vector<char> value(256, 0);
        std::strncpy(value.data(), text, value.size() - 1);
        int info = 0;
        ASSERT_EQ(SANE_STATUS_GOOD, driver->control_option(index(name), SANE_ACTION_SET_VALUE, value.data(), &info))
            << name;
    }
    void set(const char* name, int v) {
        SANE_Int value = v;
        int info = 0;
        ASSERT_EQ(SANE_STATUS_GOOD, driver->control_option(index(name), SANE_ACTION_SET_VALUE, &value, &info)) << name;
    }
    void area(int left, int top, int right, int bottom) {
        set("tl-x", left);
        set("tl-y", top);
        set("br-x", right);
        set("br-y", bottom);
    }

    // A scanner of these capabilities behind a new handle.
    void reopen(const vftest::SimulatedCapabilities& caps) {
        scanner.setCapabilities(caps);
        driver->close();
        const std::string name = "net;" + server.address();
        device = new Device(name.c_str());
        driver.reset(new Driver(name.c_str(), std::unique_ptr<ScannerAccess>(device)));
        ASSERT_EQ(SANE_STATUS_GOOD, driver->open());
    }

    // Reads one page in reads of at most maxLength bytes; the status that ended it.
    SANE_Status readPage(sanetest::Page& page, int maxLength = 32768) {
        SANE_Parameters p;
        driver->get_parameters(&p);
        page.width = static_cast<uint32_t>(p.pixels_per_line);
        page.height = static_cast<uint32_t>(p.lines);
        page.bits = p.format == SANE_FRAME_RGB ? 24 : static_cast<uint32_t>(p.depth);
        page.data.clear();
        std::vector<unsigned char> buffer(static_cast<size_t>(maxLength));
        for (;;) {
            int length = -1;
            const SANE_Status s = driver->read(buffer.data(), maxLength, length);
            if (s != SANE_STATUS_GOOD) return s;
            EXPECT_GE(length, 0);
            page.data.insert(page.data.end(), buffer.begin(), buffer.begin() + length);
        }
    }
    std::string matches(const sanetest::Page& page, const sanetest::Expected& e = sanetest::Expected()) {
        if (page.data.size() != page.stride() * page.height)
            return "page of " + std::to_string(page.data.size()) + " bytes instead of " +
                   std::to_string(page.stride() * page.height);
        return sanetest::Compare(page, sanetest::ScannedPicture(scanner.window(), kLinesPerBlock), e);
    }

    ScannerSimulator scanner;
    vftest::ScannerTcpServer server{scanner};
    Device* device = nullptr;  // owned by the driver
    std::unique_ptr<Driver> driver;
};

TEST_F(Scan, PagesInEveryModeAreTheScannersPicture) {
    const char* modes[] = {"Color - 16 Million Colors", "Grayscale - 256 Levels", "Black and White - Line Art",
                           "Black and White - Halftone"};
    for (const char* mode : modes) {
        set("mode", mode);
        set("resolution", 150);
        area(10, 5, 61, 45);
        ASSERT_EQ(SANE_STATUS_GOOD, driver->start()) << mode;
        sanetest::Page page;
        EXPECT_EQ(SANE_STATUS_EOF, readPage(page)) << mode;
        EXPECT_EQ("", matches(page)) << mode;
        driver->cancel();
    }
}

// Every offered resolution scans from the one pair of the colour set: 600 dpi and above
// enlarged, below 600 every n-th pixel of every n-th line.
TEST_F(Scan, EveryOfferedResolutionScansWhenTheColourSetHoldsOnly600) {
    vftest::SimulatedCapabilities caps;
    caps.compressionTypes = 0x01;
    caps.flatbedColor = 0x0040;  // 600 x 600 alone
    caps.flatbedBW = 0x0040;     // and for line art too, for the bits' reduction
    ASSERT_NO_FATAL_FAILURE(reopen(caps));
    set("doc-source", "Flatbed");
    area(2, 3, 6, 7);
    const SANE_Option_Descriptor* d = driver->get_option_descriptor(index("resolution"));
    ASSERT_EQ(SANE_CONSTRAINT_WORD_LIST, d->constraint_type);
    ASSERT_GT(d->constraint.word_list[0], 0);
    for (int k = 1; k <= 2 * d->constraint.word_list[0]; ++k) {
        const bool colour = k <= d->constraint.word_list[0];
        const SANE_Int dpi = d->constraint.word_list[colour ? k : k - d->constraint.word_list[0]];
        set("mode", colour ? "Color - 16 Million Colors" : "Black and White - Line Art");
        set("resolution", dpi);
        const SANE_Status started = driver->start();
        std::string why(300, 'x');
        driver->control_option(-2, SANE_ACTION_GET_VALUE, &why[0], nullptr);
        ASSERT_EQ(SANE_STATUS_GOOD, started) << dpi << ": " << why.c_str();
        EXPECT_EQ(600u, scanner.window().resolutionX) << dpi;
        sanetest::Page page;
        EXPECT_EQ(SANE_STATUS_EOF, readPage(page)) << dpi;
        sanetest::Expected e;
        if (dpi >= 600)
            e.scaleX = e.scaleY = static_cast<uint32_t>(dpi) / 600;
        else
            e.reduceX = e.reduceY = 600 / static_cast<uint32_t>(dpi);
        EXPECT_EQ("", matches(page, e)) << dpi;
        driver->cancel();
    }
}

// Every listed resolution scans on any set the scanner reports, in every depth and from either
// source: the scanner is asked for a pair of the set, and the stream reduces (every n-th pixel,
// or two of three), enlarges or resamples it to the request. The page has the size
// get_parameters announced and shows the scanner's picture.
TEST_F(Scan, EveryListedResolutionScansOnEverySet) {
    const std::vector<unsigned> sets[] = {{150, 300, 600}, {300}, {1200}, {75}, {100}, {2400}};
    const struct {
        const char* mode;
        const char* source;
    } jobs[] = {
        {"Color - 16 Million Colors", "Flatbed"},      {"Color - 16 Million Colors", "ADF Simplex"},
        {"Grayscale - 256 Levels", "Flatbed"},         {"Grayscale - 256 Levels", "ADF Simplex"},
        {"Black and White - Line Art", "ADF Simplex"},
    };
    for (const std::vector<unsigned>& s : sets) {
        std::string setName;
        for (unsigned dpi : s) setName += (setName.empty() ? "{" : ",") + std::to_string(dpi);
        setName += "}";
        vftest::SimulatedCapabilities caps;
        caps.compressionTypes = 0x01;
        // No keep-alive thread: ending each of these many jobs then waits for nothing.
        caps.features &= static_cast<uint8_t>(~vsip::TIMEOUT_FEATURE);
        caps.setAllSquareSets(vftest::SimulatedCapabilities::SquareSet(s));
        ASSERT_NO_FATAL_FAILURE(reopen(caps));
        const SANE_Option_Descriptor* d = driver->get_option_descriptor(index("resolution"));
        ASSERT_EQ(SANE_CONSTRAINT_WORD_LIST, d->constraint_type);
        ASSERT_GT(d->constraint.word_list[0], 3) << "the inquiry's own list is offered";
        for (SANE_Int k = 1; k <= d->constraint.word_list[0]; ++k) {
            const uint32_t dpi = static_cast<uint32_t>(d->constraint.word_list[k]);
            for (const auto& job : jobs) {
                const std::string what =
                    setName + " at " + std::to_string(dpi) + " " + job.mode + " " + job.source;
                set("doc-source", job.source);
                set("mode", job.mode);
                set("resolution", static_cast<int>(dpi));
                area(2, 3, 7, 7);
                const SANE_Status started = driver->start();
                std::string why(300, 'x');
                driver->control_option(-2, SANE_ACTION_GET_VALUE, &why[0], nullptr);
                EXPECT_EQ(SANE_STATUS_GOOD, started) << what << ": " << why.c_str();
                if (started != SANE_STATUS_GOOD) {
                    driver->cancel();
                    continue;
                }
                const vftest::SimulatedWindow window = scanner.window();
                EXPECT_NE(s.end(), std::find(s.begin(), s.end(), window.resolutionX))
                    << what << ": scanned at " << window.resolutionX;
                sanetest::Page page;
                EXPECT_EQ(SANE_STATUS_EOF, readPage(page)) << what;
                const uint32_t scanned = window.resolutionX;
                if (scanned % dpi == 0 || dpi % scanned == 0) {
                    // Every n-th pixel, or the scanner's pixels on the enlarged grid.
                    sanetest::Expected e;
                    if (scanned >= dpi)
                        e.reduceX = e.reduceY = scanned / dpi;
                    else
                        e.scaleX = e.scaleY = dpi / scanned;
                    EXPECT_EQ("", matches(page, e)) << what;
                } else {
                    // Resampled: within the scanner's samples around each point, but for the
                    // few levels the resampler's truncated terms lose.
                    EXPECT_EQ(page.stride() * page.height, page.data.size()) << what;
                    EXPECT_EQ(
                        "", sanetest::CompareResampled(page, sanetest::ScannedPicture(window, kLinesPerBlock),
                                                       scanned, window.resolutionY, dpi, dpi, 4))
                        << what;
                }
                driver->cancel();
            }
        }
    }
}

TEST_F(Scan, ReadsOfAnySizeGiveTheSamePage) {
    set("mode", "Black and White - Line Art");
    set("resolution", 100);
    area(0, 0, 30, 20);
    for (int maxLength : {1, 7, 1 << 20}) {
        ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
        sanetest::Page page;
        EXPECT_EQ(SANE_STATUS_EOF, readPage(page, maxLength)) << maxLength;
        EXPECT_EQ("", matches(page)) << maxLength;
        driver->cancel();
    }
}

TEST_F(Scan, ReadsBeforeStartAndAfterCancelAreCancelledWithALengthOf0) {
    unsigned char buffer[16];
    int length = 1234;
    EXPECT_EQ(SANE_STATUS_CANCELLED, driver->read(buffer, 16, length));
    EXPECT_EQ(0, length);
    length = 1234;
    EXPECT_EQ(SANE_STATUS_INVAL, driver->read(buffer, -1, length));
    EXPECT_EQ(0, length);
    area(0, 0, 20, 20);
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    EXPECT_EQ(SANE_STATUS_GOOD, driver->read(buffer, 0, length));
    EXPECT_EQ(0, length);
    driver->cancel();
    for (int i = 0; i < 2; ++i) {
        length = 1234;
        EXPECT_EQ(SANE_STATUS_CANCELLED, driver->read(buffer, 16, length));
        EXPECT_EQ(0, length);
    }
}

struct FaultCase {
    const char* name;
    SimulatedFault fault;
    bool atStart;
    SANE_Status status;
};

TEST_F(Scan, FaultsInTheMiddleOfAPageEndItWithTheirStatusAndTheNextScanWorks) {
    const FaultCase cases[] = {
        {"Jam", SimulatedFault::StateAt(vsip::READ, vsip::JAM).from(2), false, SANE_STATUS_JAMMED},
        {"CoverOpen", SimulatedFault::StateAt(vsip::READ, vsip::COVER_OPEN).from(3), false, SANE_STATUS_COVER_OPEN},
        {"NoDocument", SimulatedFault::StateAt(vsip::OBJECT_POSITION, vsip::NO_DOCUMENT), true, SANE_STATUS_NO_DOCS},
        {"Disconnect", SimulatedFault::DisconnectAt(vsip::READ_IMAGE).from(2), false, SANE_STATUS_IO_ERROR},
        {"Stall", SimulatedFault::StallAt(vsip::READ_IMAGE).from(2), false, SANE_STATUS_IO_ERROR},
        {"Zavoruve", SimulatedFault::StateAt(vsip::READ, vsip::ZAVORUVE).from(2), false, SANE_STATUS_IO_ERROR},
    };
    set("resolution", 150);
    area(0, 0, 50, 60);  // 354 lines: several blocks
    for (const FaultCase& c : cases) {
        scanner.clearFaults();
        scanner.addFault(c.fault);
        const SANE_Status started = driver->start();
        sanetest::Page page;
        if (c.atStart) {
            EXPECT_EQ(c.status, started) << c.name;
        } else {
            ASSERT_EQ(SANE_STATUS_GOOD, started) << c.name;
            EXPECT_EQ(c.status, readPage(page)) << c.name;
        }
        driver->cancel();
        scanner.clearFaults();
        ASSERT_EQ(SANE_STATUS_GOOD, driver->start()) << "after " << c.name;
        EXPECT_EQ(SANE_STATUS_EOF, readPage(page)) << "after " << c.name;
        EXPECT_EQ("", matches(page)) << "after " << c.name;
        driver->cancel();
    }
}

TEST_F(Scan, AStartThatFailedIsFollowedByAFirstStartEvenWithoutCancel) {
    scanner.addFault(SimulatedFault::StateAt(vsip::OBJECT_POSITION, vsip::NO_DOCUMENT));
    area(0, 0, 20, 20);
    EXPECT_EQ(SANE_STATUS_NO_DOCS, driver->start());
    unsigned char b[4];
    int length = 5;
    EXPECT_EQ(SANE_STATUS_CANCELLED, driver->read(b, 4, length));
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    sanetest::Page page;
    EXPECT_EQ(SANE_STATUS_EOF, readPage(page));
    EXPECT_EQ("", matches(page));
}

TEST_F(Scan, AZavoruveLeavesItsTextForThePrivateOption) {
    scanner.addFault(SimulatedFault::StateAt(vsip::READ, vsip::ZAVORUVE));
    area(0, 0, 20, 20);
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    sanetest::Page page;
    EXPECT_EQ(SANE_STATUS_IO_ERROR, readPage(page));
    // The text already in the buffer declares its size; nothing is written past it (ASan sees a
    // write beyond the 16 bytes).
    struct Case {
        size_t size;
        const char* expected;
    } cases[] = {{300, "Job canceled due to Zavoruve detection"}, {40, "Job canceled due to Zavoruve detection"},
                 {16, "Job canceled d"}, {3, "J"}, {2, ""}, {1, ""}};
    for (const Case& c : cases) {
        std::unique_ptr<char[]> text(new char[c.size]);
        std::memset(text.get(), 'x', c.size - 1);
        text[c.size - 1] = '\0';
        EXPECT_EQ(SANE_STATUS_GOOD, driver->control_option(-2, SANE_ACTION_GET_VALUE, text.get(), nullptr));
        EXPECT_STREQ(c.expected, text.get()) << c.size;
    }
    char small[16];
    std::memset(small, 'x', sizeof small - 1);
    small[15] = '\0';
    EXPECT_EQ(SANE_STATUS_GOOD, driver->control_option(-2, SANE_ACTION_GET_VALUE, small, nullptr));
    EXPECT_STREQ("Job canceled d", small);
}

TEST_F(Scan, AWindowAnsweredWithAnotherSizeIsNoPage) {
    area(0, 0, 50, 50);
    // Far off: the protocol refuses the answer itself.
    scanner.setPixelScale(90);
    EXPECT_EQ(SANE_STATUS_IO_ERROR, driver->start());
    driver->cancel();
    // Slightly off (the protocol only warns): still not the image get_parameters promised.
    scanner.setPixelScale(99);
    EXPECT_EQ(SANE_STATUS_IO_ERROR, driver->start());
    char text[256];
    std::memset(text, 'x', sizeof text - 1);
    text[255] = '\0';
    driver->control_option(-2, SANE_ACTION_GET_VALUE, text, nullptr);
    EXPECT_NE(nullptr, std::strstr(text, "instead of")) << text;
    EXPECT_FALSE(scanner.reserved()) << "the job was released";
    driver->cancel();
    scanner.setPixelScale(100);
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    sanetest::Page page;
    EXPECT_EQ(SANE_STATUS_EOF, readPage(page));
}

// Until the scanner has received count commands with this opcode; false after a minute without.
bool AwaitCommand(const ScannerSimulator& scanner, uint8_t opcode, size_t count = 1) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (scanner.commands(opcode).size() < count) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(Scan, ACancelFromAnotherThreadEndsAReadThatWaitsOnTheScanner) {
    // Without the cancel this read would wait for the whole time-out.
    device->description()->readCommandTimeout = 2000;
    device->description()->wholeTimeout = 30000;
    scanner.addFault(SimulatedFault::StallAt(vsip::READ_IMAGE).from(2));
    set("resolution", 150);
    area(0, 0, 50, 60);
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    std::thread canceller([this] {
        // The second READ IMAGE stalls: the read waits on the scanner from here on.
        AwaitCommand(scanner, vsip::READ_IMAGE, 2);
        driver->cancel();
    });
    const auto began = std::chrono::steady_clock::now();
    sanetest::Page page;
    EXPECT_EQ(SANE_STATUS_CANCELLED, readPage(page));
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(30000 / 5))
        << "the read waited for the scanner's time-out";
    unsigned char b[4];
    int length = 99;
    EXPECT_EQ(SANE_STATUS_CANCELLED, driver->read(b, 4, length));
    EXPECT_EQ(0, length);
    scanner.clearFaults();
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    EXPECT_EQ(SANE_STATUS_EOF, readPage(page));
    EXPECT_EQ("", matches(page));
}


// A cancel raises the session's flag, which wakes the scanner waits, before the handle's own: a
// read may end in between. Whatever phase the wait was in (the READ that announces a block, the
// READ IMAGE of one, a block that trickles in), what the read answers is the cancel.
TEST_F(Scan, AReadEndedByACancelAnswersCancelledBeforeTheHandleKnowsOfIt) {
    struct Case {
        const char* name;
        SimulatedFault fault;
        uint8_t awaited;
        size_t count;
    };
    const Case cases[] = {
        {"first READ stalled", SimulatedFault::StallAt(vsip::READ), vsip::READ, 1},
        {"second READ stalled", SimulatedFault::StallAt(vsip::READ).from(2), vsip::READ, 2},
        {"READ IMAGE stalled", SimulatedFault::StallAt(vsip::READ_IMAGE), vsip::READ_IMAGE, 1},
        {"READ IMAGE trickles", SimulatedFault::PaceAt(vsip::READ_IMAGE, 1, 1000), vsip::READ_IMAGE, 1},
    };
    set("resolution", 150);
    area(0, 0, 50, 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the cancel these reads would wait far longer than the test does.
        device->description()->readCommandTimeout = 20000;
        device->description()->wholeTimeout = 60000;
        scanner.clearFaults();
        scanner.clearRecords();
        scanner.addFault(c.fault);
        ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
        std::thread canceller([&] {
            AwaitCommand(scanner, c.awaited, c.count);
            // Only the first half of a cancel: the handle's flag comes once the read has ended.
            device->requestCancel();
        });
        sanetest::Page page;
        const SANE_Status status = readPage(page);
        canceller.join();
        EXPECT_EQ(SANE_STATUS_CANCELLED, status);
        driver->cancel();
        unsigned char b[4];
        int length = 99;
        EXPECT_EQ(SANE_STATUS_CANCELLED, driver->read(b, 4, length));
        driver->close();  // waits for the teardown
    }
    scanner.clearFaults();
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    sanetest::Page page;
    EXPECT_EQ(SANE_STATUS_EOF, readPage(page));
    EXPECT_EQ("", matches(page));
}

// Scanners that would keep a cancelled scan for minutes: one that trickles its image, one that
// sends it paced just inside the read time-out, one that announces a huge block in a compression
// the backend cannot decode (the block is read and dropped), one that stops answering, ABORT and
// RELEASE included. With the time-outs of a real scanner (5 s a read, 60 s in all) the cancel
// ends the read, and the job, long before any of them.
TEST_F(Scan, ACancelEndsTheScanLongBeforeTheScannersTimeOutsWhateverItSends) {
    const uint32_t kWholeTimeout = 60000;
    const auto kBound = std::chrono::milliseconds(kWholeTimeout / 5);
    const uint32_t kHuge = 1u << 30;
    struct Case {
        const char* name;
        std::vector<SimulatedFault> faults;
        bool dropped;
    };
    SimulatedFault stalled = SimulatedFault::StallAt(vsip::READ_IMAGE);
    SimulatedFault abortIgnored = SimulatedFault::StallAt(vsip::ABORT);
    SimulatedFault releaseIgnored = SimulatedFault::StallAt(vsip::RELEASE);
    for (SimulatedFault* f : {&stalled, &abortIgnored, &releaseIgnored}) f->count = 0;
    const Case cases[] = {
        {"trickle", {SimulatedFault::PaceAt(vsip::READ_IMAGE, 1, 1000)}, false},
        {"paced", {SimulatedFault::PaceAt(vsip::READ_IMAGE, 4096, 4000)}, false},
        {"dropped block",
         {SimulatedFault::PadAt(vsip::READ_IMAGE, kHuge),
          SimulatedFault::PaceAt(vsip::READ_IMAGE, 65536, 1000)},
         true},
        {"stalled", {stalled, abortIgnored, releaseIgnored}, false},
    };
    set("resolution", 150);
    area(0, 0, 50, 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->description()->readCommandTimeout = 5000;
        device->description()->wholeTimeout = kWholeTimeout;
        device->description()->errorRetryPause = 1000;
        scanner.clearFaults();
        for (const SimulatedFault& f : c.faults) scanner.addFault(f);
        scanner.setAnsweredCompression(c.dropped ? 1 : -1);  // MH: no decoder, the block is dropped
        scanner.setPageMaker(
            [&c, kHuge](const vftest::SimulatedWindow& w) {
                vftest::SimulatedPage page = vftest::MakePageFor(w, kLinesPerBlock);
                if (c.dropped) {
                    page[0].data.clear();
                    page[0].announcedSize = kHuge;
                }
                return page;
            },
            1);
        scanner.clearRecords();
        ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
        std::chrono::steady_clock::time_point cancelledAt;
        std::thread canceller([&] {
            AwaitCommand(scanner, vsip::READ_IMAGE);
            cancelledAt = std::chrono::steady_clock::now();
            driver->cancel();
        });
        sanetest::Page page;
        const SANE_Status status = readPage(page);
        const auto readEnded = std::chrono::steady_clock::now();
        canceller.join();
        EXPECT_EQ(SANE_STATUS_CANCELLED, status);
        EXPECT_LT(readEnded - cancelledAt, kBound) << "the read went on after the cancel";
        driver->close();  // waits for the teardown
        EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, kBound)
            << "the teardown waited for the scanner";
    }
    scanner.clearFaults();
    scanner.setAnsweredCompression(-1);
    scanner.setPageMaker(
        [](const vftest::SimulatedWindow& w) { return vftest::MakePageFor(w, kLinesPerBlock); }, 1);
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    sanetest::Page page;
    EXPECT_EQ(SANE_STATUS_EOF, readPage(page));
    EXPECT_EQ("", matches(page));
}

// A front end that asks for the parameters or an option on its UI thread while a cancelled job
// waits for a scanner that ignores ABORT gets its answer at once, not after the teardown.
TEST_F(Scan, ParametersAndOptionsAnswerAtOnceWhileACancelledJobWaitsOnTheScanner) {
    device->description()->readCommandTimeout = 5000;
    device->description()->wholeTimeout = 60000;
    area(0, 0, 30, 30);
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    SimulatedFault abortIgnored = SimulatedFault::StallAt(vsip::ABORT);
    abortIgnored.count = 0;
    scanner.addFault(abortIgnored);
    driver->cancel();
    // The teardown waits for ABORT's answer (2 s after a cancel) from here on.
    ASSERT_TRUE(AwaitCommand(scanner, vsip::ABORT));
    const auto began = std::chrono::steady_clock::now();
    SANE_Parameters p;
    EXPECT_EQ(SANE_STATUS_GOOD, driver->get_parameters(&p));
    SANE_Int resolution = 0;
    EXPECT_EQ(SANE_STATUS_GOOD,
              driver->control_option(index("resolution"), SANE_ACTION_GET_VALUE, &resolution, nullptr));
    const auto answered = std::chrono::steady_clock::now() - began;
    std::printf("parameters and an option read %.1f ms into the teardown\n",
                std::chrono::duration<double, std::milli>(answered).count());
    EXPECT_LT(answered, std::chrono::milliseconds(2000 / 5));
    EXPECT_GT(p.lines, 0);
    driver->close();
    EXPECT_TRUE(scanner.commands(vsip::RELEASE).empty()) << "a scanner that ignored ABORT is not asked again";
}

TEST_F(Scan, ACancelWhileReadsRunInALoopEndsTheScanCleanly) {
    // The scanner makes this page while it answers: no short time-outs (the sanitizers are slow).
    device->description()->readCommandTimeout = 5000;
    device->description()->wholeTimeout = 60000;
    set("resolution", 300);
    area(0, 0, 100, 150);
    for (int delayMs : {0, 1, 5, 20}) {
        ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
        std::thread canceller([this, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            driver->cancel();
        });
        sanetest::Page page;
        const SANE_Status s = readPage(page, 1000);
        canceller.join();
        EXPECT_TRUE(s == SANE_STATUS_CANCELLED || s == SANE_STATUS_EOF) << static_cast<int>(s);
        driver->cancel();
    }
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    sanetest::Page page;
    EXPECT_EQ(SANE_STATUS_EOF, readPage(page));
    EXPECT_EQ("", matches(page));
}

TEST_F(Scan, ACancelWithTheHandleLeftIdleFreesTheScannerForAnotherHandle) {
    area(0, 0, 30, 30);
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    sanetest::Page page;
    EXPECT_EQ(SANE_STATUS_EOF, readPage(page));
    EXPECT_TRUE(scanner.reserved());
    // The front end cancels as after every scan and then calls nothing more.
    driver->cancel();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (scanner.reserved() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(scanner.reserved()) << "the job is still reserved 2 s after cancel";
    EXPECT_EQ(1u, scanner.commands(vsip::RELEASE).size());

    // The simulator serves one connection at a time: a connection left open would hold this one.
    const std::string name = "net;" + server.address();
    Driver second(name.c_str());
    ASSERT_EQ(SANE_STATUS_GOOD, second.open());
    ASSERT_EQ(SANE_STATUS_GOOD, second.start());
    std::vector<unsigned char> buffer(1 << 16);
    SANE_Status status = SANE_STATUS_GOOD;
    for (int length = 0; status == SANE_STATUS_GOOD;) status = second.read(buffer.data(), 1 << 16, length);
    EXPECT_EQ(SANE_STATUS_EOF, status);
    second.cancel();
    second.close();
}

TEST_F(Scan, AStartCancelledWhileTheScannerStallsAnswersCancelled) {
    device->description()->readCommandTimeout = 2000;
    device->description()->wholeTimeout = 30000;
    scanner.addFault(SimulatedFault::StallAt(vsip::OBJECT_POSITION));
    area(0, 0, 30, 30);
    std::thread canceller([this] {
        while (scanner.commands(vsip::OBJECT_POSITION).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        driver->cancel();
    });
    EXPECT_EQ(SANE_STATUS_CANCELLED, driver->start());
    canceller.join();
    unsigned char b[4];
    int length = 3;
    EXPECT_EQ(SANE_STATUS_CANCELLED, driver->read(b, 4, length));
    scanner.clearFaults();
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    sanetest::Page page;
    EXPECT_EQ(SANE_STATUS_EOF, readPage(page));
    EXPECT_EQ("", matches(page));
}

TEST_F(Scan, ParametersDuringAScanDescribeTheFrameBeingDelivered) {
    scanner.setPageMaker([](const vftest::SimulatedWindow& w) { return vftest::MakePageFor(w, kLinesPerBlock); }, 2);
    set("doc-source", "ADF Simplex");
    set("resolution", 100);
    area(0, 0, 40, 40);
    SANE_Parameters before;
    ASSERT_EQ(SANE_STATUS_GOOD, driver->get_parameters(&before));
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    sanetest::Page page;
    EXPECT_EQ(SANE_STATUS_EOF, readPage(page));
    // A change between the pages of a job applies to the next job.
    set("resolution", 150);
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    SANE_Parameters during;
    ASSERT_EQ(SANE_STATUS_GOOD, driver->get_parameters(&during));
    EXPECT_EQ(before.pixels_per_line, during.pixels_per_line);
    EXPECT_EQ(before.lines, during.lines);
    EXPECT_EQ(before.bytes_per_line, during.bytes_per_line);
    EXPECT_EQ(SANE_STATUS_EOF, readPage(page));
    EXPECT_EQ(static_cast<size_t>(before.bytes_per_line) * static_cast<size_t>(before.lines), page.data.size());
    driver->cancel();
    SANE_Parameters after;
    ASSERT_EQ(SANE_STATUS_GOOD, driver->get_parameters(&after));
    EXPECT_GT(after.pixels_per_line, before.pixels_per_line) << "the next job has the new resolution";
}

TEST_F(Scan, FeederPagesUntilNoneIsLeft) {
    scanner.setPageMaker([](const vftest::SimulatedWindow& w) { return vftest::MakePageFor(w, kLinesPerBlock); }, 2);
    set("doc-source", "ADF Simplex");
    set("resolution", 100);
    area(0, 0, 40, 40);
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    sanetest::Page page;
    EXPECT_EQ(SANE_STATUS_EOF, readPage(page));
    EXPECT_EQ("", matches(page));
    ASSERT_EQ(SANE_STATUS_GOOD, driver->start());
    EXPECT_EQ(SANE_STATUS_EOF, readPage(page));
    EXPECT_EQ("", matches(page));
    EXPECT_EQ(SANE_STATUS_NO_DOCS, driver->start());
}

}  // namespace
