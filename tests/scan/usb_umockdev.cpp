// The scan protocol over USB end to end: the simulated scanner as the function of a printer
// emulated by umockdev, reached through the packet-buffered USB port and real libusb, on endpoint
// zero and the bulk pipes. The program restarts itself under umockdev's preload library.
//
// umockdev answers on a worker thread that ThreadSanitizer does not see into; under TSan the
// scan tests run over TCP only.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "support/TraceLogFile.h"
#include "support/scanner/ScannerSimulator.h"
#include "support/scanner/TestPages.h"
#include "support/usb/NoUsblpNodes.h"
#include "umockdev_printer.h"
#include "vf/Common/SDevice.h"
#include "vf/Common/USB/SUSBDeviceInfo.h"
#include "vf/USBSDK/SUSB.h"
#include "vf/VSIPSDK/Inner/VSIPScanWindow.h"
#include "support/scanner/UsbScannerFunction.h"
#include "vf/VSIPSDK/Inner/VSIPSessionImpl.h"
#include "vf/VSIPSDK/VSIPSession.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;
using namespace VelmoraFramework::VSIPSDK::Inner;
using vftest::Bytes;
using vftest::ScannerSimulator;
using vftest::SimulatedFault;
namespace vsip = vftest::vsip;

#if defined(__SANITIZE_THREAD__)
// GCC reports ThreadSanitizer through __SANITIZE_THREAD__, Clang through __has_feature; the nested
// test keeps __has_feature away from compilers that lack it, where it would not preprocess.
#define VF_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VF_UNDER_TSAN 1
#endif
#endif

namespace {

// Each test gets a fresh emulated printer whose answers go to the simulated scanner, an open USB
// device and a session on it. Members are built in declaration order and destroyed in reverse, so
// the scanner precedes the function that holds it, and device and callback precede the session
// built on them and outlive it.
class ScanOverUsb : public ::testing::Test {
protected:
    // The printer is added and pointed at the scanner function before libusb starts and the device
    // opens, so the first transfer finds an answer; the mutex guards behaviour shared with the
    // thread that answers.
    void SetUp() override {
#ifdef VF_UNDER_TSAN
        // GTEST_SKIP returns from SetUp and the body is skipped, but TearDown still runs; started
        // is still false then, so no Deinitialize follows without an Initialize.
        GTEST_SKIP() << "umockdev's worker thread is not instrumented; the scan protocol runs under TSan over TCP";
#endif
        printers.add(vftest::EmulatedPrinter::Standard());
        {
            std::lock_guard<std::mutex> lock(printers.behaviour().mutex);
            printers.behaviour().function = &function;
        }
        ASSERT_TRUE(USBSDK::SUSBInitializer::Initialize());
        started = true;
        Common::USB::SUSBDeviceInfo info;
        info.setVendorId(0x04F9);
        info.setProductId(0x0100);
        info.serialNumber = "SN001";
        // PipesAndEPZ opens both routes the tests use: vendor requests on endpoint zero and
        // commands on the bulk pipes.
        info.portType = Common::USB::SUSBDeviceInfo::PipesAndEPZ;
        // Read time-out of 2000 ms; the wake-descriptor test expects a woken read to end within a
        // fifth of it, 400 ms.
        info.readCommandTimeout = 2000;
        info.wholeTimeout = 5000;
        // Retries and their pause are zero, so a failed transfer comes back as it failed instead
        // of being repeated.
        info.errorRetryCount = 0;
        info.errorRetryPause = 0;
        ASSERT_EQ(device.open(info), Common::SDeviceRes::SUCCESS);
        session.setCmdWaitTimeout(3000);
        session.setCmdRetryDelay(20);
    }
    // The device is closed first, then the printer's pointer to the function is cleared under the
    // same mutex SetUp used; Deinitialize runs only after a successful Initialize.
    void TearDown() override {
        device.close();
        {
            std::lock_guard<std::mutex> lock(printers.behaviour().mutex);
            printers.behaviour().function = nullptr;
        }
        if (started) USBSDK::SUSBInitializer::Deinitialize();
    }
    // Copies under the behaviour mutex the recorded control requests whose text begins with c1, in
    // recorded order, for comparison with lists such as "c1 a8 0000 0000 70".
    std::vector<std::string> vendorRequests() {
        std::lock_guard<std::mutex> lock(printers.behaviour().mutex);
        std::vector<std::string> out;
        for (const std::string& r : printers.behaviour().controlRequests)
            if (r.compare(0, 2, "c1") == 0) out.push_back(r);
        return out;
    }
    // A message counts only as a whole trace line: it must follow a '|' and end at a newline, so a
    // line that continues past the given text does not match.
    bool wasLogged(const char* line) const { return log.text().find(std::string("|") + line + "\n") != std::string::npos; }

    // READ and READ IMAGE for every block of a colour JPEG page; each block arrives as it was sent.
    void ReadEveryBlock(const vftest::SimulatedPage& page) {
        // One READ and one READ IMAGE per simulated block, in order; with 64-line blocks a
        // 120-line page takes two rounds, 64 lines then 56.
        for (size_t i = 0; i < page.size(); ++i) {
            VSIPReadResponse read;
            ASSERT_EQ(session.protocol().read(read), VSIPRes::SUCCESS);
            const VSIPBlockDescription d =
                DescribeBlock(read, VSIPCompression::JPEG_LOSSY, VSIPParamImageComposition::RGB, 0);
            VSIPImageBlock block;
            ASSERT_EQ(session.readImageBlock(d.dataType, d.uncompressedType, d.size, d.width, d.height, d.last, block),
                      VSIPRes::SUCCESS);
            ASSERT_EQ(block.getDataSize(), page[i].data.size());
            EXPECT_EQ(std::memcmp(block.getData(), page[i].data.data(), page[i].data.size()), 0);
            EXPECT_EQ(block.isLastBlock(), i + 1 == page.size());
        }
    }

    // Declared first, so it exists before and outlives every other member; wasLogged searches its
    // text.
    vftest::TraceLogFile log;
    vftest::NoUsblpNodes nodes;
    ScannerSimulator scanner;
    vftest::UsbScannerFunction function{scanner};
    vftest::UmockdevPrinters printers;
    bool started = false;
    Common::SDevice device;
    Common::SEmptyCallback callback;
    VSIPSessionImpl session{device, callback, VSIPSessionConfig()};
};

// With the scanner asleep once, capabilities come over endpoint zero alone: the first request, one
// of another kind, the first again, then a variant the log calls the extended inquiry; nothing
// goes over the bulk pipes.
TEST_F(ScanOverUsb, CapabilitiesOnEndpointZeroFromASleepingScanner) {
    scanner.setAsleep(1);
    VSIPCapabilities caps;
    ASSERT_EQ(session.getCapabilitiesUSBAuto(caps), VSIPRes::SUCCESS);
    EXPECT_EQ(vendorRequests(), (std::vector<std::string>{"c1 a8 0000 0000 70", "c1 99 0000 0000 8",
                                                          "c1 a8 0000 0000 70", "c1 a8 0100 0000 255"}));
    EXPECT_TRUE(wasLogged("WARNING: doExecuteEP0: MPS-MODE detected"));
    EXPECT_TRUE(wasLogged("SUCCESS: EXTENDED INQUIRY EP0 standard"));
    EXPECT_STREQ(caps.vendorId.c_str(), "VELMORA");
    EXPECT_TRUE(caps.extendedInquiry);
    EXPECT_TRUE(scanner.commands(vsip::INQUIRY).empty()) << "nothing on the bulk pipes";
}

TEST_F(ScanOverUsb, ScannerWithoutEndpointZeroIsAskedOnTheBulkPipes) {
    // clearRecords resets the scanner's records for each mode, while the log keeps both, so the
    // log check follows the loop.
    for (ScannerSimulator::EndpointZero mode : {ScannerSimulator::EP0_NOT_SUPPORTED, ScannerSimulator::EP0_EMPTY}) {
        scanner.setEndpointZero(mode);
        scanner.clearRecords();
        VSIPCapabilities caps;
        ASSERT_EQ(session.getCapabilitiesUSBAuto(caps), VSIPRes::SUCCESS) << mode;
        // opcodes lists two INQUIRYs but commands holds one, so only one came over the bulk pipe.
        EXPECT_EQ(scanner.opcodes(), (Bytes{vsip::INQUIRY, vsip::INQUIRY, vsip::EXTENDED_INQUIRY})) << mode;
        EXPECT_EQ(scanner.commands(vsip::INQUIRY).size(), 1u) << "one of them on the bulk pipe";
        EXPECT_TRUE(caps.valid);
    }
    EXPECT_TRUE(wasLogged("ERROR: doExecuteEP0: device doesn't support EP0 requests"));
}

TEST_F(ScanOverUsb, UnansweredWakeUpTimesOut) {
    session.setCmdWaitTimeout(10000);  // longer than three wake-up tries
    scanner.setAsleep(1);
    // Each wake-up is held back 5000 ms, so the wake-up tries run out before the 10000 ms command
    // wait; the result is DEVICE_TIMEOUT after four vendor requests.
    scanner.addFault(SimulatedFault(SimulatedFault::Delay, vsip::WAKE, 5000, 0));
    VSIPInquiryResponse answer;
    EXPECT_EQ(session.protocol().inquiry(VSIPProtocol::InquiryType::END_POINT_ZERO, answer), VSIPRes::DEVICE_TIMEOUT);
    EXPECT_TRUE(wasLogged("ERROR: doExecuteEP0: error during wake-up, TIMEOUT"));
    EXPECT_EQ(vendorRequests().size(), 4u) << "the request and three wake-ups";
}

TEST_F(ScanOverUsb, PageOverTheBulkPipes) {
    // A 600 by 120 RGB picture cut into 64-line JPEG blocks, two in all.
    const vftest::TestImage picture = vftest::MakeTestImage(600, 120, 3);
    const vftest::SimulatedPage page = vftest::JpegPage(picture, 64);
    scanner.addPage(page);
    VSIPProtocol& protocol = session.protocol();
    ASSERT_EQ(protocol.reserve(), VSIPRes::SUCCESS);
    VSIPParameters parameters;
    VSIPWindow window;
    window.width = VSIPFIX(2, 0);
    window.length = VSIPFIX(0, 40);
    window.resolutionX = window.resolutionY = 300;
    window.compression = VSIPCompression::JPEG_LOSSY;
    const VSIPSetWndCommand command = BuildSetWindow(VSIPCapabilities(), parameters, window);
    VSIPSetWndResponse answer;
    ASSERT_EQ(protocol.setParameters(command, answer), VSIPRes::SUCCESS);
    EXPECT_EQ(answer.horizontalPixels(), 600u);
    ASSERT_EQ(protocol.objectPos(), VSIPRes::SUCCESS);
    ASSERT_NO_FATAL_FAILURE(ReadEveryBlock(page));
    EXPECT_EQ(protocol.release(), VSIPRes::SUCCESS);
    // The scanner got the SET WINDOW bytes exactly as built, so the bulk route passes the command
    // on unchanged.
    EXPECT_EQ(scanner.commands(vsip::SET_WINDOW)[0], Bytes(command.data(), command.data() + command.size()));
    EXPECT_EQ(scanner.opcodes(), (Bytes{vsip::RESERVE, vsip::SET_WINDOW, vsip::OBJECT_POSITION, vsip::READ,
                                        vsip::READ_IMAGE, vsip::READ, vsip::READ_IMAGE, vsip::RELEASE}));
}

// With a wake descriptor the bulk transfers wait in slices: an answer that comes late and a page
// still arrive whole while it is quiet, and a wait ends at once when it turns readable.
TEST_F(ScanOverUsb, AWakeDescriptorEndsAWaitAndLosesNoByte) {
    // Non-blocking eventfd; its counter is never read here, so once written it stays readable
    // until closed.
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    EXPECT_EQ(device.setWakeDescriptor(wake), -1);
    const vftest::SimulatedPage page = vftest::JpegPage(vftest::MakeTestImage(600, 120, 3), 64);
    scanner.addPage(page);
    VSIPProtocol& protocol = session.protocol();
    ASSERT_EQ(protocol.reserve(), VSIPRes::SUCCESS);
    // OBJECT POSITION answers 700 ms late; with the descriptor still quiet the wait goes on in
    // slices and the answer must arrive whole.
    scanner.addFault(SimulatedFault(SimulatedFault::Delay, vsip::OBJECT_POSITION, 700));
    ASSERT_EQ(protocol.objectPos(), VSIPRes::SUCCESS);
    ASSERT_NO_FATAL_FAILURE(ReadEveryBlock(page));

    const uint64_t one = 1;
    // Writing 1 makes the eventfd readable; the next read has nothing to receive and must end with
    // TIMEOUT well before its 2000 ms time-out.
    ASSERT_EQ(write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    unsigned char answer[32];
    unsigned int n = 0;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(device.read(answer, sizeof answer, n, false), Common::SDeviceRes::TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(2000 / 5))
        << "the read waited for its time-out";
    EXPECT_EQ(device.setWakeDescriptor(-1), wake);
    close(wake);
}

TEST_F(ScanOverUsb, ScannerUnpluggedDuringTheImage) {
    // A 300 by 20 grey raw page in 20-line blocks is a single block; the disconnect comes at its
    // READ IMAGE, after READ succeeded.
    scanner.addPage(vftest::RawPage(vftest::MakeTestImage(300, 20, 1), vftest::RawLayout::Gray, 20));
    scanner.addFault(SimulatedFault::DisconnectAt(vsip::READ_IMAGE));
    VSIPReadResponse read;
    ASSERT_EQ(session.protocol().read(read), VSIPRes::SUCCESS);
    const VSIPBlockDescription d = DescribeBlock(read, VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::GRAY, 0);
    VSIPImageBlock block;
    EXPECT_EQ(session.readImageBlock(d.dataType, d.uncompressedType, d.size, d.width, d.height, d.last, block),
              VSIPRes::DEVICE_IO_ERROR);
    EXPECT_EQ(session.protocol().release(), VSIPRes::DEVICE_IO_ERROR) << "the device stays marked until closed";
}

// Whole jobs through the public session over USB: pages compared with the pictures they came from.
TEST_F(ScanOverUsb, WholePagesThroughTheSession) {
    const struct {
        const char* name;
        uint32_t composition, source;
        unsigned pages;
    } cases[] = {{"colour JPEG, flatbed", VSIPParamImageComposition::RGB, VSIPParamSourceType::FLATBED, 1},
                 {"bi-level JBIG, duplex", VSIPParamImageComposition::LINEART, VSIPParamSourceType::DUPLEX_LONG_EDGE, 2},
                 {"grey JPEG, feeder", VSIPParamImageComposition::GRAY, VSIPParamSourceType::ADF, 2}};
    VSIPContinueWaitHostStart hostStart;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Pages are made for whatever window the job set, in 48-line blocks, c.pages of them.
        scanner.setPageMaker([](const vftest::SimulatedWindow& w) { return vftest::MakePageFor(w, 48); }, c.pages);
        VSIPSession job(device, callback, hostStart, VSIPSessionConfig{false, true});
        job.setCmdWaitTimeout(3000);
        job.setCmdRetryDelay(20);
        VSIPParameters p;
        p.imageComposition = c.composition;
        p.sourceType = c.source;
        p.resolutionX = p.resolutionY = 150;
        p.width = VSIPFIX(2, 3);
        p.length = VSIPFIX(1, 0);
        ASSERT_EQ(job.open(p), VSIPRes::SUCCESS);
        unsigned scanned = 0;
        // scanned counts pages and queryNextPage sets next, so a two-page duplex job runs the body
        // twice and scanned ends at 2.
        for (bool next = true; next; ++scanned) {
            Bytes lines;
            VSIPImageBlock block;
            do {
                ASSERT_EQ(job.getImageBlock(VSIPOutputConversionType::RGB_TRIPLETS, block), VSIPRes::SUCCESS);
                if (block.getData()) lines.insert(lines.end(), block.getData(), block.getData() + block.getDataSize());
            } while (!block.isLastBlock());
            const vftest::SimulatedWindow w = scanner.window();
            const bool color = c.composition == VSIPParamImageComposition::RGB;
            // The reference is rebuilt from the window the scanner actually saw, at its pixel
            // size.
            const vftest::TestImage image = vftest::MakeTestImage(w.widthPixels, w.heightPixels, color ? 3 : 1);
            if (c.composition == VSIPParamImageComposition::LINEART) {
                EXPECT_EQ(lines, vftest::ToBilevel(image));
            } else {
                tjhandle tj = tjInitDecompress();
                Bytes reference;
                // Expected pixels come from decoding the same 48-line JPEG blocks one by one and
                // joining them; pitch 0 packs rows tightly, width times components.
                for (const vftest::SimulatedBlock& b : vftest::JpegPage(image, 48)) {
                    int bw = 0, bh = 0, sub = 0, space = 0;
                    tjDecompressHeader3(tj, b.data.data(), b.data.size(), &bw, &bh, &sub, &space);
                    Bytes part(size_t(bw) * size_t(bh) * image.components);
                    tjDecompress2(tj, b.data.data(), b.data.size(), part.data(), bw, 0, bh,
                                  color ? TJPF_RGB : TJPF_GRAY, TJFLAG_ACCURATEDCT);
                    reference.insert(reference.end(), part.begin(), part.end());
                }
                tjDestroy(tj);
                ASSERT_EQ(lines.size(), reference.size());
                int worst = 0;
                for (size_t i = 0; i < lines.size(); ++i) worst = std::max(worst, std::abs(int(lines[i]) - int(reference[i])));
                // Two JPEG decoders may round differently, so each byte may differ from the
                // reference by at most 3.
                EXPECT_LE(worst, 3);
            }
            ASSERT_EQ(job.queryNextPage(next), VSIPRes::SUCCESS);
        }
        EXPECT_EQ(scanned, c.pages);
        EXPECT_EQ(job.close(), VSIPRes::SUCCESS);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first: the program restarts itself under umockdev's preload library before googletest
    // reads the arguments or any test runs.
    vftest::UmockdevRestartUnderPreload(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
