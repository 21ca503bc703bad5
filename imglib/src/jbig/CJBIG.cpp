#include "vf/ImgLib/CJBIG.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "jbig/JBIGEstimation.h"

#define JBIG_INLINE inline __attribute__((always_inline))
#define JBIG_LIKELY(condition) __builtin_expect(!!(condition), 1)
#define JBIG_UNLIKELY(condition) __builtin_expect(!!(condition), 0)

namespace ImgLib {

namespace jbig {

// The arithmetic decoder's registers and the input it reads, copied into locals while lines decode.
struct SArithRegisters {
    uint32_t C;
    uint32_t A;
    uint32_t CT;
    const uint8_t* pos;
    const uint8_t* end;
    uint32_t* states;
    bool escapeCut;  // the input ended right after an 0xFF, which must wait for the next chunk
    bool ended;      // the data ended at ABORT or at a marker this decoder does not know
};

}  // namespace jbig

using jbig::SArithRegisters;

namespace {

constexpr uint8_t kEscape = 0xFF;
constexpr uint8_t kStuff = 0x00;
constexpr uint8_t kSDNORM = 0x02;
constexpr uint8_t kSDRST = 0x03;
constexpr uint8_t kABORT = 0x04;
constexpr uint8_t kNEWLEN = 0x05;
constexpr uint8_t kATMOVE = 0x06;
constexpr uint8_t kCOMMENT = 0x07;

constexpr uint8_t kOptionLRLTWO = 0x40;
constexpr uint8_t kOptionVLENGTH = 0x20;
constexpr uint8_t kOptionTPBON = 0x08;

constexpr uint32_t kHeaderSize = 20;
constexpr unsigned kContexts = 1024;
constexpr uint32_t kUnknownHeight = 0xFFFFFFFF;
constexpr uint64_t kMaxImageBytes = 0xFFFFFFFF;
// What the image buffer holds at first at most, unless one line needs more.
constexpr uint64_t kStartBytes = 1u << 20;
constexpr uint16_t kTypicalContext2Line = 0x195;
constexpr uint16_t kTypicalContext3Line = 0x0E5;

// Where the adaptive template pixel comes from: not used, the register of the line's last 32
// pixels, or the line's bytes already written (it lies at least 33 pixels back).
constexpr int kAdaptiveNone = 0;
constexpr int kAdaptiveRegister = 1;
constexpr int kAdaptiveMemory = 2;

// The markers in front of which the arithmetic decoder reads zeros: the end of a stripe and the
// floating marker segments.
constexpr bool MarkerEndsStripeData(uint8_t code) {
    return code == kSDNORM || code == kSDRST || code == kNEWLEN || code == kATMOVE || code == kCOMMENT;
}

uint32_t ReadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// White areas of a page decode as long runs of the more probable symbol in context 0, and such a
// decision that needs no renormalisation changes nothing but A. At a byte boundary where the
// context is 0, this finds how many whole bytes of pixels are sure to decode that way: the
// reference lines stay white around them, and A stays above both 0x8000 and the code register.
// The caller then takes them at once. Returns a number of pixels, a multiple of 8 (0: none).
template <bool kTwoLine>
//
// whiteEnd carries, within one line, where the white reference bytes found by an earlier call end:
// a call that takes no run must not make the next one scan the same bytes again, or the cost grows
// with the square of the line's width.
JBIG_INLINE uint32_t WhiteRun(jbig::SArithRegisters& r, const uint8_t* above, const uint8_t* twoAbove,
                              uint32_t x, uint32_t width, uint32_t bytesPerLine, uint32_t& whiteEnd,
                              uint64_t& scanned) {
    const uint32_t state = r.states[0];
    if ((state & 0x80) != 0 || r.A < 0x8000) return 0;
    const uint32_t first = x >> 3;
    const uint32_t wholeBytes = width >> 3;
    if (whiteEnd < first) whiteEnd = first;
    if (whiteEnd == first) {
        while (whiteEnd < wholeBytes && above[whiteEnd] == 0 && (kTwoLine || twoAbove[whiteEnd] == 0)) ++whiteEnd;
        scanned += whiteEnd - first;
        // The byte that stopped the scan is not white: the next scan starts after it.
        if (whiteEnd == first) {
            ++whiteEnd;
            return 0;
        }
    }
    uint32_t end = whiteEnd;
    if (end > wholeBytes) end = wholeBytes;
    if (end <= first) return 0;
    // The last pixel of a byte sees two pixels into the next byte of the line above and one of
    // the line above that.
    if (end < bytesPerLine && end > first &&
        ((above[end] & 0xC0) != 0 || (!kTwoLine && (twoAbove[end] & 0x80) != 0)))
        --end;
    if (end == first) return 0;
    const uint32_t qe = state >> 16;
    const uint32_t floor = std::max<uint32_t>(0x8000, (r.C >> 16) + 1);
    if (r.A < floor + 8 * qe) return 0;
    const uint32_t decisions =
        static_cast<uint32_t>(std::min<uint64_t>((r.A - floor) / qe, uint64_t(end - first) * 8)) & ~7u;
    r.A -= decisions * qe;
    return decisions;
}

}  // namespace

// The arithmetic decoder.

JBIG_INLINE SArithRegisters CJBIG::LoadRegisters() {
    return SArithRegisters{m_C, m_A, m_CT, m_pInput + m_inputPos, m_pInput + m_inputSize, m_states,
                           false, false};
}

JBIG_INLINE void CJBIG::StoreRegisters(const SArithRegisters& r) {
    m_C = r.C;
    m_A = r.A;
    m_CT = static_cast<uint8_t>(r.CT);
    m_inputPos = static_cast<uint32_t>(r.pos - m_pInput);
    if (r.escapeCut) {
        m_kept[0] = kEscape;
        m_keptCount = 1;
    }
    if (r.ended) m_ended = true;
}

JBIG_INLINE bool CJBIG::ByteIn(SArithRegisters& r) {
    if (JBIG_UNLIKELY(r.pos == r.end)) return false;
    const uint32_t byte = *r.pos;
    if (JBIG_LIKELY(byte != kEscape)) {
        r.C += byte << 8;
        ++r.pos;
    } else if (r.end - r.pos == 1) {
        // Whether this is a stuffed 0xFF or a marker shows only in the next chunk.
        r.pos = r.end;
        r.escapeCut = true;
        return false;
    } else if (r.pos[1] == kStuff) {
        r.C += 0xFF00;
        r.pos += 2;
    } else if (JBIG_UNLIKELY(!MarkerEndsStripeData(r.pos[1]))) {
        // ABORT, or a marker no encoder writes: nothing of the image follows, and no lines are made
        // up from zeros (jbigkit refuses such an entity).
        r.ended = true;
        return false;
    }
    // At a marker the stripe's data has ended: feed zeros and stay in front of it. An encoder may
    // leave out the zero bytes at the end of a stripe's data.
    r.CT = 8;
    return true;
}

// Deferred to the start of the next decision, so that a decision never needs more data after it
// has changed the registers. Shifts that the bits in hand cover are done at once.
JBIG_INLINE bool CJBIG::RENORMD(SArithRegisters& r) {
    if (r.A >= 0x8000) return true;
    const uint32_t shift = static_cast<uint32_t>(__builtin_clz(r.A)) - 16;
    if (JBIG_LIKELY(shift <= r.CT)) {
        r.CT -= shift;
        r.A <<= shift;
        r.C <<= shift;
        return true;
    }
    do {
        if (r.CT == 0 && !ByteIn(r)) return false;
        --r.CT;
        r.A <<= 1;
        r.C <<= 1;
    } while (r.A < 0x8000);
    return true;
}

JBIG_INLINE int CJBIG::LPS_EXCHANGE(SArithRegisters& r, uint16_t context) {
    uint32_t& state = r.states[context];
    const uint32_t qe = state >> 16;
    const jbig::SStep& step = jbig::kSteps[state & 0xff];
    const int mps = (state >> 7) & 1;
    r.C -= r.A << 16;
    const uint32_t a = r.A;
    r.A = qe;
    if (a < qe) {
        state = step.afterMps;
        return mps;
    }
    state = step.afterLps;
    return mps ^ 1;
}

JBIG_INLINE int CJBIG::MPS_EXCHANGE(SArithRegisters& r, uint16_t context) {
    uint32_t& state = r.states[context];
    const jbig::SStep& step = jbig::kSteps[state & 0xff];
    const int mps = (state >> 7) & 1;
    if (r.A < (state >> 16)) {
        state = step.afterLps;
        return mps ^ 1;
    }
    state = step.afterMps;
    return mps;
}

// Returns the decoded pixel, or 2 when the input ran out before the decision could be made.
JBIG_INLINE int CJBIG::ArithDecode(SArithRegisters& r, uint16_t context) {
    if (!RENORMD(r)) return 2;
    const uint32_t state = r.states[context];
    r.A -= state >> 16;
    if ((r.C >> 16) < r.A) {
        if (r.A >= 0x8000) return (state >> 7) & 1;
        return MPS_EXCHANGE(r, context);
    }
    return LPS_EXCHANGE(r, context);
}

bool CJBIG::InitDec() {
    if (m_startupRead == 0) {
        if (m_resetContexts) {
            std::fill(m_states, m_states + kContexts, jbig::kInitialState);
            m_resetContexts = false;
        }
        m_C = 0;
    }
    SArithRegisters r = LoadRegisters();
    bool started = true;
    while (m_startupRead < 3) {
        if (!ByteIn(r)) {
            started = false;
            break;
        }
        if (m_startupRead < 2) r.C <<= 8;
        ++m_startupRead;
    }
    if (started) r.A = 0x10000;
    StoreRegisters(r);
    return started;
}

CJBIG::CJBIG(unsigned growthStep)
    : m_pInput(nullptr),
      m_inputCapacity(0),
      m_pImage(nullptr),
      m_imagePos(0),
      m_imageCapacity(0),
      m_pLines(nullptr),
      m_linesCapacity(0),
      m_callerLines(false),
      m_pLine(nullptr),
      m_lineCapacity(0),
      m_growthStep(growthStep > 0 ? growthStep : 1),
      m_scannedReference(0) {
    std::fill(m_states, m_states + kContexts, jbig::kInitialState);
    Init();
}

CJBIG::~CJBIG() {
    std::free(m_pInput);
    std::free(m_pImage);
    std::free(m_pLine);
}

void CJBIG::Init() {
    // Keep the promise that the image buffer past the write position holds zeros.
    if (!m_callerLines && m_imagePos > 0) std::memset(m_pImage, 0, m_imagePos);
    m_pLines = m_pImage;
    m_linesCapacity = m_imageCapacity;
    m_callerLines = false;
    m_ended = false;
    std::memset(m_header, 0, sizeof(m_header));
    m_XD = m_YD = m_L0 = 0;
    m_MX = m_options = 0;
    m_inputSize = m_inputPos = 0;
    m_imagePos = 0;
    m_reportedPos = 0;
    m_linesReleased = 0;
    m_bytesPerLine = 0;
    m_linesAllocated = 0;
    m_firstChunk = true;
    m_lastChunk = false;
    m_yAT = 0;
    m_txInUse = m_txAnnounced = 0;
    m_pixelsDone = m_linesInStripe = m_linesDone = 0;
    m_inLine = false;
    m_lineBits = m_lineAbove = m_twoLinesAbove = 0;
    m_LTP = true;
    m_startDecoder = true;
    m_stripeAfterReset = false;
    m_keptCount = 0;
    m_startupRead = 0;
    m_C = 0;
    m_A = 0x10000;
    m_CT = 0;
    m_resetContexts = true;
}

void CJBIG::Init(uint8_t* lines, uint32_t capacity) {
    Init();
    if (lines == nullptr) return;
    m_pLines = lines;
    m_linesCapacity = capacity;
    m_callerLines = true;
}

bool CJBIG::GrowImage(uint64_t lines, bool keepContents) {
    const uint64_t bytes = lines * m_bytesPerLine;
    if (lines == 0 || bytes > kMaxImageBytes) return false;
    if (m_callerLines) {
        // The caller's memory holds what it holds: an image that needs more lines ends here.
        if (bytes > m_linesCapacity) return false;
        m_linesAllocated = static_cast<uint32_t>(lines);
        return true;
    }
    if (bytes > m_imageCapacity) {
        uint8_t* grown;
        if (keepContents) {
            grown = static_cast<uint8_t*>(std::realloc(m_pImage, bytes));
            if (grown == nullptr) return false;
            std::memset(grown + m_imageCapacity, 0, bytes - m_imageCapacity);
        } else {
            // Nothing from the write position on may be stale, so the new buffer starts cleared.
            grown = static_cast<uint8_t*>(std::calloc(bytes, 1));
            if (grown == nullptr) return false;
            std::free(m_pImage);
        }
        m_pImage = grown;
        m_imageCapacity = static_cast<uint32_t>(bytes);
    }
    m_pLines = m_pImage;
    m_linesCapacity = m_imageCapacity;
    m_linesAllocated = static_cast<uint32_t>(lines);
    return true;
}

bool CJBIG::Load(const uint8_t* data, unsigned size) {
    if (data == nullptr || size == 0) return false;
    if (m_firstChunk) {
        if (size <= kHeaderSize) return false;
        // One plane of one layer: DL = 0, D = 0, P = 1.
        if (data[0] != 0 || data[1] != 0 || data[2] != 1) return false;
        const uint32_t xd = ReadBE32(data + 4);
        const uint32_t yd = ReadBE32(data + 8);
        const uint32_t l0 = ReadBE32(data + 12);
        if (xd == 0 || yd == 0 || l0 == 0) return false;
        const uint8_t options = data[19];
        const uint64_t bytesPerLine = (uint64_t(xd) + 7) / 8;
        // The header's height is only announced: the buffer starts small and grows with the lines
        // that really decode, so that a few bytes cannot make the decoder reserve gigabytes.
        const uint64_t announced = yd == kUnknownHeight ? m_growthStep : yd;
        if (yd == kUnknownHeight && (options & kOptionVLENGTH) == 0) return false;
        if (bytesPerLine * announced > kMaxImageBytes) return false;
        const uint64_t startLines = std::max<uint64_t>(1, kStartBytes / bytesPerLine);
        // The caller's memory is there already: as much of it as the image needs is taken.
        const uint64_t own = std::max<uint64_t>(startLines, m_imageCapacity / bytesPerLine);
        const uint64_t room = m_callerLines ? m_linesCapacity / bytesPerLine : own;
        const uint64_t lines = std::min<uint64_t>(announced, room);
        if (bytesPerLine > m_lineCapacity) {
            // The line being decoded, then a white line that stands for the lines above the image.
            uint8_t* line = static_cast<uint8_t*>(std::calloc(2, bytesPerLine));
            if (line == nullptr) return false;
            std::free(m_pLine);
            m_pLine = line;
            m_lineCapacity = static_cast<uint32_t>(bytesPerLine);
        }
        m_bytesPerLine = static_cast<uint32_t>(bytesPerLine);
        if (!GrowImage(lines, false)) return false;

        std::memcpy(m_header, data, kHeaderSize);
        m_XD = xd;
        m_YD = yd;
        m_L0 = l0;
        m_MX = data[16];
        m_options = options;
        m_firstChunk = false;
        data += kHeaderSize;
        size -= kHeaderSize;
    }

    const uint64_t total = uint64_t(m_keptCount) + size;
    if (total + sizeof(m_kept) > 0xFFFFFFFF) return false;
    if (total > m_inputCapacity) {
        const uint64_t capacity = total + sizeof(m_kept);
        uint8_t* input = static_cast<uint8_t*>(std::malloc(capacity));
        if (input == nullptr) return false;
        std::free(m_pInput);
        m_pInput = input;
        m_inputCapacity = static_cast<uint32_t>(capacity);
    }
    std::memcpy(m_pInput, m_kept, m_keptCount);
    std::memcpy(m_pInput + m_keptCount, data, size);
    m_inputSize = static_cast<uint32_t>(total);
    m_inputPos = 0;
    m_keptCount = 0;
    return true;
}

bool CJBIG::Load(const char* path) {
    if (path == nullptr || !m_firstChunk) return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool loaded = false;
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > off_t(kHeaderSize) &&
        uint64_t(status.st_size) <= 0xFFFFFFFFu - sizeof(m_kept)) {
        const size_t size = static_cast<size_t>(status.st_size);
        uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size));
        size_t got = 0;
        while (bytes != nullptr && got < size) {
            const ssize_t n = ::read(fd, bytes + got, size - got);
            if (n > 0) {
                got += static_cast<size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        if (bytes != nullptr && got == size) loaded = Load(bytes, static_cast<unsigned>(size));
        std::free(bytes);
    }
    ::close(fd);
    return loaded;
}

bool CJBIG::GetImageInfo(tagIMAGEINFO& info) const {
    if (m_firstChunk) return false;
    info.imageSize = m_YD == kUnknownHeight ? kUnknownHeight : m_bytesPerLine * m_YD;
    info.width = m_XD;
    info.height = m_YD;
    info.bitsPerPixel = 1;
    return true;
}

uint8_t* CJBIG::Decode(unsigned& size) {
    size = 0;
    if (m_firstChunk) return nullptr;
    const uint32_t start = m_reportedPos;
    while (!m_ended && m_linesDone < m_YD) {
        if (!ProcessMarkerSegments() || m_linesDone >= m_YD) break;
        // At stripe data: the stripes before this one can no longer be cut short by a NEWLEN.
        if (m_linesDone >= m_linesInStripe && m_linesDone - m_linesInStripe > m_linesReleased)
            m_linesReleased = m_linesDone - m_linesInStripe;
        if (m_linesDone >= m_linesAllocated) {
            // Doubling keeps the copies of a growing image linear in its size.
            uint64_t lines = uint64_t(m_linesAllocated) + std::max(m_linesAllocated, m_growthStep);
            if (m_YD != kUnknownHeight && lines > m_YD) lines = m_YD;
            if (!GrowImage(lines, true)) break;
        }
        if (!DecodeStripe()) break;
    }
    // A NEWLEN that came after more lines than it announces takes back the lines not yet reported.
    if (m_linesDone > m_YD) {
        const uint64_t end = uint64_t(m_YD) * m_bytesPerLine;
        DropLinesFrom(end > start ? static_cast<uint32_t>(end) : start);
    }
    // With a variable height the lines of the last stripe wait until the bytes after it show
    // whether a NEWLEN ends the image sooner: any chunking then reports the same lines.
    if (m_linesDone >= m_YD || (m_options & kOptionVLENGTH) == 0) m_linesReleased = m_linesDone;
    const uint32_t end = m_linesReleased * m_bytesPerLine;
    size = end - start;
    m_reportedPos = end;
    return m_pLines + start;
}

uint8_t* CJBIG::Finish(unsigned& size) {
    size = 0;
    if (m_firstChunk) return nullptr;
    m_lastChunk = true;
    // Only bytes kept for the next chunk can give more lines; a decoding that ended for another
    // reason (ABORT, data ran out) stays ended.
    if (m_keptCount == 0) return m_pLines + m_reportedPos;
    // The input buffer holds at least the kept store (Load sizes it so).
    std::memcpy(m_pInput, m_kept, m_keptCount);
    m_inputSize = m_keptCount;
    m_inputPos = 0;
    m_keptCount = 0;
    return Decode(size);
}

void CJBIG::DropLinesFrom(uint32_t position) {
    std::memset(m_pLines + position, 0, m_imagePos - position);
    m_imagePos = position;
    m_linesDone = position / m_bytesPerLine;
}

void CJBIG::Keep(const uint8_t* from, uint32_t count) {
    std::memmove(m_kept, from, count);
    m_keptCount = static_cast<uint8_t>(count);
    m_inputPos = m_inputSize;
}

bool CJBIG::ProcessMarkerSegments() {
    const uint8_t* const in = m_pInput;
    const uint32_t size = m_inputSize;
    for (;;) {
        const uint32_t pos = m_inputPos;
        if (pos >= size) return false;
        if (in[pos] != kEscape) {
            if (!StripeComplete()) return true;
            // The stripe has all its lines, so these are bytes its arithmetic decoder did not
            // need: skip them up to the marker that ends the stripe.
            const void* escape = std::memchr(in + pos, kEscape, size - pos);
            m_inputPos = escape != nullptr ? uint32_t(static_cast<const uint8_t*>(escape) - in) : size;
            continue;
        }
        const uint32_t available = size - pos;
        if (available < 2) {
            Keep(in + pos, available);
            return false;
        }
        const uint8_t code = in[pos + 1];
        // The fixed part of NEWLEN, ATMOVE and COMMENT must be whole before it is read.
        const uint32_t fixed = code == kNEWLEN || code == kCOMMENT ? 6 : code == kATMOVE ? 8 : 2;
        if (available < fixed) {
            Keep(in + pos, available);
            return false;
        }
        switch (code) {
            case kStuff:
                if (!StripeComplete()) return true;
                m_inputPos = pos + 2;
                continue;
            case kSDNORM:
            case kSDRST:
                // Inside a stripe the decoder reads zeros at the marker until the stripe's lines are done.
                if (!StripeComplete()) return true;
                m_inputPos = pos + 2;
                m_yAT = 0;
                m_linesInStripe = 0;
                m_startDecoder = true;
                m_startupRead = 0;
                m_stripeAfterReset = code == kSDRST;
                if (code == kSDRST) {
                    m_resetContexts = true;
                    m_txInUse = m_txAnnounced = 0;
                    m_LTP = true;
                }
                continue;
            case kABORT:
                m_inputPos = pos + 2;
                // Inside a stripe's data nothing of the image follows, whatever chunk comes next.
                if (!StripeComplete()) m_ended = true;
                return false;
            case kNEWLEN: {
                const uint32_t height = ReadBE32(in + pos + 2);
                if (height > m_YD) return false;
                m_YD = height;
                m_inputPos = pos + 6;
                continue;
            }
            case kATMOVE: {
                m_yAT = ReadBE32(in + pos + 2);
                // The pixel must lie on the current line left of the template's own pixels.
                const uint8_t tx = in[pos + 6];
                const uint8_t nearest = (m_options & kOptionLRLTWO) ? 5 : 3;
                m_txAnnounced = (tx > 127 || tx > m_MX || tx < nearest) ? 0 : static_cast<int8_t>(tx);
                m_inputPos = pos + 8;
                continue;
            }
            case kCOMMENT: {
                const uint64_t length = ReadBE32(in + pos + 2);
                const uint64_t body = available - 6;
                if (length <= body) {
                    m_inputPos = static_cast<uint32_t>(pos + 6 + length);
                    continue;
                }
                // The rest of the comment is skipped in the next chunk.
                const uint32_t rest = static_cast<uint32_t>(length - body);
                const uint8_t header[6] = {
                    kEscape,      kCOMMENT, uint8_t(rest >> 24), uint8_t(rest >> 16), uint8_t(rest >> 8),
                    uint8_t(rest)};
                Keep(header, sizeof(header));
                return false;
            }
            default:
                // No encoder writes it, inside a stripe or after one: the image ends here, and no
                // lines are made up from zeros (jbigkit refuses such an entity).
                m_ended = true;
                return false;
        }
    }
}

// Looked at before each line after a stripe's first while the height may still change. A stripe
// that ends early holds the image's last line: its SDNORM or SDRST is followed right away by the
// NEWLEN that gives the height, and no line may be decoded beyond it. The arithmetic decoder may
// not yet have read the last bytes of the stripe, so the look-ahead steps over up to 8 of them.
bool CJBIG::CheckNEWLENMarker() {
    constexpr std::ptrdiff_t kDataAhead = 8;
    const uint8_t* const begin = m_pInput + m_inputPos;
    const uint8_t* const end = m_pInput + m_inputSize;
    const uint8_t* p = begin;
    while (p < end && p - begin <= kDataAhead) {
        if (*p != kEscape) {
            ++p;
        } else if (end - p >= 2 && p[1] == kStuff) {
            p += 2;
        } else {
            break;
        }
    }
    if (p - begin > kDataAhead) return true;  // the stripe goes on
    if (end - p < 2) goto cut;
    if (p[1] != kSDNORM && p[1] != kSDRST) return true;
    p += 2;
    if (end - p < 2) goto cut;
    if (p[0] != kEscape || p[1] != kNEWLEN) return true;
    if (end - p < 6) goto cut;
    {
        const uint32_t height = ReadBE32(p + 2);
        if (height > m_YD) return false;
        m_YD = height;
    }
    return true;
cut:
    // The next chunk decides whether a NEWLEN ends the image here, so the bytes wait for it; a
    // caller that has no more chunks says so with Finish, and the image then goes on.
    if (m_lastChunk || end - begin > std::ptrdiff_t(sizeof(m_kept))) return true;
    Keep(begin, static_cast<uint32_t>(end - begin));
    return false;
}

bool CJBIG::DecodeStripe() {
    if (m_startDecoder) {
        if (!InitDec()) return false;
        m_startDecoder = false;
    }
    return (m_options & kOptionLRLTWO) ? DecodeBy2LineTemplate() : DecodeBy3LineTemplate();
}

bool CJBIG::DecodeBy2LineTemplate() {
    return DecodeLines<true>();
}

bool CJBIG::DecodeBy3LineTemplate() {
    return DecodeLines<false>();
}

void CJBIG::FinishLine(const uint8_t* line) {
    uint8_t* const slot = m_pLines + m_imagePos;
    if (line != slot) std::memcpy(slot, line, m_bytesPerLine);
    m_imagePos += m_bytesPerLine;
    ++m_linesDone;
    ++m_linesInStripe;
    m_inLine = false;
}

template <bool kTwoLine>
bool CJBIG::DecodeLines() {
    const uint32_t bytesPerLine = m_bytesPerLine;
    for (;;) {
        if (StripeComplete() || m_linesDone >= m_linesAllocated || m_linesDone >= m_YD) return true;
        if (!m_inLine) {
            if ((m_options & kOptionVLENGTH) && m_linesInStripe > 0) {
                if (!CheckNEWLENMarker()) return false;
                if (m_linesDone >= m_YD) return true;
            }
            if (m_linesInStripe == m_yAT) m_txInUse = m_txAnnounced;
            uint8_t* const slot = m_pLines + m_imagePos;
            const uint32_t reference = ReferenceLines();
            const uint8_t* const above = reference >= 1 ? slot - bytesPerLine : WhiteLine();
            if (m_options & kOptionTPBON) {
                SArithRegisters r = LoadRegisters();
                const int bit = ArithDecode(r, kTwoLine ? kTypicalContext2Line : kTypicalContext3Line);
                StoreRegisters(r);
                if (bit > 1) return false;
                m_LTP = (bit == int(m_LTP));
                if (!m_LTP) {
                    FinishLine(above);  // a typical line repeats the line above
                    continue;
                }
            }
            const uint8_t* const twoAbove = reference >= 2 ? slot - 2 * bytesPerLine : WhiteLine();
            m_inLine = true;
            m_pixelsDone = 0;
            m_lineBits = 0;
            m_lineAbove = uint32_t(above[0]) << 8;
            m_twoLinesAbove = uint32_t(twoAbove[0]) << 8;
        }
        bool complete;
        if (m_txInUse <= 0) {
            complete = DecodeLinePixels<kTwoLine, kAdaptiveNone>();
        } else if (m_txInUse <= 32) {
            complete = DecodeLinePixels<kTwoLine, kAdaptiveRegister>();
        } else {
            complete = DecodeLinePixels<kTwoLine, kAdaptiveMemory>();
        }
        if (!complete) return false;
        FinishLine(m_pLine);
    }
}

// Decodes the rest of the current line into the line buffer. The reference lines enter two
// shift registers a byte at a time: after k shifts within byte j, bit 15 - d of the register is
// pixel 8j + k + d of its line. The current line's pixels collect in a third register.
template <bool kTwoLine, int kAdaptive>
bool CJBIG::DecodeLinePixels() {
    const uint32_t bytesPerLine = m_bytesPerLine;
    const uint32_t width = m_XD;
    uint8_t* const line = m_pLine;
    const uint8_t* const slot = m_pLines + m_imagePos;
    const uint32_t reference = ReferenceLines();
    const uint8_t* const above = reference >= 1 ? slot - bytesPerLine : WhiteLine();
    const uint8_t* const twoAbove = reference >= 2 ? slot - 2 * bytesPerLine : WhiteLine();
    const unsigned tx = kAdaptive != kAdaptiveNone ? static_cast<unsigned>(m_txInUse) : 0;
    constexpr uint32_t kAdaptiveBit = kTwoLine ? 0x010 : 0x004;

    SArithRegisters r = LoadRegisters();
    uint32_t x = m_pixelsDone;
    uint32_t bits = m_lineBits;
    uint32_t up = m_lineAbove;
    uint32_t up2 = m_twoLinesAbove;
    bool complete = true;
    uint32_t whiteEnd = 0;
    while (x < width) {
        if ((x & 7) == 0) {
            const uint32_t next = (x >> 3) + 1;
            if (next < bytesPerLine) {
                up |= above[next];
                if (!kTwoLine) up2 |= twoAbove[next];
            }
        }
        uint32_t context;
        if (kTwoLine) {
            context = ((up >> 9) & (kAdaptive != kAdaptiveNone ? 0x3e0 : 0x3f0)) | (bits & 0x00f);
        } else {
            context = ((up2 >> 7) & 0x380) | ((up >> 11) & (kAdaptive != kAdaptiveNone ? 0x078 : 0x07c)) |
                      (bits & 0x003);
        }
        if (kAdaptive == kAdaptiveRegister) {
            context |= ((bits >> (tx - 1)) & 1) ? kAdaptiveBit : 0;
        } else if (kAdaptive == kAdaptiveMemory && x >= tx) {
            const uint32_t ax = x - tx;
            context |= ((line[ax >> 3] >> (7 - (ax & 7))) & 1) ? kAdaptiveBit : 0;
        }
        if (kAdaptive == kAdaptiveNone && context == 0 && (x & 7) == 0) {
            const uint32_t run = WhiteRun<kTwoLine>(r, above, twoAbove, x, width, bytesPerLine, whiteEnd, m_scannedReference);
            if (run > 0) {
                const uint32_t byte = x >> 3;
                const uint32_t following = byte + run / 8;
                std::memset(line + byte, 0, run / 8);
                x += run;
                bits = 0;
                up = following < bytesPerLine ? uint32_t(above[following]) << 8 : 0;
                up2 = following < bytesPerLine ? uint32_t(twoAbove[following]) << 8 : 0;
                continue;
            }
        }
        const int pixel = ArithDecode(r, static_cast<uint16_t>(context));
        if (JBIG_UNLIKELY(pixel > 1)) {
            complete = false;
            break;
        }
        bits = (bits << 1) | static_cast<uint32_t>(pixel);
        up <<= 1;
        up2 <<= 1;
        ++x;
        if ((x & 7) == 0) line[(x >> 3) - 1] = static_cast<uint8_t>(bits);
    }
    if (complete && (width & 7) != 0) line[width >> 3] = static_cast<uint8_t>(bits << (8 - (width & 7)));
    StoreRegisters(r);
    m_pixelsDone = x;
    m_lineBits = bits;
    m_lineAbove = up;
    m_twoLinesAbove = up2;
    return complete;
}

}  // namespace ImgLib
