/*
 * Case-insensitive comparison and substring search for narrow and wide strings, plus emptiness
 * tests that treat null like an empty string. The narrow forms hand off to the POSIX strcasecmp,
 * strncasecmp and strcasestr, and the comparisons reduce the result to -1, 0 or 1. The wide forms
 * use their own loops, comparing with towlower and searching with towupper.
 */
#include <strings.h>

#include <cstring>
#include <cwctype>

#include "vf/VFStringRoutines.h"

namespace VelmoraFramework {
namespace {

int Sign(long v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Wide comparison after towlower; n bounds the characters compared (SIZE_MAX for none).
int CompareWideNoCase(const wchar_t* a, const wchar_t* b, size_t n) {
    // The same pointer, including two nulls, compares equal; a single null sorts after any string.
    if (a == b) return 0;
    if (a == nullptr) return 1;
    if (b == nullptr) return -1;
    for (size_t i = 0; i < n; ++i) {
        const int32_t ca = static_cast<int32_t>(std::towlower(static_cast<wint_t>(a[i])));
        const int32_t cb = static_cast<int32_t>(std::towlower(static_cast<wint_t>(b[i])));
        // The difference is taken through uint32_t so the subtraction cannot overflow a signed
        // type; only its sign is used.
        const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(ca) - static_cast<uint32_t>(cb));
        if (diff != 0) return diff > 0 ? 1 : -1;
        // The two characters are equal here, so one terminator means both strings ended together.
        if (ca == 0) return 0;
    }
    return 0;
}

}  // namespace

bool VFStringRoutines::IsEmpty(const char* text) {
    return text == nullptr || text[0] == '\0';
}
bool VFStringRoutines::IsEmpty(const wchar_t* text) {
    return text == nullptr || text[0] == L'\0';
}

int VFStringRoutines::CompareCaseInsensitive(const char* a, const char* b) {
    return Sign(strcasecmp(a, b));
}

int VFStringRoutines::CompareCaseInsensitive(const char* a, const char* b, size_t n) {
    return Sign(strncasecmp(a, b, n));
}

int VFStringRoutines::CompareCaseInsensitive(const wchar_t* a, const wchar_t* b) {
    return CompareWideNoCase(a, b, SIZE_MAX);
}

int VFStringRoutines::CompareCaseInsensitive(const wchar_t* a, const wchar_t* b, size_t n) {
    return CompareWideNoCase(a, b, n);
}

const char* VFStringRoutines::FindSubstrInsensitive(const char* haystack, const char* needle) {
    return strcasestr(haystack, needle);
}

const wchar_t* VFStringRoutines::FindSubstrInsensitive(const wchar_t* haystack, const wchar_t* needle) {
    if (haystack == nullptr || haystack[0] == L'\0') return nullptr;
    // An empty or null needle matches at the haystack's start, but only once the haystack itself
    // is non-empty.
    if (needle == nullptr || needle[0] == L'\0') return haystack;
    for (const wchar_t* start = haystack; *start != L'\0'; ++start) {
        size_t i = 0;
        // Advances while both strings still have characters and they agree under towupper; i is
        // then the length of the match.
        while (needle[i] != L'\0' && start[i] != L'\0' &&
               std::towupper(static_cast<wint_t>(start[i])) ==
                   std::towupper(static_cast<wint_t>(needle[i]))) {
            ++i;
        }
        if (needle[i] == L'\0') return start;
        if (start[i] == L'\0') return nullptr;  // the rest of the haystack is shorter than the needle
    }
    return nullptr;
}

}  // namespace VelmoraFramework
