// Text-to-number readers: base, character limit, prefix, sign and overflow rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vf/VFStringRoutines.h"

using VelmoraFramework::VFStringRoutines;

namespace {

// Widens each character by value; the tables hold only ASCII text, so both widths read the same
// characters.
std::wstring Widen(const char* s) { return std::wstring(s, s + std::char_traits<char>::length(s)); }

// A result of 0 marks a rejected text as well as a real zero, as for 1F in base 10.
struct UnsignedCase {
    const char* text;
    size_t maximum;
    uint8_t base;
    uint64_t want32;  // what the 32-bit reader gives
    uint64_t want64;
};

TEST(StrToNum, UnsignedReaders) {
    const std::string thousandZeros(1000, '0');
    const UnsignedCase cases[] = {
        {"0x1F", 0, 16, 31, 31},
        {"0X1f", 0, 16, 31, 31},
        {"ff", 0, 16, 255, 255},
        {"0x123", 2, 16, 0x12, 0x12},  // the prefix does not count toward the maximum
        {"0x", 0, 16, 0, 0},
        {"1F", 0, 10, 0, 0},
        {"4294967295", 0, 10, 4294967295u, 4294967295u},
        {"4294967296", 0, 10, 0, 4294967296u},
        {"18446744073709551615", 0, 10, 0, std::numeric_limits<uint64_t>::max()},
        {"18446744073709551616", 0, 10, 0, 0},
        {"FFFFFFFFFFFFFFFF", 0, 16, 0, std::numeric_limits<uint64_t>::max()},
        {"12345", 3, 10, 123, 123},
        {"12a", 0, 10, 0, 0},
        {"12a", 2, 10, 12, 12},
        {"", 0, 10, 0, 0},
        {" 1", 0, 10, 0, 0},
        {"+1", 0, 10, 0, 0},
        {"-1", 0, 10, 0, 0},
        {"1 ", 0, 10, 0, 0},
        {"101", 0, 2, 5, 5},
        {"102", 0, 2, 0, 0},
        {"777", 0, 8, 511, 511},
        {"000", 0, 1, 0, 0},
        {"1", 0, 1, 0, 0},  // base 1 has only the digit 0
        {"1", 0, 0, 0, 0},
        {"1", 0, 17, 0, 0},
        {"0x10", 0, 10, 0, 0},  // no prefix outside base 16
    };
    // The unsigned readers take no sign and no leading or trailing blank, accept 0x only in base
    // 16, and give 0 for bases 0 and 17.
    for (const UnsignedCase& c : cases) {
        const std::wstring w = Widen(c.text);
        EXPECT_EQ(VFStringRoutines::StrToUInt32(c.text, c.maximum, c.base), c.want32) << c.text << " base " << int(c.base);
        EXPECT_EQ(VFStringRoutines::StrToUInt32(w.c_str(), c.maximum, c.base), c.want32) << c.text;
        EXPECT_EQ(VFStringRoutines::StrToUInt64(c.text, c.maximum, c.base), c.want64) << c.text << " base " << int(c.base);
        EXPECT_EQ(VFStringRoutines::StrToUInt64(w.c_str(), c.maximum, c.base), c.want64) << c.text;
    }
    const char* none = nullptr;
    EXPECT_EQ(VFStringRoutines::StrToUInt32(none, 0, 10), 0u);
    EXPECT_EQ(VFStringRoutines::StrToUInt64(static_cast<const wchar_t*>(nullptr), 0, 10), 0u);

    // A maximum of 0 reads 1000 characters; what lies beyond is never examined.
    const std::string past = thousandZeros + "5";
    // Only the first 1000 characters, all zeros, are read, so the 5 is never reached.
    EXPECT_EQ(VFStringRoutines::StrToUInt32(past.c_str(), 0, 10), 0u);
    // A maximum of 1001 includes the 5, while an x at that place makes the whole read 0.
    EXPECT_EQ(VFStringRoutines::StrToUInt32(past.c_str(), 1001, 10), 5u);
    const std::string bad = thousandZeros + "x";
    EXPECT_EQ(VFStringRoutines::StrToUInt32(bad.c_str(), 1001, 10), 0u);
    const std::string within = thousandZeros.substr(1) + "7";
    // 999 zeros and the 7 make exactly 1000 characters, all within the default.
    EXPECT_EQ(VFStringRoutines::StrToUInt64(within.c_str(), 0, 10), 7u);
}

TEST(StrToNum, SignedReaders) {
    struct Case {
        const char* text;
        size_t maximum;
        int64_t want32;
        int64_t want64;
    } cases[] = {
        {"-12", 0, -12, -12},
        {"+12", 0, 0, 0},
        {"-", 0, 0, 0},
        {"-5", 1, 0, 0},         // the sign counts toward the maximum
        {"-123", 3, -12, -12},
        {"2147483648", 0, std::numeric_limits<int32_t>::min(), 2147483648},  // reinterpreted unchecked
        {"-2147483648", 0, std::numeric_limits<int32_t>::min(), -2147483648LL},
        {"-4294967295", 0, 1, -4294967295LL},
        {"-4294967296", 0, 0, -4294967296LL},  // overflow of the 32-bit magnitude
        {"-9223372036854775808", 0, 0, std::numeric_limits<int64_t>::min()},
        {"--1", 0, 0, 0},
    };
    // In the table, -4294967295 gives 1 in the 32-bit reader because its magnitude 4294967295
    // negates to 1 modulo 2^32; -4294967296 no longer fits that magnitude and gives 0, as does the
    // 64-bit minimum.
    for (const Case& c : cases) {
        const std::wstring w = Widen(c.text);
        EXPECT_EQ(VFStringRoutines::StrToSInt32(c.text, c.maximum, 10), c.want32) << c.text;
        EXPECT_EQ(VFStringRoutines::StrToSInt32(w.c_str(), c.maximum, 10), c.want32) << c.text;
        EXPECT_EQ(VFStringRoutines::StrToSInt64(c.text, c.maximum, 10), c.want64) << c.text;
        EXPECT_EQ(VFStringRoutines::StrToSInt64(w.c_str(), c.maximum, 10), c.want64) << c.text;
    }
    // The sign comes before the base-16 prefix, and the prefix is accepted after it.
    EXPECT_EQ(VFStringRoutines::StrToSInt32("-0x1f", 0, 16), -31);
    EXPECT_EQ(VFStringRoutines::StrToSInt64(static_cast<const char*>(nullptr), 0, 10), 0);
}

TEST(StrToNum, Doubles) {
    struct Case {
        const char* text;
        bool ok;
        double want;  // NaN: expect NaN
    } cases[] = {
        {"abc", false, 0.0},
        {"", false, 0.0},
        {"1e400", false, HUGE_VAL},
        {"-1e400", false, -HUGE_VAL},
        {"inf", false, HUGE_VAL},
        {"2.5x", true, 2.5},
        {"  -3.25", true, -3.25},
        {"1e-400", true, 0.0},  // underflow is still a finite value
        {"0x10", true, 16.0},
        {"nan", true, std::nan("")},
    };
    // Failure is returned for no digits, for an out-of-range value, where HUGE_VAL is still
    // stored, and for inf; trailing text is accepted, leading blanks are skipped, and an underflow
    // or nan still succeeds.
    for (const Case& c : cases) {
        // Starting at 99 shows that out is overwritten on every row, including failures like abc
        // that store 0.
        double out = 99.0;
        EXPECT_EQ(VFStringRoutines::StrToDouble(c.text, out), c.ok) << c.text;
        if (std::isnan(c.want)) {
            EXPECT_TRUE(std::isnan(out)) << c.text;
        } else {
            EXPECT_EQ(out, c.want) << c.text << ": the value is always stored";
        }
    }
    double out = 99.0;
    // A null text fails.
    EXPECT_FALSE(VFStringRoutines::StrToDouble(nullptr, out));
}

}  // namespace
