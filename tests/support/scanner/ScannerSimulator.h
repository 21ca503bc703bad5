#pragma once
// A VSIP scanner in software, written from the protocol and sharing no code with the scan SDK:
// it takes the bytes a host writes (bulk pipe or TCP stream) and its endpoint-zero requests, and
// answers every command with correct framing. A test configures what it can do (capabilities),
// what it scans (pages of image blocks), and what goes wrong at which command (faults); it
// records every command it received, so that a test can assert on the exact bytes sent.
//
// Transports sit on top: ScannerTcpServer (loopback, port 9400), SimulatedScannerPort (an
// in-process USB-side port) and the umockdev printer of the USB tests.
//
//   vftest::ScannerSimulator scanner;
//   scanner.setPages({vftest::RawPage(image, 64)});
//   scanner.addFault(vftest::SimulatedFault::BusyAt(vftest::vsip::RESERVE, 2));
//   ... talk to it ...
//   scanner.commands(vftest::vsip::SET_WINDOW)[0]   // the 25 bytes the host sent
//
// Thread-safe: transports call it from their own threads while the test configures and reads it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vftest {

typedef std::vector<uint8_t> Bytes;

// The protocol's numbers, as the scanner sees them.
namespace vsip {
enum Opcode : uint8_t {
    ABORT = 0x06,
    INQUIRY = 0x12,
    EXTENDED_INQUIRY = 0x13,
    RESERVE = 0x16,
    RELEASE = 0x17,
    CHECK_START_EVENT = 0x20,
    TIMEOUT_PROTOCOL = 0x22,
    SET_WINDOW = 0x24,
    SET_EXTENDED_WINDOW = 0x25,
    READ = 0x28,
    READ_IMAGE = 0x29,
    OBJECT_POSITION = 0x31,
    EXCHANGE_PUBLIC_KEY = 0x64,
    USER_AUTHENTICATION = 0x66,
    // Not a command: the endpoint-zero wake request, so that faults can name it.
    WAKE = 0x99,
};
enum Status : uint8_t { GOOD = 0, CHECK_CONDITION = 2, CANCEL = 4, BUSY = 8, IN_USE = 9, NOT_SUPPORT = 255 };
enum Message : uint8_t {
    NO_CODE = 0x00,
    INFO = 0x10,
    STATE = 0x20,
    PARAMS = 0x30,
    LINK_BLOCK = 0x80,
    END_BLOCK = 0x81,
};
enum State : uint16_t {
    READY = 0x0001,
    NO_DOCUMENT = 0x0010,
    JAM = 0x0020,
    COVER_OPEN = 0x0040,
    WARMING_UP = 0x0080,
    LOCKED = 0x0100,
    INVALID_AREA = 0x0200,
    BUSY_STATE = 0x0400,
    SECURITY = 0x0800,
    ZAVORUVE = 0x1000,
    QUOTA = 0x2000,
};
// INQUIRY bits.
enum ScannerType : uint8_t {
    SHEET_SHUTTLE = 0x01,
    SHEET_LINE = 0x02,
    FLATBED = 0x04,
    DUPLEX_PATH = 0x08,
    DUPLEX_SIDE = 0x10,
    START_FROM_SCANNER = 0x40,
    PAGE_COUNT = 0x80,
};
enum Compression : uint8_t {
    NO_COMPRESS = 0,
    JBIG = 4,
    JPEG_LOSSY = 6,
};
enum Feature : uint8_t {
    EXTENDED_INQUIRY_FEATURE = 0x01,
    ENCRYPTION_FEATURE = 0x02,
    AUTHENTICATION_FEATURE = 0x04,
    TIMEOUT_FEATURE = 0x08,
    EXTENDED_WINDOW_FEATURE = 0x10,
};
}  // namespace vsip

// What the scanner answers to INQUIRY and EXTENDED INQUIRY, field by field.
struct SimulatedCapabilities {
    std::string identification = "VELMORA  MFP 3300 Series";  // vendor word, blanks, product
    uint32_t resolutions = 0x29933;  // device bits: 75, 150, 200, 300, 600, 1200, 100, 2400, 4800 dpi
    uint8_t scannerType = vsip::FLATBED | vsip::SHEET_LINE | vsip::DUPLEX_SIDE | vsip::START_FROM_SCANNER;
    uint8_t imageComposition = 0x2B;  // LINEART, HALF_TONE, GRAY8, RGB24
    uint32_t maxWidth = 10200;        // 1/1200 inch
    uint32_t maxLength = 16800;
    uint8_t colorSequence = 0;
    uint8_t colorStructure = 0;     // 0: triplets, 1: lines
    uint8_t compressionTypes = 0x51;  // uncompressed, JBIG, lossy JPEG
    uint8_t bandStructure = 0;
    uint8_t ccdMode = 0;
    uint8_t documentStatus = 2;  // 1 not loaded, 2 loaded
    uint8_t flatbedReference = 0;
    uint32_t maxAdfLength = 0;      // 0: the maximum length
    uint32_t maxFlatbedLength = 14031;
    uint8_t firmwareMajor = 1, firmwareMinor = 7;
    uint8_t jobTimeout = 60, waitingTimeout = 30;
    uint8_t features = vsip::EXTENDED_INQUIRY_FEATURE | vsip::TIMEOUT_FEATURE | vsip::EXTENDED_WINDOW_FEATURE;

    // EXTENDED INQUIRY
    uint8_t brightness = 100, contrast = 100, blurSharpness = 4, fringeRemoval = 0, backgroundRemoval = 0;
    uint8_t rotation = 0, currentOrientation = 0, extendedBrightness = 0, encryptionMode = 0, accountingModes = 0;
    // Square sets: bits 0..9 for 75, 100, 150, 200, 300, -, 600, 1200, 2400, 4800 dpi.
    uint16_t flatbedColor = 0x00DF, adfColor = 0x005F, flatbedGray = 0x00DF, adfGray = 0x005F;
    uint16_t flatbedBW = 0x00DF, adfBW = 0x005F;
    uint8_t colorThreshold = 0, anotherPage = 0, grayThreshold = 0, bwThreshold = 0;
    uint8_t defaultResolution = 5, sbsc = 0;

    uint8_t sensorVendorId = 0x11;  // SET WINDOW answer byte 18

    Bytes inquiryAnswer() const;          // 70 bytes
    Bytes extendedInquiryAnswer() const;  // 255 bytes

    // The square set bits of these resolutions (75, 100, 150, 200, 300, 600, 1200, 2400, 4800
    // dpi); 0 when one of them is none of these.
    static uint16_t SquareSet(const std::vector<unsigned>& dpi);
    // Every mode on both sources scans at the same square set.
    void setAllSquareSets(uint16_t set) {
        flatbedColor = adfColor = flatbedGray = adfGray = flatbedBW = adfBW = set;
    }

    // A flatbed with a duplex feeder, colour, grey and bi-level, JPEG and JBIG.
    static SimulatedCapabilities FlatbedAndFeeder() { return SimulatedCapabilities(); }
    // A flatbed only, without extended inquiry.
    static SimulatedCapabilities FlatbedOnly();
};

// One image block: what READ announces and what READ IMAGE then sends.
struct SimulatedBlock {
    Bytes data;
    uint16_t lines = 0;           // READ bytes 8-9
    uint16_t width = 0;           // READ bytes 10-11: pixels, or bytes for bi-level data
    int64_t announcedSize = -1;   // READ bytes 4-7; -1: the data's size
};
typedef std::vector<SimulatedBlock> SimulatedPage;

// The window of the last SET WINDOW PARAMETERS, as the scanner understood it.
struct SimulatedWindow {
    uint32_t widthPixels = 0;
    uint32_t heightPixels = 0;
    uint32_t resolutionX = 0, resolutionY = 0;  // dpi
    uint8_t composition = 0;                    // 0 LINEART, 1 HALF_TONE, 3 GRAY, 5 RGB
    uint8_t compression = 0;                    // as answered
    uint8_t source = 0;                         // 0x40 FLATBED, 0x20 ADF, 0x10 / 0x11 DUPLEX, 0x80 AUTO
    uint8_t colorStructure = 0;                 // from the capabilities: 0 triplets, 1 lines
};
// Makes a page that fits a window (see MakePageFor in TestPages.h).
typedef std::function<SimulatedPage(const SimulatedWindow&)> PageMaker;

// Something that goes wrong at a command: from its first-th occurrence on (1-based), count times
// (0: every time after), or for forMs milliseconds from its first match.
struct SimulatedFault {
    enum Kind {
        Busy,          // status BUSY (the packet layer repeats the command)
        State,         // CHECK CONDITION with message STATE and this state word (value)
        WarmUp,        // state "warming up" with a wait of value x 10 ms
        Status,        // this status byte (value)
        MessageCode,   // this message code (value)
        StartCode,     // this start code (value)
        LengthDelta,   // the length field plus value (as int32)
        Truncate,      // value bytes fewer than due (answers and image data alike)
        Extend,        // value bytes more than due
        Garbage,       // the answer's bytes replaced by noise
        Replace,       // the answer replaced by bytes
        Stall,         // no answer at all
        Disconnect,    // the device drops the connection (TCP) or off the bus (USB)
        Delay,         // the answer comes value ms late
        // Over TCP only: the answer goes out in pieces of `piece` bytes, value ms apart (a
        // scanner that trickles, or one paced just inside the host's time-out).
        Pace,
        // Over TCP only: value bytes of zeros follow the answer, made as they are sent (a block
        // of any size without the memory for it).
        Pad,
    };
    static const uint8_t kAnyCommand = 0xFF;

    Kind kind;
    uint8_t opcode;  // or kAnyCommand
    unsigned first = 1;
    unsigned count = 1;
    unsigned forMs = 0;
    uint32_t value = 0;
    Bytes bytes;
    uint32_t piece = 1;  // Pace

    SimulatedFault(Kind k, uint8_t op, uint32_t v = 0, unsigned times = 1) : kind(k), opcode(op), count(times), value(v) {}
    SimulatedFault& from(unsigned occurrence) {
        first = occurrence;
        return *this;
    }
    SimulatedFault& during(unsigned ms) {
        forMs = ms;
        count = 0;
        return *this;
    }

    static SimulatedFault BusyAt(uint8_t op, unsigned times = 1) { return SimulatedFault(Kind::Busy, op, 0, times); }
    static SimulatedFault StateAt(uint8_t op, uint16_t state, unsigned times = 1) {
        return SimulatedFault(Kind::State, op, state, times);
    }
    static SimulatedFault StatusAt(uint8_t op, uint8_t status, unsigned times = 1) {
        return SimulatedFault(Kind::Status, op, status, times);
    }
    static SimulatedFault StallAt(uint8_t op) { return SimulatedFault(Kind::Stall, op); }
    static SimulatedFault DisconnectAt(uint8_t op) { return SimulatedFault(Kind::Disconnect, op); }
    // Every answer to op from its first-th on, piece bytes each intervalMs.
    static SimulatedFault PaceAt(uint8_t op, uint32_t piece, uint32_t intervalMs) {
        SimulatedFault f(Kind::Pace, op, intervalMs, 0);
        f.piece = piece;
        return f;
    }
    static SimulatedFault PadAt(uint8_t op, uint32_t bytes, unsigned times = 1) {
        return SimulatedFault(Kind::Pad, op, bytes, times);
    }
    static SimulatedFault ReplaceAt(uint8_t op, Bytes answer, unsigned times = 1) {
        SimulatedFault f(Kind::Replace, op, 0, times);
        f.bytes = std::move(answer);
        return f;
    }
};

// A command as the scanner received it.
struct ReceivedCommand {
    enum Channel { Bulk, EndpointZero } channel = Bulk;
    Bytes bytes;  // the command's bytes (bulk); empty for endpoint zero
    uint8_t requestType = 0, request = 0;
    uint16_t value = 0, index = 0, length = 0;
    uint8_t opcode() const { return bytes.size() > 2 ? bytes[2] : 0; }
};

// What goes back for one command.
struct SimulatorReply {
    Bytes bytes;
    bool answered = true;     // false: nothing comes back
    bool disconnect = false;  // the connection ends (after the delay)
    unsigned delayMs = 0;
    // Pace and Pad (TCP only): zeros after the bytes, and the pieces the answer goes out in.
    uint64_t padBytes = 0;
    uint32_t paceBytes = 0;  // 0: all at once
    unsigned paceMs = 0;
};

class ScannerSimulator {
public:
    enum EndpointZero {
        EP0_SUPPORTED,
        EP0_NOT_SUPPORTED,  // answers "NOTSPPRT"
        EP0_EMPTY,          // answers with no bytes
    };

    explicit ScannerSimulator(const SimulatedCapabilities& capabilities = SimulatedCapabilities());

    // --- configuration
    void setCapabilities(const SimulatedCapabilities& capabilities);
    SimulatedCapabilities capabilities() const;
    // Pages wait in the feeder (or on the glass) in order; OBJECT POSITION takes the next one, a
    // READ without one takes it too. Scanned pages are gone.
    void setPages(std::vector<SimulatedPage> pages);
    void addPage(SimulatedPage page);
    // Pages made to fit the window when the scanner needs one and none waits; count pages in all.
    void setPageMaker(PageMaker maker, unsigned count);
    SimulatedWindow window() const;
    void addFault(const SimulatedFault& fault);
    void clearFaults();
    // CHECK START EVENT answers "still waiting" (status BUSY) this many times before the start.
    void setStartKeyAfterPolls(unsigned polls);
    // The verdict of USER AUTHENTICATION (answer byte 9).
    void setAuthenticationResult(uint8_t result);
    // Overrides the compression SET WINDOW answers with (-1: the one asked for).
    void setAnsweredCompression(int compression);
    // The pixel sizes SET WINDOW answers are scaled by percent (100: exact).
    void setPixelScale(unsigned percent);

    // --- USB endpoint zero
    void setEndpointZero(EndpointZero mode);
    // Asleep: vendor requests answer "MPS-MODE" until the wake request; it falls asleep again
    // after the first `times - 1` wake-ups.
    void setAsleep(unsigned times = 1);
    void setWakeAnswer(const Bytes& answer);

    // --- transports
    // Bytes the host wrote; one reply per complete command (partial commands wait for the rest).
    std::vector<SimulatorReply> bulkOut(const uint8_t* data, size_t size);
    // One endpoint-zero request. Not answered: the request never completes (a stalled pipe is
    // answered=false with disconnect=false and delay 0; the transport decides).
    SimulatorReply control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length);
    // A new connection: bytes of a half-received command are dropped.
    void connectionStarted();

    // --- records
    std::vector<ReceivedCommand> received() const;
    // The bytes of every bulk command with this opcode, in order.
    std::vector<Bytes> commands(uint8_t opcode) const;
    // The opcodes of all commands in order (endpoint-zero inquiries as INQUIRY / EXTENDED INQUIRY).
    Bytes opcodes() const;
    Bytes garbage() const;  // bytes dropped because no command started with them
    size_t connections() const;
    bool reserved() const;
    size_t pagesLeft() const;
    void clearRecords();

private:
    struct ActiveFault {
        SimulatedFault fault;
        unsigned seen = 0;
        bool started = false;
        std::chrono::steady_clock::time_point startedAt;
    };

    SimulatorReply execute(const Bytes& command);
    SimulatorReply answerCommand(const Bytes& command, bool sideEffects);
    std::vector<const SimulatedFault*> matchingFaults(uint8_t opcode);
    void applyFaults(uint8_t opcode, uint8_t subCode, const std::vector<const SimulatedFault*>& faults,
                     SimulatorReply& reply);

    Bytes setWindowAnswer(const Bytes& command);
    Bytes readAnswer();
    // Takes the next waiting (or made) page as the current one; false when there is none.
    bool takePage();

    mutable std::mutex m_mutex;
    SimulatedCapabilities m_caps;
    std::vector<SimulatedPage> m_pages;  // waiting
    SimulatedPage m_current;             // being scanned
    size_t m_nextBlock = 0;
    bool m_hasCurrent = false;
    PageMaker m_pageMaker;
    unsigned m_pagesToMake = 0;
    SimulatedWindow m_window;
    Bytes m_pending;  // the image bytes of the announced block
    bool m_hasPending = false;
    std::vector<ActiveFault> m_faults;
    unsigned m_startKeyPolls = 0;
    uint8_t m_authenticationResult = 0;
    int m_answeredCompression = -1;
    unsigned m_pixelScale = 100;
    EndpointZero m_ep0 = EP0_SUPPORTED;
    bool m_asleep = false;
    unsigned m_sleepsLeft = 0;
    Bytes m_wakeAnswer;
    bool m_reserved = false;

    Bytes m_input;
    std::vector<ReceivedCommand> m_received;
    Bytes m_garbage;
    size_t m_connections = 0;
};

}  // namespace vftest
