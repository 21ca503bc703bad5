/*
 * Simulates a scanner for tests. Bytes from the client's bulk transfers are cut into commands, and
 * each command is recorded and answered from a capability set, a queue of pages and the last
 * window set. Vendor control requests on endpoint zero are answered the same way, with sleep and
 * wake handling of their own. Every public method holds one mutex, and the private helpers assume
 * it is held. A reply goes through execute: the matching faults are found first, a refusing fault
 * turns off side effects, answerCommand builds the answer, and applyFaults reshapes it. A scan
 * runs SET_WINDOW, then OBJECT_POSITION to load a page, then READ and READ_IMAGE in turns, one
 * block per pair.
 */
#include "ScannerSimulator.h"

#include <algorithm>
#include <cstring>

namespace vftest {

namespace {

const uint8_t kEscape = 0x1B;
const uint8_t kProtocol = 0xA8;  // second command byte and start code of every answer
const size_t kBasicAnswer = 32;
const size_t kExtendedAnswer = 255;
const size_t kInquiryAnswer = 70;

// Writes the low width bytes of value most significant first, at b[offset..offset+width-1]. The
// caller keeps that range inside b.
void PutBE(Bytes& b, size_t offset, size_t width, uint32_t value) {
    for (size_t i = 0; i < width; ++i) b[offset + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}
// Reads width bytes most significant first, counting bytes past the end of b as zero. For b =
// {0x12, 0x34}, GetBE(b, 1, 2) gives 0x3400.
uint32_t GetBE(const Bytes& b, size_t offset, size_t width) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | (offset + i < b.size() ? b[offset + i] : 0u);
    return v;
}

// Length of a command by its sub-code.
size_t CommandLength(uint8_t subCode) {
    switch (subCode) {
        case 0xFB: return 255;
        case 0x13: return 25;
        default: return 4;
    }
}

// Extended answers carry a four-byte length field and all others one byte, so the message code
// sits at byte 6 or byte 3.
size_t LengthWidth(size_t answerSize) { return answerSize == kExtendedAnswer ? 4 : 1; }
size_t MessageOffset(size_t answerSize) { return 2 + LengthWidth(answerSize); }
// READ answers put their block size, lines and width at bytes 4 to 11, which pushes the two-byte
// state out to byte 12.
size_t StateOffset(uint8_t opcode, size_t answerSize) {
    if (opcode == vsip::READ) return 12;
    return answerSize == kExtendedAnswer ? 7 : 4;
}

// Builds a zeroed answer with its start code, status, length, message and state. The length counts
// the bytes after the length field: 29 for a 32-byte answer, and 249 for the 255-byte extended
// one.
Bytes Answer(size_t size, uint8_t status, uint8_t message, uint16_t state, uint8_t opcode) {
    Bytes b(size, 0);
    b[0] = kProtocol;
    b[1] = status;
    PutBE(b, 2, LengthWidth(size), static_cast<uint32_t>(size - 2 - LengthWidth(size)));
    b[MessageOffset(size)] = message;
    PutBE(b, StateOffset(opcode, size), 2, state);
    return b;
}

// The answer size of a command, by opcode and sub-code.
size_t AnswerSize(uint8_t opcode, uint8_t subCode) {
    if (opcode == vsip::INQUIRY) return kInquiryAnswer;
    return subCode == 0xFB ? kExtendedAnswer : kBasicAnswer;
}

// Maps a window's resolution code to dots per inch. Any code not listed gives 75.
uint32_t DpiOfCode(uint8_t code) {
    switch (code) {
        case 10: return 100;
        case 2: return 150;
        case 9: return 200;
        case 5: return 300;
        case 7: return 600;
        case 8: return 1200;
        case 11: return 2400;
        case 12: return 4800;
        case 13: return 9600;
        default: return 75;
    }
}

// These fault kinds make execute answer without side effects, so a refused command loads no page
// and changes no state. The other kinds only reshape the reply.
bool Refuses(SimulatedFault::Kind kind) {
    switch (kind) {
        case SimulatedFault::Busy:
        case SimulatedFault::State:
        case SimulatedFault::WarmUp:
        case SimulatedFault::Status:
        case SimulatedFault::Stall:
        case SimulatedFault::Disconnect:
            return true;
        default:
            return false;
    }
}

// Fixed eight-byte answers on endpoint zero: while asleep, as the default wake answer, and in
// EP0_NOT_SUPPORTED mode.
const Bytes kMpsMode = {'M', 'P', 'S', '-', 'M', 'O', 'D', 'E'};
const Bytes kWakeUp = {'W', 'A', 'K', 'E', '-', 'U', 'P', '!'};
const Bytes kNotSupported = {'N', 'O', 'T', 'S', 'P', 'P', 'R', 'T'};

}  // namespace

Bytes SimulatedCapabilities::inquiryAnswer() const {
    // State 0 is written at bytes 4 and 5 and then covered by the identification, which takes up
    // to 32 bytes and is cut, not padded, beyond that.
    Bytes b = Answer(kInquiryAnswer, vsip::GOOD, vsip::INFO, 0, vsip::INQUIRY);
    std::memcpy(&b[4], identification.data(), std::min<size_t>(identification.size(), 32));
    // The resolution set is split: its low 16 bits go at bytes 36 and 37, and bits 16 to 23 go at
    // byte 55.
    PutBE(b, 36, 2, resolutions & 0xFFFF);
    b[38] = scannerType;
    b[39] = imageComposition;
    PutBE(b, 40, 4, maxWidth);
    PutBE(b, 44, 4, maxLength);
    b[48] = colorSequence;
    b[49] = colorStructure;
    b[50] = compressionTypes;
    b[51] = bandStructure;
    b[52] = ccdMode;
    b[53] = documentStatus;
    b[54] = flatbedReference;
    b[55] = static_cast<uint8_t>(resolutions >> 16);
    PutBE(b, 56, 4, maxAdfLength);
    PutBE(b, 60, 4, maxFlatbedLength);
    b[64] = firmwareMajor;
    b[65] = firmwareMinor;
    b[66] = jobTimeout;
    b[67] = waitingTimeout;
    b[68] = features;
    return b;
}

Bytes SimulatedCapabilities::extendedInquiryAnswer() const {
    // The header ends with the state at bytes 7 and 8, so the capability fields start at byte 9.
    Bytes b = Answer(kExtendedAnswer, vsip::GOOD, vsip::INFO, 0, vsip::EXTENDED_INQUIRY);
    b[9] = brightness;
    b[10] = contrast;
    b[11] = blurSharpness;
    b[12] = fringeRemoval;
    b[13] = backgroundRemoval;
    b[14] = rotation;
    b[15] = currentOrientation;
    b[16] = extendedBrightness;
    b[17] = encryptionMode;
    b[18] = accountingModes;
    PutBE(b, 27, 2, flatbedColor);
    PutBE(b, 29, 2, adfColor);
    b[31] = colorThreshold;
    b[32] = anotherPage;
    PutBE(b, 33, 2, flatbedGray);
    PutBE(b, 35, 2, adfGray);
    b[37] = grayThreshold;
    PutBE(b, 38, 2, flatbedBW);
    PutBE(b, 40, 2, adfBW);
    b[42] = bwThreshold;
    b[43] = defaultResolution;
    b[44] = sbsc;
    return b;
}

SimulatedCapabilities SimulatedCapabilities::FlatbedOnly() {
    // Starts from the default capabilities and changes only the fields below.
    SimulatedCapabilities c;
    c.identification = "VELMORA  Flatbed 100";
    c.scannerType = vsip::FLATBED;
    c.maxLength = 14031;
    c.maxFlatbedLength = 0;
    c.documentStatus = 1;
    c.features = 0;
    return c;
}

// Each dpi sets the bit of its position in kBits. For example, {75, 600} gives bits 0 and 6, which
// is 0x41. Position 5 holds 0 and can never match, because d == 0 is excluded. One dpi that is not
// in the table makes the whole result 0, and an empty list also gives 0.
uint16_t SimulatedCapabilities::SquareSet(const std::vector<unsigned>& dpi) {
    static const unsigned kBits[] = {75, 100, 150, 200, 300, 0, 600, 1200, 2400, 4800};
    uint16_t set = 0;
    for (unsigned d : dpi) {
        unsigned bit = 0;
        while (bit < 10 && (kBits[bit] != d || d == 0)) ++bit;
        if (bit == 10) return 0;
        set = static_cast<uint16_t>(set | (1u << bit));
    }
    return set;
}

ScannerSimulator::ScannerSimulator(const SimulatedCapabilities& capabilities)
    : m_caps(capabilities), m_wakeAnswer(kWakeUp) {}

void ScannerSimulator::setCapabilities(const SimulatedCapabilities& capabilities) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_caps = capabilities;
}

SimulatedCapabilities ScannerSimulator::capabilities() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_caps;
}

void ScannerSimulator::setPages(std::vector<SimulatedPage> pages) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pages = std::move(pages);
}

void ScannerSimulator::addPage(SimulatedPage page) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pages.push_back(std::move(page));
}

void ScannerSimulator::setPageMaker(PageMaker maker, unsigned count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pageMaker = std::move(maker);
    m_pagesToMake = count;
}

SimulatedWindow ScannerSimulator::window() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_window;
}

// Runs under the lock. The page maker is asked only when the queue is empty, pages remain to be
// made, and a window has been set (non-zero width), so it is always given a real window. Taking a
// page restarts its blocks at 0.
bool ScannerSimulator::takePage() {
    if (m_pages.empty() && m_pageMaker && m_pagesToMake > 0 && m_window.widthPixels != 0) {
        --m_pagesToMake;
        m_pages.push_back(m_pageMaker(m_window));
    }
    if (m_pages.empty()) return false;
    m_current = std::move(m_pages.front());
    m_pages.erase(m_pages.begin());
    m_hasCurrent = true;
    m_nextBlock = 0;
    return true;
}

void ScannerSimulator::addFault(const SimulatedFault& fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The counters start at zero, so this fault's first and count apply from the next matching
    // command on.
    m_faults.push_back(ActiveFault{fault, 0, false, {}});
}

void ScannerSimulator::clearFaults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

void ScannerSimulator::setStartKeyAfterPolls(unsigned polls) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startKeyPolls = polls;
}

void ScannerSimulator::setAuthenticationResult(uint8_t result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_authenticationResult = result;
}

void ScannerSimulator::setAnsweredCompression(int compression) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answeredCompression = compression;
}

void ScannerSimulator::setPixelScale(unsigned percent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pixelScale = percent;
}

void ScannerSimulator::setEndpointZero(EndpointZero mode) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ep0 = mode;
}

// times is the number of WAKE requests needed to wake it. For setAsleep(2), the first WAKE leaves
// m_sleepsLeft at 0 and the device still asleep, and the second wakes it. 0 means awake at once.
void ScannerSimulator::setAsleep(unsigned times) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asleep = times != 0;
    m_sleepsLeft = times == 0 ? 0 : times - 1;
}

void ScannerSimulator::setWakeAnswer(const Bytes& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wakeAnswer = answer;
}

// Bytes of a command cut off by the last connection are dropped, so the new connection starts on a
// command boundary.
void ScannerSimulator::connectionStarted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input.clear();
    ++m_connections;
}

// Appends to the buffer and answers every complete command in it, in order. A partial command
// stays buffered for the next call, so the result may be empty.
std::vector<SimulatorReply> ScannerSimulator::bulkOut(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_input.insert(m_input.end(), data, data + size);
    std::vector<SimulatorReply> replies;
    for (;;) {
        // Resynchronise on the next ESC 0xA8: anything before it is no command.
        while (!m_input.empty() && (m_input[0] != kEscape || (m_input.size() > 1 && m_input[1] != kProtocol))) {
            m_garbage.push_back(m_input[0]);
            m_input.erase(m_input.begin());
        }
        // At least four bytes are needed to read the sub-code that gives the length.
        if (m_input.size() < 4) break;
        const size_t length = CommandLength(m_input[3]);
        if (m_input.size() < length) break;
        Bytes command(m_input.begin(), m_input.begin() + static_cast<long>(length));
        m_input.erase(m_input.begin(), m_input.begin() + static_cast<long>(length));
        ReceivedCommand record;
        record.bytes = command;
        m_received.push_back(record);
        replies.push_back(execute(command));
    }
    return replies;
}

// Every request is recorded, answered or not. Only vendor requests (type bits 5 and 6 equal to 2)
// get an answer.
SimulatorReply ScannerSimulator::control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                         uint16_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ReceivedCommand record;
    record.channel = ReceivedCommand::EndpointZero;
    record.requestType = requestType;
    record.request = request;
    record.value = value;
    record.index = index;
    record.length = length;
    m_received.push_back(record);

    SimulatorReply reply;
    const bool vendor = (requestType & 0x60) == 0x40;
    if (!vendor) {
        reply.answered = false;
        return reply;
    }
    // The endpoint mode overrides everything, even WAKE. After that, WAKE is handled before the
    // sleep check, so a sleeping device still answers it.
    if (m_ep0 == EP0_NOT_SUPPORTED) {
        reply.bytes = kNotSupported;
    } else if (m_ep0 == EP0_EMPTY) {
        reply.bytes.clear();
    } else if (request == vsip::WAKE) {
        // Faults are matched before the sleep counters change, and they are applied to the wake
        // answer as raw bytes, so header-editing kinds do nothing here.
        const std::vector<const SimulatedFault*> faults = matchingFaults(vsip::WAKE);
        reply.bytes = m_wakeAnswer;
        if (m_sleepsLeft > 0) {
            --m_sleepsLeft;  // it nods off again at once
        } else {
            m_asleep = false;
        }
        applyFaults(vsip::WAKE, 0, faults, reply);
    } else if (m_asleep) {
        reply.bytes = kMpsMode;
    } else if (request == kProtocol && (value == 0x000 || value == 0x100)) {
        Bytes command = {kEscape, kProtocol, value == 0 ? uint8_t(vsip::INQUIRY) : uint8_t(vsip::EXTENDED_INQUIRY),
                         value == 0 ? uint8_t(0x00) : uint8_t(0xFB)};
        reply = execute(command);
    } else {
        reply.answered = false;
    }
    // The answer is cut to the host's requested length, after any faults have reshaped it.
    if (reply.bytes.size() > length) reply.bytes.resize(length);
    return reply;
}

// Only faults for this opcode, or for any command, count the command. seen is 1 on the first
// match.
std::vector<const SimulatedFault*> ScannerSimulator::matchingFaults(uint8_t opcode) {
    std::vector<const SimulatedFault*> out;
    const auto now = std::chrono::steady_clock::now();
    for (ActiveFault& a : m_faults) {
        const SimulatedFault& f = a.fault;
        if (f.opcode != opcode && f.opcode != SimulatedFault::kAnyCommand) continue;
        ++a.seen;
        bool active;
        // A timed fault starts at the first-th match and stays active for forMs milliseconds of
        // wall time, whatever count says.
        if (f.forMs != 0) {
            if (!a.started && a.seen >= f.first) {
                a.started = true;
                a.startedAt = now;
            }
            active = a.started && now - a.startedAt < std::chrono::milliseconds(f.forMs);
        } else {
            // A counted fault is active from match number first through first+count-1. For first =
            // 2 and count = 1, it is active on the second match only. Count 0 means active from
            // then on.
            active = a.seen >= f.first && (f.count == 0 || a.seen < f.first + f.count);
        }
        // The pointers point into m_faults and stay valid only while the lock is held and no fault
        // is added or cleared.
        if (active) out.push_back(&f);
    }
    return out;
}

void ScannerSimulator::applyFaults(uint8_t opcode, uint8_t subCode, const std::vector<const SimulatedFault*>& faults,
                                   SimulatorReply& reply) {
    Bytes& b = reply.bytes;
    // READ_IMAGE data and wake answers have no header, so kinds that edit status, message, state
    // or length leave them alone. For framed answers, the offsets come from the answer size the
    // opcode would have.
    const bool framed = opcode != vsip::READ_IMAGE && opcode != vsip::WAKE;
    const size_t size = framed ? AnswerSize(opcode, subCode) : b.size();
    // Faults apply in the order they were added, so a later Replace discards earlier edits, and a
    // later Truncate cuts what Extend added.
    for (const SimulatedFault* f : faults) {
        switch (f->kind) {
            case SimulatedFault::Busy:
                if (framed) b[1] = vsip::BUSY;
                break;
            case SimulatedFault::State:
            case SimulatedFault::WarmUp:
                if (!framed) break;
                b[1] = vsip::CHECK_CONDITION;
                b[MessageOffset(size)] = vsip::STATE;
                // WarmUp writes the warming-up state plus its own value at bytes 6 and 7. State
                // writes the fault's value as the state.
                PutBE(b, StateOffset(opcode, size), 2,
                      f->kind == SimulatedFault::WarmUp ? uint32_t(vsip::WARMING_UP) : f->value);
                if (f->kind == SimulatedFault::WarmUp) PutBE(b, 6, 2, f->value);
                break;
            case SimulatedFault::Status:
                if (framed) b[1] = static_cast<uint8_t>(f->value);
                break;
            case SimulatedFault::MessageCode:
                if (framed) b[MessageOffset(size)] = static_cast<uint8_t>(f->value);
                break;
            case SimulatedFault::StartCode:
                if (!b.empty()) b[0] = static_cast<uint8_t>(f->value);
                break;
            case SimulatedFault::LengthDelta:
                // The signed value is added to the length field with wrap-around. A delta of -1 on
                // a 32-byte answer announces 28 instead of 29.
                if (framed)
                    PutBE(b, 2, LengthWidth(size),
                          GetBE(b, 2, LengthWidth(size)) + static_cast<uint32_t>(static_cast<int32_t>(f->value)));
                break;
            case SimulatedFault::Truncate:
                // Truncating by more than the reply's length leaves it empty.
                b.resize(b.size() - std::min<size_t>(b.size(), f->value));
                break;
            case SimulatedFault::Extend:
                b.insert(b.end(), f->value, 0xEE);
                break;
            case SimulatedFault::Garbage: {
                // Overwrites every byte with a repeatable sequence seeded by the fault's value.
                // The length stays the same, so the same fault always gives the same bytes.
                uint32_t seed = 0x9E3779B9u ^ f->value;
                for (uint8_t& byte : b) {
                    seed = seed * 1664525u + 1013904223u;
                    byte = static_cast<uint8_t>(seed >> 24);
                }
                break;
            }
            case SimulatedFault::Replace:
                b = f->bytes;
                break;
            case SimulatedFault::Stall:
                reply.answered = false;
                break;
            case SimulatedFault::Disconnect:
                reply.answered = false;
                reply.disconnect = true;
                break;
            // Delays and padding from several faults add up. For Pace, the last fault wins, and a
            // piece of 0 paces one byte at a time.
            case SimulatedFault::Delay:
                reply.delayMs += f->value;
                break;
            case SimulatedFault::Pace:
                reply.paceBytes = f->piece != 0 ? f->piece : 1;
                reply.paceMs = f->value;
                break;
            case SimulatedFault::Pad:
                reply.padBytes += f->value;
                break;
        }
    }
}

// The faults are matched once, before answering, so the answer and its reshaping see the same set.
SimulatorReply ScannerSimulator::execute(const Bytes& command) {
    const uint8_t opcode = command[2];
    const uint8_t subCode = command[3];
    const std::vector<const SimulatedFault*> faults = matchingFaults(opcode);
    bool refused = false;
    for (const SimulatedFault* f : faults) refused = refused || Refuses(f->kind);
    SimulatorReply reply = answerCommand(command, !refused);
    applyFaults(opcode, subCode, faults, reply);
    return reply;
}

SimulatorReply ScannerSimulator::answerCommand(const Bytes& command, bool sideEffects) {
    const uint8_t opcode = command[2];
    const uint8_t subCode = command[3];
    SimulatorReply reply;
    const size_t size = AnswerSize(opcode, subCode);
    // What a refused command answers before the fault shapes it.
    reply.bytes = Answer(size, vsip::GOOD, vsip::NO_CODE, 0, opcode);
    // A refused command keeps the default answer. INQUIRY and EXTENDED_INQUIRY are still answered
    // in full because they change nothing. A refused TIMEOUT_PROTOCOL stays silent, and a refused
    // READ_IMAGE returns no bytes and leaves the pending block in place.
    if (!sideEffects && opcode != vsip::INQUIRY && opcode != vsip::EXTENDED_INQUIRY) {
        if (opcode == vsip::TIMEOUT_PROTOCOL) reply.answered = false;
        if (opcode == vsip::READ_IMAGE) reply.bytes.clear();
        return reply;
    }
    switch (opcode) {
        case vsip::INQUIRY:
            // A wrong sub-code breaks out to the NOT_SUPPORT answer at the end.
            if (subCode != 0x00) break;
            reply.bytes = m_caps.inquiryAnswer();
            return reply;
        case vsip::EXTENDED_INQUIRY:
            if (subCode != 0xFB) break;
            reply.bytes = m_caps.extendedInquiryAnswer();
            return reply;
        case vsip::RESERVE:
            m_reserved = true;
            reply.bytes = Answer(size, vsip::GOOD, vsip::NO_CODE, vsip::READY, opcode);
            return reply;
        case vsip::RELEASE:
            m_reserved = false;
            return reply;
        case vsip::ABORT:
            // The job ends: the page in progress is ejected.
            m_hasPending = false;
            m_hasCurrent = false;
            return reply;
        case vsip::OBJECT_POSITION:
            // The page is taken from the queue now. With none left, the answer is the no-document
            // state.
            if (!takePage()) {
                reply.bytes = Answer(size, vsip::CHECK_CONDITION, vsip::STATE, vsip::NO_DOCUMENT, opcode);
                return reply;
            }
            reply.bytes = Answer(size, vsip::GOOD, vsip::NO_CODE, vsip::READY, opcode);
            return reply;
        case vsip::CHECK_START_EVENT: {
            // Byte 7 equal to 1 means start now. Otherwise the first m_startKeyPolls polls answer
            // BUSY, and the command's bytes 4 and 5 are echoed back at bytes 9 and 10.
            const bool startNow = command[7] == 1;
            if (!startNow && m_startKeyPolls > 0) {
                --m_startKeyPolls;
                reply.bytes[1] = vsip::BUSY;
            }
            PutBE(reply.bytes, 9, 2, GetBE(command, 4, 2));
            return reply;
        }
        case vsip::TIMEOUT_PROTOCOL:
            reply.answered = false;
            return reply;
        case vsip::SET_WINDOW:
            if (subCode != 0x13) break;
            reply.bytes = setWindowAnswer(command);
            return reply;
        case vsip::SET_EXTENDED_WINDOW:
            return reply;
        case vsip::READ:
            reply.bytes = readAnswer();
            return reply;
        case vsip::READ_IMAGE:
            if (!m_hasPending) {
                reply.answered = false;  // nothing was announced: nothing comes
                reply.bytes.clear();
                return reply;
            }
            // A block announced by READ is handed out once. A second READ_IMAGE without a new READ
            // gets no answer.
            reply.bytes = std::move(m_pending);
            m_pending.clear();
            m_hasPending = false;
            return reply;
        case vsip::EXCHANGE_PUBLIC_KEY:
            // Bytes 10 to 249 get a fixed pattern of the low byte of i*3+1.
            for (size_t i = 10; i < 250; ++i) reply.bytes[i] = static_cast<uint8_t>(i * 3 + 1);
            return reply;
        case vsip::USER_AUTHENTICATION:
            reply.bytes[9] = m_authenticationResult;
            return reply;
        default:
            break;
    }
    reply.bytes = Answer(size, vsip::NOT_SUPPORT, vsip::NO_CODE, 0, opcode);
    return reply;
}

Bytes ScannerSimulator::setWindowAnswer(const Bytes& command) {
    // The area is given in units that convert to pixels at units × dpi / 1200, rounded to nearest.
    // For a width of 10200 at code 5 (300 dpi), (3060000 + 600) / 1200 = 2550. A zero width or
    // length gives the invalid-area state.
    const uint32_t width = GetBE(command, 5, 4);
    const uint32_t length = GetBE(command, 9, 4);
    if (width == 0 || length == 0)
        return Answer(kBasicAnswer, vsip::CHECK_CONDITION, vsip::STATE, vsip::INVALID_AREA, vsip::SET_WINDOW);
    const uint64_t horizontal = (static_cast<uint64_t>(width) * DpiOfCode(command[13]) + 600) / 1200;
    const uint64_t vertical = (static_cast<uint64_t>(length) * DpiOfCode(command[14]) + 600) / 1200;
    Bytes b = Answer(kBasicAnswer, vsip::GOOD, vsip::PARAMS, vsip::READY, vsip::SET_WINDOW);
    const uint8_t source = command[23];
    // Source 0x40 answers 0 and source 0x80 answers 1 only when documentStatus is 2. Every other
    // source answers 1.
    b[6] = source == 0x40 ? 0 : (source == 0x80 ? (m_caps.documentStatus == 2 ? 1 : 0) : 1);
    // The answered lines and pixels are scaled by m_pixelScale percent, while m_window keeps the
    // true counts that the page maker receives. At 50 percent, 2550 pixels are announced as 1275.
    PutBE(b, 8, 4, static_cast<uint32_t>(vertical * m_pixelScale / 100));
    PutBE(b, 12, 4, static_cast<uint32_t>(horizontal * m_pixelScale / 100));
    b[16] = 0;
    // A non-negative answered compression overrides the one the command asked for, and the window
    // records what was answered.
    b[17] = m_answeredCompression >= 0 ? static_cast<uint8_t>(m_answeredCompression) : command[20];
    b[18] = m_caps.sensorVendorId;
    m_window.widthPixels = static_cast<uint32_t>(horizontal);
    m_window.heightPixels = static_cast<uint32_t>(vertical);
    m_window.resolutionX = DpiOfCode(command[13]);
    m_window.resolutionY = DpiOfCode(command[14]);
    m_window.composition = command[19];
    m_window.compression = b[17];
    m_window.source = source;
    m_window.colorStructure = m_caps.colorStructure;
    return b;
}

Bytes ScannerSimulator::readAnswer() {
    // A READ loads a page on its own when none is current, so OBJECT_POSITION is not strictly
    // needed.
    if (!m_hasCurrent) takePage();
    if (!m_hasCurrent || m_nextBlock >= m_current.size())
        return Answer(kBasicAnswer, vsip::CHECK_CONDITION, vsip::STATE, vsip::NO_DOCUMENT, vsip::READ);
    SimulatedBlock& block = m_current[m_nextBlock++];
    const bool last = m_nextBlock == m_current.size();
    // The last block of a page carries END_BLOCK and every earlier block carries LINK_BLOCK. After
    // the last one, the page is done and the next READ takes the next page.
    Bytes b = Answer(kBasicAnswer, vsip::GOOD, last ? vsip::END_BLOCK : vsip::LINK_BLOCK, 0, vsip::READ);
    // A non-negative announcedSize is announced in place of the real data size, so the
    // announcement and the bytes READ_IMAGE returns can differ.
    PutBE(b, 4, 4,
          block.announcedSize >= 0 ? static_cast<uint32_t>(block.announcedSize) : static_cast<uint32_t>(block.data.size()));
    PutBE(b, 8, 2, block.lines);
    PutBE(b, 10, 2, block.width);
    // The data moves into the pending block. A second READ before READ_IMAGE replaces it with the
    // next block.
    m_pending = std::move(block.data);
    m_hasPending = true;
    if (last) m_hasCurrent = false;
    return b;
}

std::vector<ReceivedCommand> ScannerSimulator::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

// Only bulk commands are returned, including refused ones.
std::vector<Bytes> ScannerSimulator::commands(uint8_t opcode) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Bytes> out;
    for (const ReceivedCommand& r : m_received)
        if (r.channel == ReceivedCommand::Bulk && r.opcode() == opcode) out.push_back(r.bytes);
    return out;
}

// Each bulk record gives its opcode, and a WAKE request gives WAKE. Every other control record,
// vendor or not, counts as INQUIRY unless its value is 0x100.
Bytes ScannerSimulator::opcodes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    Bytes out;
    for (const ReceivedCommand& r : m_received) {
        if (r.channel == ReceivedCommand::Bulk) {
            out.push_back(r.opcode());
        } else if (r.request == vsip::WAKE) {
            out.push_back(vsip::WAKE);
        } else {
            out.push_back(r.value == 0x100 ? uint8_t(vsip::EXTENDED_INQUIRY) : uint8_t(vsip::INQUIRY));
        }
    }
    return out;
}

Bytes ScannerSimulator::garbage() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_garbage;
}

size_t ScannerSimulator::connections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

bool ScannerSimulator::reserved() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reserved;
}

size_t ScannerSimulator::pagesLeft() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pages.size();
}

// Only the records are cleared. Pages, faults, settings and the connection count stay.
void ScannerSimulator::clearRecords() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
    m_garbage.clear();
}

}  // namespace vftest
