/*
 * Parses integers from narrow or wide text in bases 1 to 16, with an optional limit on the
 * characters read, and parses doubles through strtod. Every public integer function forwards to
 * one of two templates. ReadUnsigned runs the digit loop and its overflow test. ReadSigned strips
 * a leading minus sign, calls ReadUnsigned and negates the result in unsigned arithmetic. Invalid,
 * empty or overflowing input returns 0, so a result of 0 cannot tell failure from a parsed zero.
 */
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "vf/VFStringRoutines.h"

namespace VelmoraFramework {
namespace {

// Limit used when a caller passes 0 as the maximum.
constexpr size_t kDefaultMaximum = 1000;

template <class C>
int DigitValue(C c) {
    if (c >= C('0') && c <= C('9')) return static_cast<int>(c - C('0'));
    if (c >= C('a') && c <= C('f')) return static_cast<int>(c - C('a')) + 10;
    if (c >= C('A') && c <= C('F')) return static_cast<int>(c - C('A')) + 10;
    return -1;
}

// Reads at most maximum characters (1000 for 0) of digits in base; anything else, an overflow
// or an empty text gives 0.
template <class U, class C>
U ReadUnsigned(const C* text, size_t maximum, uint8_t base) {
    if (text == nullptr || base < 1 || base > 16) return 0;
    // The 0x prefix is skipped only in base 16 and does not count toward maximum; "0x" alone is
    // then read as empty text and gives 0.
    if (base == 16 && text[0] == C('0') && (text[1] == C('x') || text[1] == C('X'))) text += 2;
    if (text[0] == C(0)) return 0;
    if (maximum == 0) maximum = kDefaultMaximum;
    U value = 0;
    // Stops at maximum characters or at the terminator, whichever comes first, so "12ab" with
    // maximum 2 in base 10 gives 12 and leaves the rest unread.
    for (size_t i = 0; i < maximum && text[i] != C(0); ++i) {
        const int digit = DigitValue(text[i]);
        if (digit < 0 || digit >= base) return 0;
        // Tests for overflow before multiplying. For uint32_t in base 10 with value 429496729 and
        // digit 6, (4294967295 - 6) / 10 is 429496728, which is below value, so 0 is returned.
        if (value > (std::numeric_limits<U>::max() - static_cast<U>(digit)) / base) return 0;
        value = value * base + static_cast<U>(digit);
    }
    return value;
}

// A leading "-" counts toward the maximum; the unsigned value is reinterpreted unchecked.
template <class S, class C>
S ReadSigned(const C* text, size_t maximum, uint8_t base) {
    using U = std::make_unsigned_t<S>;
    if (text == nullptr) return 0;
    bool negative = false;
    if (text[0] == C('-')) {
        negative = true;
        ++text;
        // With maximum 1 the sign would use up the only character allowed.
        if (maximum == 1) return 0;
        if (maximum != 0) --maximum;
    }
    const U magnitude = ReadUnsigned<U>(text, maximum, base);
    // Negation in unsigned arithmetic: a uint32_t magnitude of 5 becomes 4294967291, which reads
    // as -5 after the cast.
    return static_cast<S>(negative ? U(0) - magnitude : magnitude);
}

}  // namespace

uint32_t VFStringRoutines::StrToUInt32(const char* t, size_t m, uint8_t b) {
    return ReadUnsigned<uint32_t>(t, m, b);
}
uint32_t VFStringRoutines::StrToUInt32(const wchar_t* t, size_t m, uint8_t b) {
    return ReadUnsigned<uint32_t>(t, m, b);
}
uint64_t VFStringRoutines::StrToUInt64(const char* t, size_t m, uint8_t b) {
    return ReadUnsigned<uint64_t>(t, m, b);
}
uint64_t VFStringRoutines::StrToUInt64(const wchar_t* t, size_t m, uint8_t b) {
    return ReadUnsigned<uint64_t>(t, m, b);
}
int32_t VFStringRoutines::StrToSInt32(const char* t, size_t m, uint8_t b) {
    return ReadSigned<int32_t>(t, m, b);
}
int32_t VFStringRoutines::StrToSInt32(const wchar_t* t, size_t m, uint8_t b) {
    return ReadSigned<int32_t>(t, m, b);
}
int64_t VFStringRoutines::StrToSInt64(const char* t, size_t m, uint8_t b) {
    return ReadSigned<int64_t>(t, m, b);
}
int64_t VFStringRoutines::StrToSInt64(const wchar_t* t, size_t m, uint8_t b) {
    return ReadSigned<int64_t>(t, m, b);
}

bool VFStringRoutines::StrToDouble(const char* text, double& out) {
    if (text == nullptr) return false;
    char* end = nullptr;
    out = std::strtod(text, &end);
    // end marks where strtod stopped; end equal to text means no number was found.
    if (end == text) return false;
    // Infinity is refused, whether it comes from an overflowing value or from text such as "inf".
    return !(std::fabs(out) > DBL_MAX);  // NaN compares false and is accepted
}

}  // namespace VelmoraFramework
