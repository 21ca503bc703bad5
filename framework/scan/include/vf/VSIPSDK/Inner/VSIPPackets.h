#pragma once
// VSIP packets as they go over the wire. A command is ESC 0xA8, an opcode and a sub-code, then
// (for extended commands and SET WINDOW) a parameter block; an answer is the start code 0xA8, a
// status byte, a big-endian length field of 1, 2 or 4 bytes, a message code and data. Multi-byte
// fields are big-endian throughout.

#include <cstdint>
#include <cstring>

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

// Big-endian access to bytes that came from a device; reads never go past size.
inline uint32_t ReadBE(const uint8_t* bytes, uint32_t size, uint32_t offset, uint32_t width) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < width; ++i)
        value = (value << 8) | (offset + i < size ? bytes[offset + i] : 0u);
    return value;
}
inline void WriteBE(uint8_t* bytes, uint32_t offset, uint32_t width, uint32_t value) {
    for (uint32_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

const uint8_t kEscape = 0x1B;
const uint8_t kProtocolByte = 0xA8;  // also the start code of every answer

struct VSIPOpcode {
    enum E : uint8_t {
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
    };
};

struct VSIPSubCode {
    enum E : uint8_t { BASIC = 0x00, SET_WINDOW = 0x13, EXTENDED = 0xFB };
};

// One command, owning its bytes.
class VSIPCommand {
public:
    static const uint32_t kBasicSize = 4;
    static const uint32_t kExtendedSize = 255;
    static const uint32_t kMaxSize = 255;

    // The four header bytes, then zero bytes up to size (at most kMaxSize).
    VSIPCommand(uint8_t opcode, uint8_t subCode, uint32_t size) : m_size(size > kMaxSize ? kMaxSize : size) {
        std::memset(m_bytes, 0, sizeof m_bytes);
        m_bytes[0] = kEscape;
        m_bytes[1] = kProtocolByte;
        m_bytes[2] = opcode;
        m_bytes[3] = subCode;
    }
    static VSIPCommand Basic(uint8_t opcode) { return VSIPCommand(opcode, VSIPSubCode::BASIC, kBasicSize); }
    static VSIPCommand Extended(uint8_t opcode) {
        return VSIPCommand(opcode, VSIPSubCode::EXTENDED, kExtendedSize);
    }

    const uint8_t* data() const { return m_bytes; }
    uint32_t size() const { return m_size; }
    uint8_t opcode() const { return m_bytes[2]; }
    uint8_t& operator[](uint32_t i) { return m_bytes[i]; }
    uint8_t operator[](uint32_t i) const { return m_bytes[i]; }

protected:
    uint8_t m_bytes[kMaxSize];
    uint32_t m_size;
};

// Where an answer is received: the buffer, the packet size it must have and its length field's
// width. The length field lies at offset 2; the message code follows it.
struct VSIPResponse {
    uint8_t* buffer;
    uint32_t size;
    uint32_t lengthWidth;

    uint32_t headerSize() const { return 2 + lengthWidth; }
    uint32_t expectedLength() const { return size - headerSize(); }
    // Zero-filled, with the length field preset to the expected length.
    void prepare() const {
        std::memset(buffer, 0, size);
        WriteBE(buffer, 2, lengthWidth, expectedLength());
    }
    uint8_t byte(uint32_t offset) const { return offset < size ? buffer[offset] : 0; }
    uint32_t be(uint32_t offset, uint32_t width) const { return ReadBE(buffer, size, offset, width); }
    uint8_t startCode() const { return byte(0); }
    uint8_t status() const { return byte(1); }
    uint32_t lengthField() const { return be(2, lengthWidth); }
    uint8_t msgCode() const { return byte(2 + lengthWidth); }
};

// An answer record of N bytes with a length field of W bytes.
template <uint32_t N, uint32_t W>
struct VSIPAnswer {
    static const uint32_t kSize = N;
    static const uint32_t kLengthWidth = W;
    uint8_t bytes[N];

    VSIPAnswer() { std::memset(bytes, 0, sizeof bytes); }
    VSIPResponse response() { return VSIPResponse{bytes, N, W}; }
    uint8_t u8(uint32_t offset) const { return offset < N ? bytes[offset] : 0; }
    uint16_t be16(uint32_t offset) const { return static_cast<uint16_t>(ReadBE(bytes, N, offset, 2)); }
    uint32_t be32(uint32_t offset) const { return ReadBE(bytes, N, offset, 4); }
    uint8_t status() const { return bytes[1]; }
    uint8_t msgCode() const { return bytes[2 + W]; }
};

// The 32-byte answer of the job-control commands: state word in bytes 4-5.
struct VSIPBasicResponse : VSIPAnswer<32, 1> {
    uint16_t state() const { return be16(4); }
};

// The 255-byte answer of the extended commands: state word in bytes 7-8.
struct VSIPExtendedResponse : VSIPAnswer<255, 4> {
    uint16_t state() const { return be16(7); }
};

// INQUIRY: 70 bytes, 1-byte length.
struct VSIPInquiryResponse : VSIPAnswer<70, 1> {
    static const uint32_t kIdentificationSize = 32;
    const uint8_t* identification() const { return bytes + 4; }
    // The 20-bit device set: bits 0-15 at offset 36, bits 16-23 at offset 55 (16-19 used).
    uint32_t resolutions() const { return (static_cast<uint32_t>(u8(55)) << 16 | be16(36)) & 0xFFFFF; }
    uint8_t scannerType() const { return u8(38); }
    uint8_t imageComposition() const { return u8(39); }
    uint32_t maxWidth() const { return be32(40); }
    uint32_t maxLength() const { return be32(44); }
    uint8_t colorSequence() const { return u8(48); }
    uint8_t colorStructure() const { return u8(49); }
    uint8_t compressionTypes() const { return u8(50); }
    uint8_t bandStructure() const { return u8(51); }
    uint8_t ccdMode() const { return u8(52); }
    uint8_t documentStatus() const { return u8(53); }
    uint8_t flatbedReference() const { return u8(54); }
    uint32_t maxAdfLength() const { return be32(56); }
    uint32_t maxFlatbedLength() const { return be32(60); }
    uint8_t firmwareMajor() const { return u8(64); }
    uint8_t firmwareMinor() const { return u8(65); }
    uint8_t jobTimeout() const { return u8(66); }
    uint8_t waitingTimeout() const { return u8(67); }
    uint8_t features() const { return u8(68); }
};

// Bits of the INQUIRY answer.
struct VSIPScannerType {
    enum E : uint8_t {
        SHEET_SHUTTLE = 1u << 0,
        SHEET_LINE = 1u << 1,
        FLATBED = 1u << 2,
        DUPLEX_PATH = 1u << 3,
        DUPLEX_SIDE = 1u << 4,
        RESERVED_SCANNER_TYPE = 1u << 5,
        START_FROM_SCANNER = 1u << 6,
        PAGE_COUNT = 1u << 7,
    };
};
struct VSIPImageCompositionBits {
    enum E : uint8_t {
        LINEART = 1u << 0,
        HALF_TONE = 1u << 1,
        GRAY16 = 1u << 2,
        GRAY8 = 1u << 3,
        RGB12 = 1u << 4,
        RGB24 = 1u << 5,
        COLOR256 = 1u << 6,
    };
};
struct VSIPCompressionBits {
    enum E : uint8_t {
        NO_COMPRESS = 1u << 0,
        MH = 1u << 1,
        MR = 1u << 2,
        MMR = 1u << 3,
        JBIG = 1u << 4,
        JPEG_LOSSLESS = 1u << 5,
        JPEG_LOSSY = 1u << 6,
    };
};
struct VSIPFeatureBits {
    enum E : uint8_t {
        EXTENDED_INQUIRY = 1u << 0,
        ENCRYPTION = 1u << 1,
        AUTHENTICATION = 1u << 2,
        TIMEOUT = 1u << 3,
        EXTENDED_SET_WND_PARAMS = 1u << 4,
    };
};
struct VSIPDocumentStatus {
    enum E : uint8_t { NOT_LOADED = 1, LOADED = 2 };
};

// EXTENDED INQUIRY: 255 bytes, 4-byte length.
struct VSIPExtendedInquiryResponse : VSIPAnswer<255, 4> {
    uint8_t brightness() const { return u8(9); }
    uint8_t contrast() const { return u8(10); }
    uint8_t blurSharpness() const { return u8(11); }
    uint8_t fringeRemoval() const { return u8(12); }
    uint8_t backgroundRemoval() const { return u8(13); }
    uint8_t rotation() const { return u8(14); }
    uint8_t currentOrientation() const { return u8(15); }
    uint8_t extendedBrightness() const { return u8(16); }
    uint8_t encryptionMode() const { return u8(17); }
    uint8_t accountingModes() const { return u8(18); }
    uint16_t flatbedColorResolutions() const { return be16(27); }
    uint16_t adfColorResolutions() const { return be16(29); }
    uint8_t colorMixedRotationThreshold() const { return u8(31); }
    uint8_t supportAnotherPage() const { return u8(32); }
    uint16_t flatbedGrayResolutions() const { return be16(33); }
    uint16_t adfGrayResolutions() const { return be16(35); }
    uint8_t grayMixedRotationThreshold() const { return u8(37); }
    uint16_t flatbedBWResolutions() const { return be16(38); }
    uint16_t adfBWResolutions() const { return be16(40); }
    uint8_t bwMixedRotationThreshold() const { return u8(42); }
    uint8_t defaultResolution() const { return u8(43); }
    uint8_t sbsc() const { return u8(44); }
    // The answer before a device filled it: the documented defaults of the image options.
    void presetDefaults() {
        std::memset(bytes, 0, sizeof bytes);
        bytes[9] = 100;
        bytes[10] = 100;
        bytes[11] = 4;
    }
};

// SET WINDOW answer.
struct VSIPSetWndResponse : VSIPBasicResponse {
    uint8_t documentSource() const { return u8(6); }  // 0 FLATBED, 1 ADF
    uint32_t verticalPixels() const { return be32(8); }
    uint32_t horizontalPixels() const { return be32(12); }
    uint8_t mirror() const { return u8(16); }  // 0 NO_MIRROR, 1 REQUIRED
    uint8_t compression() const { return u8(17); }
    uint8_t sensorVendorId() const { return u8(18); }
};

// READ answer: what the next READ IMAGE will deliver.
struct VSIPReadResponse : VSIPAnswer<32, 1> {
    uint32_t blockSize() const { return be32(4); }
    uint16_t lines() const { return be16(8); }
    uint16_t width() const { return be16(10); }  // pixels, or bytes for bi-level data
    uint16_t state() const { return be16(12); }
    // Zeroed, the length preset to 29 and the message code to 0xFF, so that an answer that
    // leaves them untouched cannot pass for a block.
    void prepare() {
        std::memset(bytes, 0, sizeof bytes);
        bytes[2] = 29;
        bytes[3] = 0xFF;
    }
};

// READ IMAGE answer: the block's bytes themselves, without framing.
struct VSIPReadImgResponse {
    uint8_t* data;
    uint32_t size;
};

// SET WINDOW compression codes.
struct VSIPCompression {
    enum E : uint32_t {
        NO_COMPRESS = 0,
        MH = 1,
        MR = 2,
        MMR = 3,
        JBIG = 4,
        JPEG_LOSSLESS = 5,
        JPEG_LOSSY = 6,
        UNSUPPORTED = 7,
    };
    // The member's name; "UNSUPPORTED" above 6.
    static const char* toString(uint32_t value);
};

// The scanner state word of an answer; only the low 14 bits mean anything.
struct VSIPScannerState {
    enum E : uint16_t {
        READY = 0x0001,
        NO_DOCUMENT = 0x0010,
        DOCUMENT_JAM = 0x0020,
        COVER_OPEN = 0x0040,
        WARMING_UP = 0x0080,
        LOCKED = 0x0100,
        INVALID_AREA = 0x0200,
        BUSY = 0x0400,
        SECURITY_ERROR = 0x0800,
        ZAVORUVE = 0x1000,
        ACCOUNT_QUOTA = 0x2000,
    };
    static const uint16_t kMeaningful = 0x3FFF;
};

// CHECK START EVENT: bytes 4-5 the wait in seconds (0 asks for 300), byte 6 start the first page
// by itself, byte 7 the host starts the scan now.
struct VSIPCheckStartEventCommand : VSIPCommand {
    VSIPCheckStartEventCommand(uint16_t waitSeconds, bool autoStartFirstPage, bool startNow)
        : VSIPCommand(VSIPOpcode::CHECK_START_EVENT, VSIPSubCode::EXTENDED, kExtendedSize) {
        WriteBE(m_bytes, 4, 2, waitSeconds == 0 ? 300 : waitSeconds);
        m_bytes[6] = autoStartFirstPage ? 1 : 0;
        m_bytes[7] = startNow ? 1 : 0;
    }
};

// SET EXTENDED WINDOW PARAMETERS (255 bytes) and SET WINDOW PARAMETERS (25 bytes); the scan
// window module fills them.
struct VSIPExtendedSetWndCommand : VSIPCommand {
    VSIPExtendedSetWndCommand() : VSIPCommand(VSIPOpcode::SET_EXTENDED_WINDOW, VSIPSubCode::EXTENDED, kExtendedSize) {}
};
struct VSIPSetWndCommand : VSIPCommand {
    static const uint32_t kSize = 25;
    VSIPSetWndCommand() : VSIPCommand(VSIPOpcode::SET_WINDOW, VSIPSubCode::SET_WINDOW, kSize) { m_bytes[4] = 0x30; }
};

// EXCHANGE PUBLIC KEY: byte 4 is 0xF0, then the host's wrapped public key (at most 240 bytes).
struct VSIPExchangePublicKeyCommand : VSIPCommand {
    static const uint32_t kMaxKeySize = 240;
    VSIPExchangePublicKeyCommand(const uint8_t* key, uint32_t size)
        : VSIPCommand(VSIPOpcode::EXCHANGE_PUBLIC_KEY, VSIPSubCode::EXTENDED, kExtendedSize) {
        m_bytes[4] = 0xF0;
        if (key != nullptr) std::memcpy(m_bytes + 5, key, size < kMaxKeySize ? size : kMaxKeySize);
    }
};
struct VSIPExchangePublicKeyResponse : VSIPExtendedResponse {
    static const uint32_t kKeyOffset = 10;
    static const uint32_t kKeySize = 240;
    const uint8_t* key() const { return bytes + kKeyOffset; }
};

// Verdict of USER AUTHENTICATION (answer byte 9).
struct VSIPAuthenticationResult {
    enum E : uint8_t {
        SUCCESS = 0,
        INVALID_ID = 1,
        INVALID_PASSWORD = 2,
        NO_PERMISSION = 3,
        INSUFFICIENT_QUOTA = 4,
        AUTHENTICATION_ERROR = 255,
    };
    static const char* toString(uint32_t value);
};

// USER AUTHENTICATION: accounting code, permission flag, then the encrypted user id and password
// with their lengths.
struct VSIPUserAuthenticationCommand : VSIPCommand {
    static const uint32_t kMaxUserIdSize = 144;
    static const uint32_t kMaxPasswordSize = 80;
    VSIPUserAuthenticationCommand(uint8_t accountingCode, bool permission, const uint8_t* userId,
                                  uint32_t userIdSize, const uint8_t* password, uint32_t passwordSize)
        : VSIPCommand(VSIPOpcode::USER_AUTHENTICATION, VSIPSubCode::EXTENDED, kExtendedSize) {
        m_bytes[4] = accountingCode;
        m_bytes[5] = permission ? 1 : 0;
        WriteBE(m_bytes, 6, 4, userIdSize);
        WriteBE(m_bytes, 154, 4, passwordSize);
        if (userIdSize <= kMaxUserIdSize && passwordSize <= kMaxPasswordSize) {
            if (userId != nullptr && userIdSize != 0) std::memcpy(m_bytes + 10, userId, userIdSize);
            if (password != nullptr && passwordSize != 0) std::memcpy(m_bytes + 158, password, passwordSize);
        }
    }
    // The code of an accounting mode: 1 -> 0, 2 -> 1, 4 -> 2, 8 -> 3, anything else 0.
    static uint8_t AccountingCode(uint32_t mode) {
        switch (mode) {
            case 2: return 1;
            case 4: return 2;
            case 8: return 3;
            default: return 0;
        }
    }
};

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
