#pragma once
// Text conversions between the locale's narrow encoding ("Ansi"), wide text (UTF-32 here),
// UTF-8 and UTF-16; trimming; integers and byte buffers as text; splitting at a separator.
//
// Conversions into a destination string return true on success. The UTF routines leave the
// destination empty after a failure; the locale routines leave its text as it was. Illegal UTF
// input is refused, never repaired.

#include <cstddef>
#include <cstdint>

#include "vf/SFunction.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {

class VFStringConversion {
public:
    // mbstowcs / wcstombs; a null text or a maximum of 0 gives SIZE_MAX, as does a failure.
    static size_t Ansi2Wide(wchar_t* buffer, const char* text, size_t maximum);
    static size_t Wide2Ansi(char* buffer, const wchar_t* text, size_t maximum);

    // The wide text up to its terminator, or up to length characters if none comes sooner.
    static bool Wide2AString(VFString& dest, const wchar_t* text, size_t length);
    static bool Wide2AString(VFString& dest, const wchar_t* text);
    // length is in bytes and may include the terminator.
    static bool Ansi2WString(VFWString& dest, const char* text, size_t length);
    static bool Ansi2WString(VFWString& dest, const char* text);

    static bool Utf82WString(VFWString& dest, const char* text, size_t length);
    static bool Utf82WString(VFWString& dest, const char* text);
    static bool Wide2Utf8String(VFString& dest, const wchar_t* text, size_t length);
    static bool Wide2Utf8String(VFString& dest, const wchar_t* text);
    // UTF-16 in the machine's byte order; an odd last byte is ignored.
    static bool Utf162Utf8(VFString& dest, const uint8_t* bytes, size_t length);

    // Without leading and trailing blanks, tabs and double quotes.
    static VFString RefineString(const char* text, size_t length);
    static VFString RefineString(const char* text);
    static VFString RefineString(const VFString& text);

    static VFString UInt32ToAString(uint32_t value);
    static VFString SInt32ToAString(int32_t value);
    static VFString UInt64ToAString(uint64_t value);
    static VFString SInt64ToAString(int64_t value);
    static VFWString UInt32ToWString(uint32_t value);
    static VFWString SInt32ToWString(int32_t value);
    static VFWString UInt64ToWString(uint64_t value);
    static VFWString SInt64ToWString(int64_t value);

    // Two upper-case hexadecimal digits per byte, no separator.
    static VFString ByteBufferToAString(const uint8_t* bytes, size_t length);
    static VFWString ByteBufferToWString(const uint8_t* bytes, size_t length);

    // Calls function with each element of text between separators, in order, until it returns
    // true; always at least once (an empty text is one empty element). True when a call did.
    static bool StringListEnumerator(const VFString& text, char separator,
                                     const SFunction<bool(const VFString&)>& function);
    static bool StringListEnumerator(const VFWString& text, wchar_t separator,
                                     const SFunction<bool(const VFWString&)>& function);
};

}  // namespace VelmoraFramework
