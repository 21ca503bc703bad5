// Whole scan jobs through VSIPSession against the simulated scanner over TCP: pages in every
// colour mode and compression compared with the pictures the scanner was given, faults in the
// middle of a page, cancelling, empty blocks, and the keep-alive thread between pages.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>

#include "ScanFixture.h"
#include "support/scanner/TestPages.h"
#include "vf/SThread.h"
#include "vf/VSIPSDK/VSIPSession.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;
using T = VelmoraFramework::VSIPSDK::VSIPImageBlockDataType;
using C = VelmoraFramework::VSIPSDK::VSIPParamImageComposition;
using O = VelmoraFramework::VSIPSDK::VSIPOutputConversionType;
using vftest::Bytes;
using vftest::SimulatedFault;
namespace vsip = vftest::vsip;

namespace {

// Lines per simulated block. The same value goes to JpegPage, so the reference decodes in the same
// slices. Pages taller than this give the several blocks the tests expect.
const uint32_t kLinesPerBlock = 40;

// The lines of one page as the session handed them out.
struct ScannedPage {
    // Concatenated data of every non-empty block, in arrival order.
    Bytes lines;
    // width and type come from the first block that carries data, and height sums the data blocks'
    // heights. blocks counts every block, NULL_DATA ones included.
    uint32_t width = 0, height = 0, type = T::UNDEFINED, blocks = 0;
};

class SessionOverTcp : public vftest::ScanOverTcp {
protected:
    // Installs the default page maker, one page per job; tests that need other pages replace it.
    void SetUp() override {
        vftest::ScanOverTcp::SetUp();
        scanner.setPageMaker([](const vftest::SimulatedWindow& w) { return vftest::MakePageFor(w, kLinesPerBlock); },
                             1);
    }

    // strict is the second VSIPSessionConfig field. The command and READ waits are bounded and the
    // retry delays short, so a stuck exchange fails the test rather than hanging it.
    std::unique_ptr<VSIPSession> makeSession(bool strict = true) {
        std::unique_ptr<VSIPSession> s(new VSIPSession(device, callback, hostStart, VSIPSessionConfig{false, strict}));
        s->setCmdWaitTimeout(2000);
        s->setCmdRetryDelay(5);
        s->setReadCmdWaitTimeout(2000);
        s->setReadCmdRetryDelay(5);
        return s;
    }

    // Only size, composition and source are set; the offsets keep their defaults.
    static VSIPParameters Parameters(uint32_t composition, uint32_t source = VSIPParamSourceType::FLATBED) {
        VSIPParameters p;
        p.imageComposition = composition;
        p.sourceType = source;
        p.width = VSIPFIX(1, 37);  // an odd number of pixels at 75 dpi
        p.length = VSIPFIX(1, 50);
        return p;
    }

    // Blocks until the last one; false on the first failure (its result in result).
    bool scanPage(VSIPSession& s, uint32_t conversion, ScannedPage& page, VSIPRes::E& result) {
        for (;;) {
            // The same block member is filled on each call, so its data is consumed and freed
            // before the next call.
            result = s.getImageBlock(conversion, block);
            if (result != VSIPRes::SUCCESS) return false;
            ++page.blocks;
            // NULL_DATA blocks add no lines but still count and can end the page.
            if (block.getDataType() != T::NULL_DATA) {
                if (page.width == 0) {
                    page.width = block.getWidth();
                    page.type = block.getDataType();
                }
                // Every later data block must match the first one's width and type.
                EXPECT_EQ(block.getWidth(), page.width);
                EXPECT_EQ(block.getDataType(), page.type);
                page.lines.insert(page.lines.end(), block.getData(), block.getData() + block.getDataSize());
                page.height += block.getHeight();
            }
            // The last flag is read before free(), so it is taken from the block before that block
            // is released.
            const bool last = block.isLastBlock();
            block.free();
            if (last) return true;
        }
    }

    // Counts the keep-alive commands the simulated scanner has recorded.
    size_t keepAlives() const { return scanner.commands(vsip::TIMEOUT_PROTOCOL).size(); }

    // The keep-alive thread logged its failure; it sends nothing after that.
    bool threadFailed() const {
        // Matches log lines that begin with this prefix, the form the thread's error lines take.
        const std::string mark = "[ERROR] VSIPSessionImpl::timeoutProtocolThreadProc:";
        for (const std::string& line : logged())
            if (line.compare(0, mark.size(), mark) == 0) return true;
        return false;
    }

    // A loaded machine (sanitizers, parallel tests) may delay the keep-alive thread by far more
    // than its period: wait for what it does, up to ten seconds, instead of a fixed time.
    template <class Condition>
    static bool WaitUntil(Condition condition) {
        // Polls every 10 ms up to 10000 in total, then checks once more, so a condition met during
        // the last sleep still counts.
        for (int waited = 0; waited < 10000; waited += 10) {
            if (condition()) return true;
            SThread::Sleep(10);
        }
        return condition();
    }

    // Rebuilds the test image at the pixel size of the window the scanner last received. Scanned
    // lines are compared with it, using 3 components for colour and 1 otherwise.
    vftest::TestImage sourceImage(uint32_t components) const {
        const vftest::SimulatedWindow w = scanner.window();
        return vftest::MakeTestImage(w.widthPixels, w.heightPixels, components);
    }

    VSIPContinueWaitHostStart hostStart;
    VSIPImageBlock block;
};

// Takes its argument by value and swaps bytes 0 and 2 of each triplet, turning RGB into BGR and
// back; a trailing partial triplet is left as is.
Bytes Swapped(Bytes rgb) {
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
    return rgb;
}

// What the scanner's JPEG blocks decode to with libjpeg-turbo.
Bytes JpegReference(const vftest::TestImage& image) {
    // Decodes each JpegPage block separately, with its own header, and appends the pixels, so the
    // reference has the same slicing as the scanned page.
    Bytes out;
    tjhandle tj = tjInitDecompress();
    for (const vftest::SimulatedBlock& b : vftest::JpegPage(image, kLinesPerBlock)) {
        int w = 0, h = 0, sub = 0, space = 0;
        tjDecompressHeader3(tj, b.data.data(), b.data.size(), &w, &h, &sub, &space);
        // Buffer for one block: width times height times 1 or 3 components.
        Bytes lines(size_t(w) * size_t(h) * image.components);
        // Pitch 0 means packed rows of width times pixel size; the pixel format follows the
        // component count.
        tjDecompress2(tj, b.data.data(), b.data.size(), lines.data(), w, 0, h,
                      image.components == 1 ? TJPF_GRAY : TJPF_RGB, TJFLAG_ACCURATEDCT);
        out.insert(out.end(), lines.begin(), lines.end());
    }
    tjDestroy(tj);
    return out;
}

int WorstDifference(const Bytes& a, const Bytes& b) {
    // A length mismatch returns 256, above any byte difference, so the caller's at-most-3 check
    // fails.
    if (a.size() != b.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

struct PageCase {
    const char* name;
    uint32_t composition;
    uint8_t compressionTypes;  // INQUIRY bits the scanner offers
    // Set to 1 in the colour-lines cases, whose expected output is still triplets.
    uint8_t colorStructure;
    // Output conversion asked of getImageBlock; grey and bi-level cases expect their own type
    // whichever conversion is asked.
    uint32_t conversion;
    uint32_t expectedType;
};

// Each case gets fresh capabilities, a fresh page maker and a new session, so one case's page and
// settings do not carry into the next.
TEST_F(SessionOverTcp, WholeFlatbedPagesInEveryModeMatchTheSource) {
    const PageCase cases[] = {
        {"colour triplets to RGB", C::RGB, 0x01, 0, O::RGB_TRIPLETS, T::RGB_TRIPLETS},
        {"colour triplets to BGR", C::RGB, 0x01, 0, O::BGR_TRIPLETS, T::BGR_TRIPLETS},
        {"colour lines to RGB", C::RGB, 0x01, 1, O::RGB_TRIPLETS, T::RGB_TRIPLETS},
        {"colour lines to BGR", C::RGB, 0x01, 1, O::BGR_TRIPLETS, T::BGR_TRIPLETS},
        {"grey raw", C::GRAY, 0x01, 0, O::RGB_TRIPLETS, T::GRAY_BYTES},
        {"bi-level raw", C::LINEART, 0x01, 0, O::BGR_TRIPLETS, T::BW_BITS},
        {"bi-level JBIG", C::LINEART, 0x11, 0, O::RGB_TRIPLETS, T::BW_BITS},
        {"grey JPEG", C::GRAY, 0x41, 0, O::RGB_TRIPLETS, T::GRAY_BYTES},
        {"colour JPEG to RGB", C::RGB, 0x41, 0, O::RGB_TRIPLETS, T::RGB_TRIPLETS},
        {"colour JPEG to BGR", C::RGB, 0x41, 0, O::BGR_TRIPLETS, T::BGR_TRIPLETS},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        vftest::SimulatedCapabilities caps;
        caps.compressionTypes = c.compressionTypes;
        caps.colorStructure = c.colorStructure;
        scanner.setCapabilities(caps);
        scanner.setPageMaker([](const vftest::SimulatedWindow& w) { return vftest::MakePageFor(w, kLinesPerBlock); },
                             1);
        std::unique_ptr<VSIPSession> session = makeSession();
        VSIPResponseParameters response;
        ASSERT_EQ(session->open(Parameters(c.composition), response), VSIPRes::SUCCESS);
        EXPECT_TRUE(session->isOpened());
        EXPECT_EQ(response.actualSourceType, uint32_t(VSIPParamSourceType::FLATBED));
        // The response passes on the sensor vendor id the simulated scanner reported.
        EXPECT_EQ(response.sensorVendorId, caps.sensorVendorId);

        ScannedPage page;
        VSIPRes::E result;
        ASSERT_TRUE(scanPage(*session, c.conversion, page, result)) << VSIPRes::toString(result);
        const vftest::SimulatedWindow window = scanner.window();
        EXPECT_EQ(page.type, c.expectedType);
        // The page must cover every line of the window and, at kLinesPerBlock per block, take more
        // than one block.
        EXPECT_EQ(page.height, window.heightPixels);
        EXPECT_GT(page.blocks, 1u);
        const bool color = c.composition == C::RGB;
        const vftest::TestImage image = sourceImage(color ? 3 : 1);
        if (c.composition == C::LINEART) {
            // Accepts either the pixel width rounded up to a multiple of 8 or the exact pixel
            // width: for 101 pixels, 104 or 101.
            EXPECT_EQ(page.width, (window.widthPixels + 7) / 8 * 8 == page.width ? page.width : window.widthPixels);
            // Bi-level lines are compared exactly with the thresholded source, whether raw or
            // decoded from JBIG.
            EXPECT_EQ(page.lines, vftest::ToBilevel(image));
        } else if (c.compressionTypes == 0x41) {
            EXPECT_EQ(page.width, window.widthPixels);
            // Lossy JPEG is compared with libjpeg-turbo's decode of the same blocks, within 3 per
            // byte.
            Bytes reference = JpegReference(image);
            if (c.expectedType == T::BGR_TRIPLETS) reference = Swapped(reference);
            EXPECT_LE(WorstDifference(page.lines, reference), 3);
        } else {
            EXPECT_EQ(page.width, window.widthPixels);
            // Raw grey and colour must match the source exactly, with each triplet swapped for
            // BGR.
            EXPECT_EQ(page.lines, c.expectedType == T::BGR_TRIPLETS ? Swapped(image.pixels) : image.pixels);
        }
        bool next = true;
        // next is preset to true, so the expectation shows that the query actually cleared it.
        EXPECT_EQ(session->queryNextPage(next), VSIPRes::SUCCESS);
        EXPECT_FALSE(next) << "one page on the glass";
        EXPECT_EQ(session->close(), VSIPRes::SUCCESS);
        // close must release the reservation on the simulated scanner.
        EXPECT_FALSE(scanner.reserved());
    }
}

TEST_F(SessionOverTcp, FeederAndDuplexJobsRunUntilTheFeederIsEmpty) {
    const struct {
        uint32_t source;
        unsigned pages;
    } cases[] = {{VSIPParamSourceType::ADF, 1}, {VSIPParamSourceType::ADF, 3}, {VSIPParamSourceType::DUPLEX_LONG_EDGE, 4}};
    vftest::SimulatedCapabilities caps;
    // The scanner type includes duplex, so the duplex source is accepted, unlike the flatbed-only
    // scanner in OpenRefusals.
    caps.scannerType = vsip::FLATBED | vsip::SHEET_LINE | vsip::DUPLEX_SIDE | vsip::DUPLEX_PATH;
    caps.compressionTypes = 0x01;  // raw grey: compared exactly
    for (const auto& c : cases) {
        scanner.setCapabilities(caps);
        scanner.setPageMaker([](const vftest::SimulatedWindow& w) { return vftest::MakePageFor(w, kLinesPerBlock); },
                             c.pages);
        std::unique_ptr<VSIPSession> session = makeSession();
        ASSERT_EQ(session->open(Parameters(C::GRAY, c.source)), VSIPRes::SUCCESS) << c.source;
        unsigned scanned = 0;
        bool next = true;
        // Pages are taken until queryNextPage reports none, and each page must equal the grey
        // source.
        while (next) {
            ScannedPage page;
            VSIPRes::E result;
            ASSERT_TRUE(scanPage(*session, O::RGB_TRIPLETS, page, result)) << VSIPRes::toString(result);
            EXPECT_EQ(page.lines, sourceImage(1).pixels);
            ++scanned;
            ASSERT_EQ(session->queryNextPage(next), VSIPRes::SUCCESS);
        }
        // The count must equal the pages given to the page maker: 1, 3 or 4.
        EXPECT_EQ(scanned, c.pages);
        EXPECT_EQ(session->close(), VSIPRes::SUCCESS);
    }
}

TEST_F(SessionOverTcp, CompressedBlocksAsReadStayCompressed) {
    std::unique_ptr<VSIPSession> session = makeSession();
    ASSERT_EQ(session->open(Parameters(C::LINEART)), VSIPRes::SUCCESS);
    // AS_IS hands out the block still JBIG-coded, while the uncompressed type says what it decodes
    // to.
    ASSERT_EQ(session->getImageBlock(O::AS_IS, block), VSIPRes::SUCCESS);
    EXPECT_EQ(block.getDataType(), uint32_t(T::JBIG_DATA));
    EXPECT_EQ(block.getUncompressedDataType(), uint32_t(T::BW_BITS));
    // Conversion 7 is not a known value; it is rejected and an error is logged.
    EXPECT_EQ(session->getImageBlock(7, block), VSIPRes::INVALID_PARAMETER) << "an unknown conversion";
    EXPECT_TRUE(wasLogged("[ERROR] VSIPSession::getImageBlock: failed, INVALID_PARAMETER"));
    EXPECT_EQ(session->close(), VSIPRes::SUCCESS);
}

TEST_F(SessionOverTcp, OpenRefusals) {
    std::unique_ptr<VSIPSession> session = makeSession();
    // Authentication is refused as unsupported, and reading before open is refused too.
    EXPECT_EQ(session->authenticateUser("u", "p", 1, 0), VSIPRes::NOT_SUPPORTED);
    EXPECT_EQ(session->getImageBlock(block), VSIPRes::INVALID_PARAMETER) << "not opened";

    // A duplex unit the scanner lacks: refused after RESERVE, with ABORT and RELEASE.
    vftest::SimulatedCapabilities caps;
    caps.scannerType = vsip::FLATBED;
    scanner.setCapabilities(caps);
    scanner.clearRecords();
    // The refusal comes after the reservation, so exactly one ABORT and one RELEASE must be sent
    // and the session stays closed.
    EXPECT_EQ(session->open(Parameters(C::RGB, VSIPParamSourceType::DUPLEX_LONG_EDGE)), VSIPRes::INVALID_PARAMETER);
    EXPECT_TRUE(wasLogged("Doc Source Type is not supported by the scanner"));
    EXPECT_EQ(scanner.commands(vsip::ABORT).size(), 1u);
    EXPECT_EQ(scanner.commands(vsip::RELEASE).size(), 1u);
    EXPECT_FALSE(session->isOpened());

    scanner.setCapabilities(vftest::SimulatedCapabilities());
    ASSERT_EQ(session->open(Parameters(C::RGB)), VSIPRes::SUCCESS);
    // Records are cleared, so the empty check below sees only what the second open sent.
    scanner.clearRecords();
    EXPECT_EQ(session->open(Parameters(C::RGB)), VSIPRes::INVALID_PARAMETER) << "already opened";
    EXPECT_TRUE(scanner.received().empty()) << "nothing sent";

    // A pause set while open is reset by close.
    session->setAfterAcquirePause(1);
    EXPECT_EQ(session->close(), VSIPRes::SUCCESS);
    EXPECT_EQ(session->getAfterAcquirePause(), 0u) << "close resets the pauses";
    // A second close on a closed session is refused.
    EXPECT_EQ(session->close(), VSIPRes::INVALID_PARAMETER);
}

// Empty blocks in the middle of a page and an empty block that ends it.
TEST_F(SessionOverTcp, EmptyBlocksKeepThePageWhole) {
    // Four runs: strict and lenient sessions, each with grey raw and bi-level JBIG.
    for (bool strict : {true, false}) {
        for (uint32_t composition : {uint32_t(C::GRAY), uint32_t(C::LINEART)}) {
            SCOPED_TRACE(strict ? "strict" : "lenient");
            vftest::SimulatedCapabilities caps;
            caps.compressionTypes = 0x11;  // grey raw, bi-level JBIG
            scanner.setCapabilities(caps);
            // Puts 16-byte empty blocks at positions 1 and 2 and at the end, so the page is
            // interrupted twice and ends with an empty block.
            scanner.setPageMaker(
                [](const vftest::SimulatedWindow& w) {
                    vftest::SimulatedPage page = vftest::MakePageFor(w, kLinesPerBlock);
                    vftest::SimulatedBlock empty;
                    empty.data = Bytes(16, 0);
                    page.insert(page.begin() + 1, empty);
                    page.insert(page.begin() + 2, empty);
                    page.push_back(empty);  // the page's end comes empty
                    return page;
                },
                1);
            std::unique_ptr<VSIPSession> session = makeSession(strict);
            VSIPParameters p = Parameters(composition);
            ASSERT_EQ(session->open(p), VSIPRes::SUCCESS);
            ScannedPage page;
            VSIPRes::E result;
            ASSERT_TRUE(scanPage(*session, O::RGB_TRIPLETS, page, result)) << VSIPRes::toString(result);
            const vftest::TestImage image = sourceImage(1);
            // The empty blocks must add nothing: the lines equal the source, thresholded for
            // bi-level.
            EXPECT_EQ(page.lines, composition == C::GRAY ? image.pixels : vftest::ToBilevel(image));
            // Each READ must be followed by exactly one READ IMAGE, empty blocks included.
            EXPECT_EQ(scanner.commands(vsip::READ).size(), scanner.commands(vsip::READ_IMAGE).size())
                << "one READ IMAGE per READ";
            EXPECT_EQ(session->close(), VSIPRes::SUCCESS);
            // Cleared so that the next run's READ counts start from zero.
            scanner.clearRecords();
        }
    }
}

// A strict session skips empty blocks inside a page with new READs, but not for ever: a scanner
// that answers only empty blocks makes the read fail.
TEST_F(SessionOverTcp, StrictSessionGivesUpOnEndlessEmptyBlocks) {
    vftest::SimulatedCapabilities caps;
    caps.compressionTypes = 0x01;
    scanner.setCapabilities(caps);
    scanner.setPageMaker(
        [](const vftest::SimulatedWindow& w) {
            vftest::SimulatedPage page = vftest::MakePageFor(w, kLinesPerBlock);
            vftest::SimulatedBlock empty;
            empty.data = Bytes(16, 0);
            // 3000 empty blocks come before the data; the session is expected to give up with
            // PROTOCOL_ERROR after at most 1000 READs.
            page.insert(page.begin(), 3000, empty);
            return page;
        },
        1);
    std::unique_ptr<VSIPSession> session = makeSession(true);
    ASSERT_EQ(session->open(Parameters(C::GRAY)), VSIPRes::SUCCESS);
    EXPECT_EQ(session->getImageBlock(O::RGB_TRIPLETS, block), VSIPRes::PROTOCOL_ERROR);
    EXPECT_LE(scanner.commands(vsip::READ).size(), 1000u);
    EXPECT_EQ(scanner.commands(vsip::READ).size(), scanner.commands(vsip::READ_IMAGE).size());
    EXPECT_EQ(session->close(), VSIPRes::SUCCESS);
}

// The image bytes of a block come after READ IMAGE has timed out: the session takes them off the
// connection, so that closing works and the next scan on the same device gets a whole page.
TEST_F(SessionOverTcp, NextScanAfterATransferTimeOutSucceeds) {
    // Reopens the device with 500 as its read time-out, far below the 2500 delay set below and the
    // session's 10000 READ wait.
    device.close();
    openDevice(500);
    vftest::SimulatedCapabilities caps;
    caps.compressionTypes = 0x01;
    scanner.setCapabilities(caps);
    // Two pages, so the second session still has a page to scan.
    scanner.setPageMaker([](const vftest::SimulatedWindow& w) { return vftest::MakePageFor(w, kLinesPerBlock); }, 2);

    std::unique_ptr<VSIPSession> session = makeSession();
    session->setReadCmdWaitTimeout(10000);
    ASSERT_EQ(session->open(Parameters(C::GRAY)), VSIPRes::SUCCESS);
    // Far beyond the device's read time-out, well within the session's patience for late bytes.
    scanner.addFault(SimulatedFault(SimulatedFault::Delay, vsip::READ_IMAGE, 2500));
    // The block's bytes arrive late: the first call reports DEVICE_TIMEOUT, and close must still
    // succeed.
    EXPECT_EQ(session->getImageBlock(O::RGB_TRIPLETS, block), VSIPRes::DEVICE_TIMEOUT);
    EXPECT_EQ(session->close(), VSIPRes::SUCCESS);
    session.reset();

    // A new session on the same device must read a whole page equal to the source, so the first
    // block's late bytes must not be taken as part of it.
    std::unique_ptr<VSIPSession> next = makeSession();
    ASSERT_EQ(next->open(Parameters(C::GRAY)), VSIPRes::SUCCESS);
    ScannedPage page;
    VSIPRes::E result;
    ASSERT_TRUE(scanPage(*next, O::RGB_TRIPLETS, page, result)) << VSIPRes::toString(result);
    EXPECT_EQ(page.lines, sourceImage(1).pixels);
    EXPECT_EQ(next->close(), VSIPRes::SUCCESS);
}

// What goes wrong in the middle of a page ends the transfer with a result, and the session closes.
TEST_F(SessionOverTcp, FaultsMidPage) {
    const struct {
        const char* name;
        SimulatedFault fault;
        VSIPRes::E result;  // SUCCESS: any failure
    } cases[] = {
        {"jam", SimulatedFault::StateAt(vsip::READ, vsip::JAM).from(2), VSIPRes::DOCUMENT_JAM},
        {"cover open", SimulatedFault::StateAt(vsip::READ, vsip::COVER_OPEN).from(2), VSIPRes::COVER_OPEN},
        {"stall", SimulatedFault::StallAt(vsip::READ_IMAGE).from(2), VSIPRes::SUCCESS},
        {"disconnect", SimulatedFault::DisconnectAt(vsip::READ_IMAGE).from(2), VSIPRes::SUCCESS},
        {"block shorter than announced", SimulatedFault(SimulatedFault::Truncate, vsip::READ_IMAGE, 100).from(2),
         VSIPRes::SUCCESS},
        {"garbage answer", SimulatedFault(SimulatedFault::Garbage, vsip::READ).from(2), VSIPRes::SUCCESS},
    };
    // Each case starts with no faults and a fresh one-page maker, then arms its fault only after
    // open has succeeded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.clearFaults();
        scanner.setPageMaker([](const vftest::SimulatedWindow& w) { return vftest::MakePageFor(w, kLinesPerBlock); },
                             1);
        std::unique_ptr<VSIPSession> session = makeSession();
        ASSERT_EQ(session->open(Parameters(C::RGB)), VSIPRes::SUCCESS);
        scanner.addFault(c.fault);
        ScannedPage page;
        VSIPRes::E result = VSIPRes::SUCCESS;
        // The scan is expected to stop before the last block, with result holding the failure.
        EXPECT_FALSE(scanPage(*session, O::RGB_TRIPLETS, page, result));
        if (c.result != VSIPRes::SUCCESS) {
            EXPECT_EQ(result, c.result) << VSIPRes::toString(result);
        } else {
            EXPECT_NE(result, VSIPRes::SUCCESS);
        }
        // close's result is not checked; the test only expects the session to end up closed.
        session->close();
        EXPECT_FALSE(session->isOpened());
        session.reset();
        scanner.clearFaults();
        // The device is reopened after each case, so the next case starts on a fresh connection
        // whatever the fault left behind.
        device.close();
        openDevice();
    }
}

TEST_F(SessionOverTcp, CancelDuringAReadWait) {
    std::unique_ptr<VSIPSession> session = makeSession();
    ASSERT_EQ(session->open(Parameters(C::GRAY)), VSIPRes::SUCCESS);
    // The scanner stays busy on READ; the callback refuses at its next calls.
    scanner.addFault(SimulatedFault::BusyAt(vsip::READ, 0));
    callback.refuseAt = callback.calls + 3;
    EXPECT_EQ(session->getImageBlock(block), VSIPRes::CANCEL);
    // The fault and the refusal are cleared before close, which must then succeed.
    scanner.clearFaults();
    callback.refuseAt = 0;
    EXPECT_EQ(session->close(), VSIPRes::SUCCESS);
}

// The keep-alive thread between pages: stopped by every operation, by close and by destruction at
// any point of its cycle (run under TSan).
TEST_F(SessionOverTcp, KeepAliveBetweenPages) {
    VSIPParameters p = Parameters(C::GRAY);
    p.timeoutProtocol = true;
    std::unique_ptr<VSIPSession> session = makeSession();
    // A short period of 20 lets several keep-alives arrive after the last block.
    session->setTimeoutProtocolPeriod(20);
    ASSERT_EQ(session->open(p), VSIPRes::SUCCESS);
    ScannedPage page;
    VSIPRes::E result;
    ASSERT_TRUE(scanPage(*session, O::RGB_TRIPLETS, page, result));
    // Waits for at least two keep-alives instead of sleeping for a fixed time, because a loaded
    // machine may delay the thread.
    EXPECT_TRUE(WaitUntil([&] { return keepAlives() >= 2; })) << "keep-alives every period after the last block";
    bool next = true;
    EXPECT_EQ(session->queryNextPage(next), VSIPRes::SUCCESS);
    // The query joined the thread, and each keep-alive waits for its answer: none can come later.
    const size_t sent = keepAlives();
    // Sleeps for three periods; the count must not change.
    SThread::Sleep(60);
    EXPECT_EQ(keepAlives(), sent) << "stopped by the next page query";
    // The session logs that the keep-alive routine started.
    EXPECT_TRUE(wasLogged("Timeout Routine start: TRUE"));
    EXPECT_EQ(session->close(), VSIPRes::SUCCESS);

    // Close and destruction at every point of the cycle: before the first keep-alive, during
    // one, between two.
    for (unsigned delay = 0; delay < 60; delay += 7) {
        // Each pass, at delays 0, 7, …, 56 against a period of 10, stops the thread at a different
        // point of its cycle; a fresh one-page maker is installed per pass.
        scanner.setPageMaker([](const vftest::SimulatedWindow& w) { return vftest::MakePageFor(w, kLinesPerBlock); },
                             1);
        std::unique_ptr<VSIPSession> s = makeSession();
        s->setTimeoutProtocolPeriod(10);
        ASSERT_EQ(s->open(p), VSIPRes::SUCCESS);
        ScannedPage pg;
        ASSERT_TRUE(scanPage(*s, O::RGB_TRIPLETS, pg, result));
        // Keep-alive answers are delayed, so a close or destruction can land while one is waiting.
        scanner.addFault(SimulatedFault(SimulatedFault::Delay, vsip::TIMEOUT_PROTOCOL, 3, 0));
        SThread::Sleep(delay);
        // Odd delays (7, 21, 35 and 49) close first; the others go straight to destruction with
        // the thread possibly running.
        if (delay % 2) {
            EXPECT_EQ(s->close(), VSIPRes::SUCCESS);
        }
        s.reset();  // destroys a session whose thread may be running
        scanner.clearFaults();
    }
}

// A keep-alive that fails ends its thread; the next page's last block starts a new one.
TEST_F(SessionOverTcp, KeepAliveEndsOnItsFirstFailure) {
    // ADF with two pages, so a second page exists after the first.
    VSIPParameters p = Parameters(C::GRAY, VSIPParamSourceType::ADF);
    p.timeoutProtocol = true;
    scanner.setPageMaker([](const vftest::SimulatedWindow& w) { return vftest::MakePageFor(w, kLinesPerBlock); }, 2);
    std::unique_ptr<VSIPSession> session = makeSession();
    session->setTimeoutProtocolPeriod(10);
    ASSERT_EQ(session->open(p), VSIPRes::SUCCESS);
    ScannedPage page;
    VSIPRes::E result;
    // Armed before the page is scanned, so it strikes the first keep-alive sent after the last
    // block.
    scanner.addFault(SimulatedFault::DisconnectAt(vsip::TIMEOUT_PROTOCOL));
    ASSERT_TRUE(scanPage(*session, O::RGB_TRIPLETS, page, result));
    ASSERT_TRUE(WaitUntil([&] { return threadFailed(); })) << logText();
    // Exactly one keep-alive: the thread sends nothing after its failure.
    EXPECT_EQ(keepAlives(), 1u) << "the thread ended on the failure";
    // close's result is not checked after the failed keep-alive.
    session->close();
}

}  // namespace
