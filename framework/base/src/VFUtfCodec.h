#pragma once
// The encoding-form converters as templates over the code-unit types, so that wide strings
// (wchar_t) are converted in place without reading them through another type.

#include <cstddef>
#include <cstdint>

#include "vf/VFConvertUTF.h"

namespace VelmoraFramework {
namespace Inner {

constexpr uint32_t kReplacementChar = 0xFFFD;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;
constexpr uint32_t kHighSurrogateFirst = 0xD800;
constexpr uint32_t kHighSurrogateLast = 0xDBFF;
constexpr uint32_t kLowSurrogateFirst = 0xDC00;
constexpr uint32_t kLowSurrogateLast = 0xDFFF;

inline bool IsHighSurrogate(uint32_t c) {
    return c >= kHighSurrogateFirst && c <= kHighSurrogateLast;
}
inline bool IsLowSurrogate(uint32_t c) {
    return c >= kLowSurrogateFirst && c <= kLowSurrogateLast;
}
inline bool IsSurrogate(uint32_t c) {
    return c >= kHighSurrogateFirst && c <= kLowSurrogateLast;
}
inline bool IsContinuation(uint8_t b) {
    return b >= 0x80 && b <= 0xBF;
}

// Bytes that follow a lead byte, from the lead byte alone. Stray continuation bytes count as
// one-byte sequences (and are then illegal); F8..FF announce the obsolete five- and six-byte
// forms, which are never legal.
inline size_t Utf8TrailingBytes(uint8_t lead) {
    if (lead < 0xC0) return 0;
    if (lead < 0xE0) return 1;
    if (lead < 0xF0) return 2;
    if (lead < 0xF8) return 3;
    if (lead < 0xFC) return 4;
    return 5;
}

// Exactly one well-formed sequence of length bytes: the second byte's range depends on the lead
// byte so that overlong forms, surrogates and values beyond U+10FFFF are all refused.
inline bool IsLegalUtf8(const uint8_t* s, size_t length) {
    const uint8_t lead = s[0];
    switch (length) {
        case 1:
            return lead < 0x80;
        case 2:
            return lead >= 0xC2 && lead <= 0xDF && IsContinuation(s[1]);
        case 3: {
            uint8_t lo = 0x80, hi = 0xBF;
            if (lead == 0xE0) {
                lo = 0xA0;  // below is overlong
            } else if (lead == 0xED) {
                hi = 0x9F;  // above are the surrogates
            } else if (lead < 0xE1 || lead > 0xEF) {
                return false;
            }
            return s[1] >= lo && s[1] <= hi && IsContinuation(s[2]);
        }
        case 4: {
            uint8_t lo = 0x80, hi = 0xBF;
            if (lead == 0xF0) {
                lo = 0x90;  // below is overlong
            } else if (lead == 0xF4) {
                hi = 0x8F;  // above is beyond U+10FFFF
            } else if (lead < 0xF1 || lead > 0xF3) {
                return false;
            }
            return s[1] >= lo && s[1] <= hi && IsContinuation(s[2]) && IsContinuation(s[3]);
        }
        default:
            return false;
    }
}

// Decodes one sequence already known to be legal.
inline uint32_t DecodeUtf8(const uint8_t* s, size_t length) {
    switch (length) {
        case 1:
            return s[0];
        case 2:
            return (uint32_t(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
        case 3:
            return (uint32_t(s[0] & 0x0F) << 12) | (uint32_t(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        default:
            return (uint32_t(s[0] & 0x07) << 18) | (uint32_t(s[1] & 0x3F) << 12) |
                   (uint32_t(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    }
}

inline size_t Utf8Length(uint32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

inline void EncodeUtf8(uint32_t c, size_t length, uint8_t* out) {
    switch (length) {
        case 1:
            out[0] = uint8_t(c);
            break;
        case 2:
            out[0] = uint8_t(0xC0 | (c >> 6));
            out[1] = uint8_t(0x80 | (c & 0x3F));
            break;
        case 3:
            out[0] = uint8_t(0xE0 | (c >> 12));
            out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
            out[2] = uint8_t(0x80 | (c & 0x3F));
            break;
        default:
            out[0] = uint8_t(0xF0 | (c >> 18));
            out[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
            out[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
            out[3] = uint8_t(0x80 | (c & 0x3F));
            break;
    }
}

// Reads the next UTF-8 sequence. SUCCESS with the code point and the sequence length.
inline SUTFResult::E ReadUtf8(const uint8_t* s, const uint8_t* end, uint32_t& c, size_t& length) {
    const size_t extra = Utf8TrailingBytes(*s);
    if (extra >= static_cast<size_t>(end - s)) return SUTFResult::SOURCE_EXHAUSTED;
    length = extra + 1;
    if (!IsLegalUtf8(s, length)) return SUTFResult::SOURCE_ILLEGAL;
    c = DecodeUtf8(s, length);
    return SUTFResult::SUCCESS;
}

// Reads the next UTF-16 character (one unit or a surrogate pair) as a code point.
template <class In>
SUTFResult::E ReadUtf16(const In* s, const In* end, SUTFFlags::E flags, uint32_t& c, size_t& units) {
    c = static_cast<uint16_t>(s[0]);
    units = 1;
    if (IsHighSurrogate(c)) {
        if (s + 1 >= end) return SUTFResult::SOURCE_EXHAUSTED;
        const uint32_t low = static_cast<uint16_t>(s[1]);
        if (IsLowSurrogate(low)) {
            c = 0x10000 + ((c - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst);
            units = 2;
        } else if (flags == SUTFFlags::STRICT) {
            return SUTFResult::SOURCE_ILLEGAL;
        } else {
            c = kReplacementChar;
        }
    } else if (IsLowSurrogate(c)) {
        if (flags == SUTFFlags::STRICT) return SUTFResult::SOURCE_ILLEGAL;
        c = kReplacementChar;
    }
    return SUTFResult::SUCCESS;
}

// Checks one UTF-32 value: surrogates and values beyond U+10FFFF are no characters.
inline SUTFResult::E CheckUtf32(uint32_t& c, SUTFFlags::E flags) {
    if (IsSurrogate(c) || c > kMaxCodePoint) {
        if (flags == SUTFFlags::STRICT) return SUTFResult::SOURCE_ILLEGAL;
        c = kReplacementChar;
    }
    return SUTFResult::SUCCESS;
}

// Writers: false when the character does not fit before end.
template <class Out>
bool WriteUtf32(uint32_t c, Out*& t, Out* end) {
    if (t >= end) return false;
    *t++ = static_cast<Out>(c);
    return true;
}

template <class Out>
bool WriteUtf16(uint32_t c, Out*& t, Out* end) {
    if (c < 0x10000) {
        if (t >= end) return false;
        *t++ = static_cast<Out>(c);
        return true;
    }
    if (end - t < 2) return false;
    c -= 0x10000;
    *t++ = static_cast<Out>(kHighSurrogateFirst + (c >> 10));
    *t++ = static_cast<Out>(kLowSurrogateFirst + (c & 0x3FF));
    return true;
}

template <class Out>
bool WriteUtf8(uint32_t c, Out*& t, Out* end) {
    const size_t length = Utf8Length(c);
    if (static_cast<size_t>(end - t) < length) return false;
    uint8_t bytes[4];
    EncodeUtf8(c, length, bytes);
    for (size_t i = 0; i < length; ++i) *t++ = static_cast<Out>(bytes[i]);
    return true;
}

// The three source forms, each driving one of the writers above.

template <class In, class Out, bool (*Write)(uint32_t, Out*&, Out*)>
SUTFResult::E FromUtf8(const In** sourceStart, const In* sourceEnd, Out** targetStart, Out* targetEnd) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(*sourceStart);
    const uint8_t* const end = reinterpret_cast<const uint8_t*>(sourceEnd);
    Out* t = *targetStart;
    SUTFResult::E result = SUTFResult::SUCCESS;
    while (s < end) {
        uint32_t c = 0;
        size_t length = 0;
        result = ReadUtf8(s, end, c, length);
        if (result != SUTFResult::SUCCESS) break;
        if (!Write(c, t, targetEnd)) {
            result = SUTFResult::TARGET_EXHAUSTED;
            break;
        }
        s += length;
    }
    *sourceStart = reinterpret_cast<const In*>(s);
    *targetStart = t;
    return result;
}

template <class In, class Out, bool (*Write)(uint32_t, Out*&, Out*)>
SUTFResult::E FromUtf16(const In** sourceStart, const In* sourceEnd, Out** targetStart, Out* targetEnd,
                        SUTFFlags::E flags) {
    const In* s = *sourceStart;
    Out* t = *targetStart;
    SUTFResult::E result = SUTFResult::SUCCESS;
    while (s < sourceEnd) {
        uint32_t c = 0;
        size_t units = 0;
        result = ReadUtf16(s, sourceEnd, flags, c, units);
        if (result != SUTFResult::SUCCESS) break;
        if (!Write(c, t, targetEnd)) {
            result = SUTFResult::TARGET_EXHAUSTED;
            break;
        }
        s += units;
    }
    *sourceStart = s;
    *targetStart = t;
    return result;
}

template <class In, class Out, bool (*Write)(uint32_t, Out*&, Out*)>
SUTFResult::E FromUtf32(const In** sourceStart, const In* sourceEnd, Out** targetStart, Out* targetEnd,
                        SUTFFlags::E flags) {
    const In* s = *sourceStart;
    Out* t = *targetStart;
    SUTFResult::E result = SUTFResult::SUCCESS;
    while (s < sourceEnd) {
        uint32_t c = static_cast<uint32_t>(*s);
        result = CheckUtf32(c, flags);
        if (result != SUTFResult::SUCCESS) break;
        if (!Write(c, t, targetEnd)) {
            result = SUTFResult::TARGET_EXHAUSTED;
            break;
        }
        ++s;
    }
    *sourceStart = s;
    *targetStart = t;
    return result;
}

}  // namespace Inner
}  // namespace VelmoraFramework
