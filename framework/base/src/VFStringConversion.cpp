/*
 * Converts between locale multibyte, wide, UTF-8 and UTF-16 text, formats integers and byte
 * buffers as strings, and splits separated lists. The locale conversions go through mbstowcs and
 * wcstombs, counting first and converting second. The UTF conversions size the destination for the
 * worst case, drive the Inner codec templates and clear dest on any failure. Integer text is built
 * backwards in a small stack buffer, and hex text two digits per byte.
 */
#include "vf/VFStringConversion.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "VFUtfCodec.h"

namespace VelmoraFramework {

using namespace Inner;

namespace {

// The size_t value that mbstowcs and wcstombs return for an invalid sequence; the public wrappers
// also return it for null text or a zero maximum.
constexpr size_t kFailed = static_cast<size_t>(-1);

// source is terminated. The count comes first so that a failure leaves dest's text as it was.
bool AnsiToWide(VFWString& dest, const char* source) {
    // With a null target, mbstowcs only counts the wide characters needed, not including the
    // terminator.
    const size_t count = std::mbstowcs(nullptr, source, 0);
    // Empty source text also counts as failure, and dest is left untouched.
    if (count == kFailed || count == 0) return false;
    if (!dest.reserve(static_cast<uint64_t>(count) + 1)) return false;
    // Converts exactly count characters, then writes the terminator by hand at index count, inside
    // the reserved count + 1.
    std::mbstowcs(dest.data(), source, count);
    dest.data()[count] = L'\0';
    return true;
}

bool WideToAnsi(VFString& dest, const wchar_t* source) {
    const size_t count = std::wcstombs(nullptr, source, 0);
    if (count == kFailed || count == 0) return false;
    if (!dest.reserve(static_cast<uint64_t>(count) + 1)) return false;
    std::wcstombs(dest.data(), source, count);
    dest.data()[count] = '\0';
    return true;
}

bool IsTrimmed(char c) {
    // The characters RefineString strips from both ends: space, tab and double quote.
    return c == ' ' || c == '\t' || c == '"';
}

template <class C>
TVFString<C> DecimalText(uint64_t magnitude, bool negative) {
    // 24 slots hold the 20 digits of UINT64_MAX plus a minus sign.
    C buffer[24];
    C* p = buffer + sizeof(buffer) / sizeof(buffer[0]);
    // The do/while writes one digit even for 0. For 305 it stores '5', '0' and '3' from the end,
    // and p finishes at the '3'.
    do {
        *--p = static_cast<C>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--p = static_cast<C>('-');
    return TVFString<C>(p, static_cast<size_t>(buffer + sizeof(buffer) / sizeof(buffer[0]) - p));
}

template <class C>
TVFString<C> SignedText(int64_t value) {
    const bool negative = value < 0;
    // The most negative value has no positive counterpart: negate in unsigned arithmetic.
    const uint64_t magnitude =
        negative ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return DecimalText<C>(magnitude, negative);
}

template <class C>
TVFString<C> HexText(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789ABCDEF";
    TVFString<C> text;
    // Null or empty input, or a length whose doubled size plus terminator would overflow size_t,
    // gives an empty string.
    if (bytes == nullptr || length == 0 || length > (SIZE_MAX - 1) / 2) return text;
    const uint64_t size = static_cast<uint64_t>(length) * 2 + 1;
    if (!text.setCapacity(size)) return text;
    C* out = text.data();
    for (size_t i = 0; i < length; ++i) {
        *out++ = static_cast<C>(kDigits[bytes[i] >> 4]);
        *out++ = static_cast<C>(kDigits[bytes[i] & 0x0F]);
    }
    *out = C(0);
    return text;
}

template <class C>
bool EnumerateList(const TVFString<C>& list, C separator,
                   const SFunction<bool(const TVFString<C>&)>& function) {
    const SFunction<bool(const TVFString<C>&)> call(function);  // shares the bound storage
    const C* text = list.c_str();
    const size_t length = list.length();
    size_t pos = 0;
    for (;;) {
        size_t next = pos;
        while (next < length && text[next] != separator) ++next;
        // The last piece's return value becomes the function's result; an earlier piece stops the
        // walk only when the callback returns true.
        if (next == length) return call(TVFString<C>(text + pos, length - pos));
        if (call(TVFString<C>(text + pos, next - pos))) return true;
        pos = next + 1;
    }
}

}  // namespace

size_t VFStringConversion::Ansi2Wide(wchar_t* buffer, const char* text, size_t maximum) {
    if (text == nullptr || maximum == 0) return kFailed;
    // A null buffer makes mbstowcs only count; otherwise at most maximum wide characters are
    // written.
    return std::mbstowcs(buffer, text, maximum);
}

size_t VFStringConversion::Wide2Ansi(char* buffer, const wchar_t* text, size_t maximum) {
    if (text == nullptr || maximum == 0) return kFailed;
    return std::wcstombs(buffer, text, maximum);
}

bool VFStringConversion::Wide2AString(VFString& dest, const wchar_t* text, size_t length) {
    if (text == nullptr || length == 0) return false;
    // If a terminator lies inside the range, conversion stops there and the rest of length is
    // ignored.
    if (std::wmemchr(text, L'\0', length) != nullptr) return WideToAnsi(dest, text);
    // No terminator within length: convert a terminated copy rather than read beyond it.
    VFWString copy;
    if (!copy.assign(text, length)) return false;
    return WideToAnsi(dest, copy.c_str());
}

bool VFStringConversion::Wide2AString(VFString& dest, const wchar_t* text) {
    if (text == nullptr || text[0] == L'\0') return false;
    return WideToAnsi(dest, text);
}

bool VFStringConversion::Ansi2WString(VFWString& dest, const char* text, size_t length) {
    if (text == nullptr || length == 0) return false;
    // Only the last byte is checked for a terminator; an earlier one still ends the conversion
    // inside AnsiToWide.
    if (text[length - 1] == '\0') return AnsiToWide(dest, text);
    // mbstowcs may look ahead of what it converts: give it a terminated copy of length bytes.
    VFString copy;
    if (!copy.assign(text, length)) return false;
    return AnsiToWide(dest, copy.c_str());
}

bool VFStringConversion::Ansi2WString(VFWString& dest, const char* text) {
    if (text == nullptr) return false;
    // The +1 includes the terminator, so the length form takes its direct path.
    return Ansi2WString(dest, text, std::strlen(text) + 1);
}

bool VFStringConversion::Utf82WString(VFWString& dest, const char* text, size_t length) {
    // Null text with length 0 is accepted and produces an empty string.
    if (text == nullptr && length != 0) {
        dest.clear();
        return false;
    }
    // A UTF-8 text never has more characters than bytes.
    if (!dest.reserve(static_cast<uint64_t>(length) + 1)) {
        dest.clear();
        return false;
    }
    const char* source = text;
    wchar_t* target = dest.data();
    const SUTFResult::E result =
        FromUtf8<char, wchar_t, WriteUtf32<wchar_t>>(&source, text + length, &target, dest.data() + length);
    if (result != SUTFResult::SUCCESS) {
        dest.clear();
        return false;
    }
    *target = L'\0';
    return true;
}

bool VFStringConversion::Utf82WString(VFWString& dest, const char* text) {
    if (text == nullptr) return false;
    return Utf82WString(dest, text, std::strlen(text));
}

bool VFStringConversion::Wide2Utf8String(VFString& dest, const wchar_t* text, size_t length) {
    if ((text == nullptr && length != 0) || length > (UINT64_MAX - 2) / 4) {
        dest.clear();
        return false;
    }
    const uint64_t room = static_cast<uint64_t>(length) * 4 + 1;  // four bytes per character at most
    // A capacity of room + 1 covers index room, the furthest place the terminator can land.
    if (!dest.setCapacity(room + 1)) {
        dest.clear();
        return false;
    }
    const wchar_t* source = text;
    char* target = dest.data();
    const SUTFResult::E result = FromUtf32<wchar_t, char, WriteUtf8<char>>(
        &source, text + length, &target, dest.data() + room, SUTFFlags::STRICT);
    if (result != SUTFResult::SUCCESS) {
        dest.clear();
        return false;
    }
    *target = '\0';
    return true;
}

bool VFStringConversion::Wide2Utf8String(VFString& dest, const wchar_t* text) {
    if (text == nullptr) return false;
    return Wide2Utf8String(dest, text, std::wcslen(text));
}

bool VFStringConversion::Utf162Utf8(VFString& dest, const uint8_t* bytes, size_t length) {
    // An odd trailing byte is ignored.
    const size_t units = length / 2;
    // One UTF-16 unit needs up to three UTF-8 bytes (a surrogate pair four for its two units),
    // so the byte count of the source is no bound for the result.
    if ((bytes == nullptr && units != 0) || units > (UINT64_MAX - 1) / 3) {
        dest.clear();
        return false;
    }
    const uint64_t room = static_cast<uint64_t>(units) * 3;
    if (!dest.reserve(room + 1)) {
        dest.clear();
        return false;
    }
    char* target = dest.data();
    char* const targetEnd = dest.data() + room;
    size_t i = 0;
    while (i < units) {
        // The bytes need not be aligned for 16-bit reads.
        uint16_t pair[2] = {0, 0};
        // Copies up to two units so a surrogate pair can be read whole. At the last unit only one
        // is available, and a high surrogate there gives SOURCE_EXHAUSTED.
        const size_t available = units - i < 2 ? units - i : 2;
        std::memcpy(pair, bytes + 2 * i, available * 2);
        uint32_t c = 0;
        size_t used = 0;
        // The units are read in host byte order. STRICT rejects unpaired surrogates.
        if (ReadUtf16(pair, pair + available, SUTFFlags::STRICT, c, used) != SUTFResult::SUCCESS ||
            !WriteUtf8(c, target, targetEnd)) {
            dest.clear();
            return false;
        }
        // used is 1 or 2, so a surrogate pair advances past both of its units.
        i += used;
    }
    *target = '\0';
    const uint64_t size = static_cast<uint64_t>(target - dest.data()) + 1;
    // Sets the capacity to the bytes written plus the terminator: 3 ASCII units reserve 10 and
    // keep 4.
    if (!dest.setCapacity(size)) {
        dest.clear();
        return false;
    }
    return true;
}

VFString VFStringConversion::RefineString(const char* text, size_t length) {
    if (text == nullptr || length == 0 || text[0] == '\0') return VFString();
    length = strnlen(text, length);  // never beyond the text's own end
    size_t begin = 0;
    while (begin < length && IsTrimmed(text[begin])) ++begin;
    // Text made only of trimmed characters gives an empty string.
    if (begin == length) return VFString();
    size_t end = length;
    while (end > begin && IsTrimmed(text[end - 1])) --end;
    return VFString(text + begin, end - begin);
}

VFString VFStringConversion::RefineString(const char* text) {
    if (text == nullptr || text[0] == '\0') return VFString();
    return RefineString(text, std::strlen(text));
}

VFString VFStringConversion::RefineString(const VFString& text) {
    return RefineString(text.c_str());
}

VFString VFStringConversion::UInt32ToAString(uint32_t v) {
    return DecimalText<char>(v, false);
}
VFString VFStringConversion::SInt32ToAString(int32_t v) {
    return SignedText<char>(v);
}
VFString VFStringConversion::UInt64ToAString(uint64_t v) {
    return DecimalText<char>(v, false);
}
VFString VFStringConversion::SInt64ToAString(int64_t v) {
    return SignedText<char>(v);
}
VFWString VFStringConversion::UInt32ToWString(uint32_t v) {
    return DecimalText<wchar_t>(v, false);
}
VFWString VFStringConversion::SInt32ToWString(int32_t v) {
    return SignedText<wchar_t>(v);
}
VFWString VFStringConversion::UInt64ToWString(uint64_t v) {
    return DecimalText<wchar_t>(v, false);
}
VFWString VFStringConversion::SInt64ToWString(int64_t v) {
    return SignedText<wchar_t>(v);
}

VFString VFStringConversion::ByteBufferToAString(const uint8_t* bytes, size_t length) {
    return HexText<char>(bytes, length);
}

VFWString VFStringConversion::ByteBufferToWString(const uint8_t* bytes, size_t length) {
    return HexText<wchar_t>(bytes, length);
}

bool VFStringConversion::StringListEnumerator(const VFString& text, char separator,
                                              const SFunction<bool(const VFString&)>& function) {
    return EnumerateList(text, separator, function);
}

bool VFStringConversion::StringListEnumerator(const VFWString& text, wchar_t separator,
                                              const SFunction<bool(const VFWString&)>& function) {
    return EnumerateList(text, separator, function);
}

}  // namespace VelmoraFramework
