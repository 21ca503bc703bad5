#pragma once
// C-string helpers of the framework: case-insensitive comparison and search, the framework's own
// printf engine (with the "t" modifier for narrow text) and the text-to-number readers.
//
// The engine is not the C library's printf: "%ts" prints a narrow string (nothing for null),
// "%s" a narrow string ("(null)" for null), "%ls" a wide one. Formats must be literals at the call
// site; text from outside goes in only as an argument.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace VelmoraFramework {

class VFStringRoutines {
public:
    // --- comparison and search
    static bool IsEmpty(const char* text);
    static bool IsEmpty(const wchar_t* text);
    static int CompareCaseInsensitive(const char* a, const char* b);
    static int CompareCaseInsensitive(const wchar_t* a, const wchar_t* b);
    static int CompareCaseInsensitive(const char* a, const char* b, size_t n);
    static int CompareCaseInsensitive(const wchar_t* a, const wchar_t* b, size_t n);
    static const char* FindSubstrInsensitive(const char* haystack, const char* needle);
    static const wchar_t* FindSubstrInsensitive(const wchar_t* haystack, const wchar_t* needle);

    // --- the printf engine; each returns the characters written (stored), terminator excluded
    static uint32_t VPrintf(const char* format, va_list args);
    static uint32_t VFprintf(FILE* stream, const char* format, va_list args);
    // Unbounded: only for texts whose length is known to fit. Anything that formats outside
    // text uses VSnprintf.
    static uint32_t VSprintf(char* buffer, const char* format, va_list args);
    static uint32_t VSnprintf(char* buffer, size_t size, const char* format, va_list args);
    static uint32_t VPrintf(const wchar_t* format, va_list args);
    static uint32_t VFprintf(FILE* stream, const wchar_t* format, va_list args);
    static uint32_t VSprintf(wchar_t* buffer, const wchar_t* format, va_list args);
    static uint32_t VSnprintf(wchar_t* buffer, size_t size, const wchar_t* format, va_list args);

    // Unbounded, as VSprintf: only for texts whose length is known (numbers, addresses). A
    // caller that formats outside text uses Snprintf.
    static uint32_t Sprintf(char* buffer, const char* format, ...);
    static uint32_t Sprintf(wchar_t* buffer, const wchar_t* format, ...);
    static uint32_t Snprintf(char* buffer, size_t size, const char* format, ...);
    static uint32_t Fprintf(FILE* stream, const char* format, ...);

    // --- text to number: maximum 0 means 1000 characters; base 1..16; any bad character,
    // an overflow or an empty text gives 0.
    static uint32_t StrToUInt32(const char* text, size_t maximum, uint8_t base);
    static uint32_t StrToUInt32(const wchar_t* text, size_t maximum, uint8_t base);
    static int32_t StrToSInt32(const char* text, size_t maximum, uint8_t base);
    static int32_t StrToSInt32(const wchar_t* text, size_t maximum, uint8_t base);
    static uint64_t StrToUInt64(const char* text, size_t maximum, uint8_t base);
    static uint64_t StrToUInt64(const wchar_t* text, size_t maximum, uint8_t base);
    static int64_t StrToSInt64(const char* text, size_t maximum, uint8_t base);
    static int64_t StrToSInt64(const wchar_t* text, size_t maximum, uint8_t base);
    static bool StrToDouble(const char* text, double& out);
};

}  // namespace VelmoraFramework
