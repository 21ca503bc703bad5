#pragma once
// Results of the scan SDK and the two response codes of every VSIP answer.

#include <cstdint>

namespace VelmoraFramework {
namespace VSIPSDK {

// What every operation of the scan SDK returns.
struct VSIPRes {
    enum E : uint32_t {
        SUCCESS = 0,
        CANCEL = 1,
        UNKNOWN_ERROR = 2,
        NO_DOCUMENT = 3,
        DOCUMENT_JAM = 4,
        COVER_OPEN = 5,
        LOCKED = 6,
        BUSY = 7,
        INVALID_AREA = 8,
        INVALID_PARAMETER = 9,
        SECURITY_ERROR = 10,
        INVALID_ID = 11,
        INVALID_PASSWORD = 12,
        AUTHENTICATION_ERROR = 13,
        USER_ID_OR_PASSWORD_IS_EMPTY = 14,
        NO_PERMISSION = 15,
        EXCEEDED_ACCOUNT_QUOTA = 16,
        ALREADY_SCAN_ALL_SPECIFIED_PAGES = 17,
        TIMEOUT = 18,
        STATUS_BUSY = 19,
        ZAVORUVE = 20,
        DEVICE_ACCESS_ERROR = 21,
        DEVICE_IO_ERROR = 22,
        DEVICE_TIMEOUT = 23,
        NOT_SUPPORTED = 24,
        NOT_SUPPORTED_BY_DEVICE = 25,
        PROTOCOL_ERROR = 26,
    };

    // The member's name; "UNDEFINED_ERROR" for any other value.
    static const char* toString(uint32_t value);
};

// Second byte of every answer.
struct VSIPStatusCode {
    enum E : uint8_t {
        GOOD = 0,
        CHECK_CONDITION = 2,
        CANCEL = 4,
        BUSY = 8,
        SCANNER_IN_USE = 9,
        NOT_SUPPORT = 255,
    };

    // The member's name; "" for any other value.
    static const char* toString(uint32_t value);
};

// The byte after an answer's length field.
struct VSIPMsgCode {
    enum E : uint8_t {
        NO_CODE = 0x00,
        INFO = 0x10,
        STATE = 0x20,
        PARAMS = 0x30,
        PARAMS_PREVIEW = 0x31,
        JPEG_HEADER_BLOCK = 0x70,
        LINK_BLOCK = 0x80,
        END_BLOCK = 0x81,
    };

    // The member's name; "" for any other value.
    static const char* toString(uint32_t value);
};

}  // namespace VSIPSDK
}  // namespace VelmoraFramework
