// The scan session between the scanner device and the protocol, over a scripted protocol link:
// a page always delivers the bytes the front end was promised (filler after a short page, the
// surplus of a long one dropped), blocks are read at their own layout's stride and only within
// their buffer, a cancelled session answers CANCEL, and the next page re-arms the counters.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "vf/sane/Cutter.h"
#include "vf/sane/session/Session.h"

using namespace SANEBackendVMFP;
using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;

namespace {

// One block the scripted link hands out. Every byte holds `value`, so each byte of a delivered
// page shows which block it came from. A `result` other than SUCCESS is returned as it stands and
// fills no block.
struct ScriptedBlock {
    uint32_t type;
    uint32_t width, height;
    bool last;
    uint8_t value;           // every byte of the block
    VSIPRes::E result = VSIPRes::SUCCESS;
};

// IVFSession that answers from two queues instead of a device: image blocks from `blocks` and
// next-page answers from `nextPages`, each taken from the front as it is used.
class ScriptedLink : public IVFSession {
public:
    std::deque<ScriptedBlock> blocks;
    std::deque<bool> nextPages;
    bool opened = false;

    bool isOpened() override { return opened; }
    VSIPRes::E open(const Common::ISDeviceInfo&, const VSIPParameters&, VSIPResponseParameters&) override {
        opened = true;
        return VSIPRes::SUCCESS;
    }
    // An empty queue answers "no next page". Each call consumes at most one scripted answer.
    VSIPRes::E queryNextPage(bool& next) override {
        next = !nextPages.empty() && nextPages.front();
        if (!nextPages.empty()) nextPages.pop_front();
        return VSIPRes::SUCCESS;
    }
    VSIPRes::E getImageBlock(VSIPImageBlock& block) override {
        // Running out of script gives DEVICE_IO_ERROR, so a session that reads past the scripted
        // blocks fails instead of waiting.
        if (blocks.empty()) return VSIPRes::DEVICE_IO_ERROR;
        const ScriptedBlock b = blocks.front();
        blocks.pop_front();
        if (b.result != VSIPRes::SUCCESS) return b.result;
        block.clear();
        // The cases pair each type with a width whose line fits the job's line length: 16 gray
        // pixels or 16 RGB triplets for 16 or 48 bytes, and 128 bits for 16 bytes of lineart.
        const uint64_t size = VSIPImageBlockDataType::BytesPerLine(b.type, b.width) * b.height;
        EXPECT_EQ(VSIPRes::SUCCESS, block.init(b.type, uint32_t(size), b.width, b.height, b.last, b.type));
        // The guard keeps a block of zero lines from touching the data buffer.
        if (size != 0) std::memset(block.getDataBufferPtr(), b.value, size);
        return VSIPRes::SUCCESS;
    }
    VSIPRes::E close() override {
        opened = false;
        return VSIPRes::SUCCESS;
    }
};

// The scripted link ignores the device info it is given, so this one only has to exist; it hands
// out no port.
class NoDevice : public Common::ISDeviceInfo {
public:
    Common::ISDevicePort* createPort() const override { return nullptr; }
    void deletePort(Common::ISDevicePort*) const override {}
};

// Canceler and link are declared before the session, so they are built before the session that
// takes them.
struct Job {
    Canceler canceler;
    // The session owns the link through the unique_ptr below. Job keeps this raw pointer to fill
    // the queues, and it stays valid as long as `session` lives.
    ScriptedLink* link = new ScriptedLink;
    Session session{&canceler, std::unique_ptr<IVFSession>(link)};
    NoDevice device;

    // A grey job of width x lines pixels.
    VSIPRes::E open(uint32_t composition, unsigned long bpl, unsigned long lines, int filler) {
        VSIPParameters p;
        p.imageComposition = composition;
        VSIPResponseParameters response;
        // Bits per pixel: 24 for RGB, 8 for gray, 1 otherwise. The Cutter's pixels per line follow
        // from it: 48 RGB bytes give 48·8/24 = 16, and 16 lineart bytes give 128. The promised
        // size is bpl·lines.
        const int bits = composition == VSIPParamImageComposition::RGB ? 24 : composition == VSIPParamImageComposition::GRAY ? 8 : 1;
        return session.open(&device, p, new Cutter(bpl, bpl * 8 / unsigned(bits), bits, 1, 1, unsigned(filler)),
                            bpl * lines, response);
    }
    // Everything up to the end of the page in reads of chunk bytes; the last answer.
    uint32_t drain(std::vector<uint8_t>& out, unsigned long chunk = 1000) {
        std::vector<uint8_t> buffer(chunk);
        for (;;) {
            // Seeded with a value no read would produce, to prove that a non-success answer resets
            // it to 0.
            unsigned long length = 12345;
            const uint32_t r = session.get_data(buffer.data(), chunk, length);
            // Any answer other than SUCCESS ends the drain and is returned, kEndOfPage included.
            if (r != VSIPRes::SUCCESS) {
                EXPECT_EQ(0u, length);
                return r;
            }
            out.insert(out.end(), buffer.begin(), buffer.begin() + long(length));
        }
    }
};

TEST(Session, AShortPageIsMadeUpWithFillerAndALongOneCut) {
    struct Case {
        uint32_t composition;
        uint32_t type;
        int filler;
        unsigned lines;  // lines the scanner sends for a page of 10
    } cases[] = {
        {VSIPParamImageComposition::GRAY, VSIPImageBlockDataType::GRAY_BYTES, 255, 4},
        {VSIPParamImageComposition::LINEART, VSIPImageBlockDataType::BW_BITS, 0, 4},
        {VSIPParamImageComposition::GRAY, VSIPImageBlockDataType::GRAY_BYTES, 255, 17},
        {VSIPParamImageComposition::RGB, VSIPImageBlockDataType::RGB_TRIPLETS, 255, 10},
    };
    for (const Case& c : cases) {
        Job job;
        // RGB lines are 48 bytes (16 triplets) and the others 16 bytes. Lineart fits 128 one-bit
        // pixels into those 16 bytes.
        const unsigned long bpl = c.type == VSIPImageBlockDataType::RGB_TRIPLETS ? 48 : 16;
        const uint32_t width = c.type == VSIPImageBlockDataType::BW_BITS ? 128 : 16;
        ASSERT_EQ(VSIPRes::SUCCESS, job.open(c.composition, bpl, 10, c.filler));
        job.link->blocks = {{c.type, width, 3, false, 7}, {c.type, width, c.lines - 3, true, 9}};
        std::vector<uint8_t> page;
        // A chunk of 7 divides neither 16 nor 48, so reads straddle line boundaries.
        EXPECT_EQ(ISession::kEndOfPage, job.drain(page, 7));
        ASSERT_EQ(bpl * 10, page.size());
        const unsigned sent = std::min(c.lines, 10u);
        for (size_t i = 0; i < page.size(); ++i) {
            const size_t line = i / bpl;
            const int want = line < 3 ? 7 : (line < sent ? 9 : c.filler);
            ASSERT_EQ(want, page[i]) << "line " << line << " of " << c.lines;
        }
        // After the end of the page the session keeps answering kEndOfPage with length 0.
        unsigned long length = 5;
        uint8_t b[4];
        EXPECT_EQ(ISession::kEndOfPage, job.session.get_data(b, 4, length)) << "and again";
        EXPECT_EQ(0u, length);
    }
}

TEST(Session, ABlockOfAnotherLayoutOrFailingIsNoPage) {
    Job job;
    ASSERT_EQ(VSIPRes::SUCCESS, job.open(VSIPParamImageComposition::RGB, 48, 4, 255));
    // A gray line of 48 pixels is as long as the job's 48-byte RGB line, so only the block's
    // layout type is wrong here.
    job.link->blocks = {{VSIPImageBlockDataType::GRAY_BYTES, 48, 4, true, 1}};
    std::vector<uint8_t> page;
    EXPECT_EQ(VSIPRes::PROTOCOL_ERROR, job.drain(page));
    EXPECT_TRUE(page.empty());

    // The jam is passed through as the drain's answer. `page` is still empty from the first job.
    Job jam;
    ASSERT_EQ(VSIPRes::SUCCESS, jam.open(VSIPParamImageComposition::GRAY, 16, 4, 255));
    ScriptedBlock failing{VSIPImageBlockDataType::GRAY_BYTES, 16, 1, false, 1};
    failing.result = VSIPRes::DOCUMENT_JAM;
    jam.link->blocks = {failing};
    EXPECT_EQ(VSIPRes::DOCUMENT_JAM, jam.drain(page));
}

// One 16-byte line is read first, so the cancel lands in the middle of a page. The three later
// reads show that CANCEL with length 0 persists.
TEST(Session, ACancelledSessionAnswersCancelNotAnEmptySuccess) {
    Job job;
    ASSERT_EQ(VSIPRes::SUCCESS, job.open(VSIPParamImageComposition::GRAY, 16, 8, 255));
    job.link->blocks = {{VSIPImageBlockDataType::GRAY_BYTES, 16, 8, true, 3}};
    uint8_t b[16];
    unsigned long length = 0;
    ASSERT_EQ(VSIPRes::SUCCESS, job.session.get_data(b, 16, length));
    EXPECT_EQ(16u, length);
    job.canceler.cancel();
    for (int i = 0; i < 3; ++i) {
        // Seeded with 99 so the reset to 0 is visible.
        length = 99;
        EXPECT_EQ(VSIPRes::CANCEL, job.session.get_data(b, 16, length));
        EXPECT_EQ(0u, length);
    }
}

TEST(Session, TheNextPageReArmsTheCountersAndNoneLeavesThem) {
    Job job;
    ASSERT_EQ(VSIPRes::SUCCESS, job.open(VSIPParamImageComposition::GRAY, 16, 2, 255));
    job.link->blocks = {{VSIPImageBlockDataType::GRAY_BYTES, 16, 2, true, 5},
                        {VSIPImageBlockDataType::GRAY_BYTES, 16, 2, true, 6}};
    // The first ask consumes `true` and starts a page of two 16-byte lines of 6s. The second
    // consumes `false`, which gives NO_DOCUMENT.
    job.link->nextPages = {true, false};
    std::vector<uint8_t> page;
    EXPECT_EQ(ISession::kEndOfPage, job.drain(page));
    EXPECT_EQ(VSIPRes::SUCCESS, job.session.ask_for_next_page());
    // Cleared so that only the second page is compared, 32 bytes of 6.
    page.clear();
    EXPECT_EQ(ISession::kEndOfPage, job.drain(page));
    EXPECT_EQ(std::vector<uint8_t>(32, 6), page);
    EXPECT_EQ(VSIPRes::NO_DOCUMENT, job.session.ask_for_next_page());
    unsigned long length = 1;
    uint8_t b[4];
    EXPECT_EQ(ISession::kEndOfPage, job.session.get_data(b, 4, length)) << "the page stays finished";
}

TEST(SessionMonitor, WithoutASessionEverythingIsCancel) {
    // No session has been opened. Reads and next-page requests answer CANCEL, the cancel flag is
    // still recorded, and close returns with nothing to close.
    SessionMonitor monitor;
    uint8_t b[4];
    unsigned long length = 7;
    EXPECT_EQ(VSIPRes::CANCEL, monitor.get_data(b, 4, length));
    EXPECT_EQ(VSIPRes::CANCEL, monitor.ask_for_next_page());
    EXPECT_FALSE(monitor.isOpen());
    monitor.cancel();
    EXPECT_TRUE(monitor.isCancelled());
    monitor.close();  // nothing to close
}

}  // namespace
