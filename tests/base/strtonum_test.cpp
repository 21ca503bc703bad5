#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "vf/VFStringRoutines.h"

using VelmoraFramework::VFStringRoutines;

namespace {

std::wstring Widen(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

struct UCase {
    const char* text;
    size_t maximum;
    uint8_t base;
    uint64_t u32;  // expected StrToUInt32
    uint64_t u64;  // expected StrToUInt64
};

// The narrow and the wide readers must agree on every case.
TEST(StrToNum, UnsignedReaders) {
    const std::string zeros999(999, '0');
    const std::string longText = zeros999 + "1x";  // the x lies beyond the default 1000
    const UCase cases[] = {
        {"0", 0, 10, 0, 0},
        {"128", 0, 10, 128, 128},
        {"4294967295", 0, 10, 4294967295u, 4294967295u},
        {"4294967296", 0, 10, 0, 4294967296u},  // beyond 32 bits spoils only the 32-bit reader
        {"18446744073709551615", 0, 10, 0, UINT64_MAX},
        {"18446744073709551616", 0, 10, 0, 0},
        {"", 0, 10, 0, 0},
        {"12a", 0, 10, 0, 0},  // a letter is no decimal digit
        {" 12", 0, 10, 0, 0},
        {"+12", 0, 10, 0, 0},
        {"-12", 0, 10, 0, 0},
        {"12.5", 0, 10, 0, 0},
        {"12x", 2, 10, 12, 12},  // characters beyond the maximum are not looked at
        {"123", 2, 10, 12, 12},
        {"1x3", 2, 10, 0, 0},  // within it they spoil the result
        {longText.c_str(), 0, 10, 1, 1},
        {"ff", 0, 16, 255, 255},
        {"0x1F", 0, 16, 31, 31},
        {"0X1f", 2, 16, 31, 31},  // the prefix does not count toward the maximum
        {"0x", 0, 16, 0, 0},
        {"0x1F", 0, 10, 0, 0},
        {"g", 0, 16, 0, 0},
        {"777", 0, 8, 511, 511},
        {"8", 0, 8, 0, 0},
        {"101", 0, 2, 5, 5},
        {"000", 0, 1, 0, 0},
        {"1", 0, 1, 0, 0},
        {"1", 0, 0, 0, 0},  // bases outside 1 to 16
        {"1", 0, 17, 0, 0},
    };
    for (const UCase& c : cases) {
        const std::string label = std::string(c.text).substr(0, 24) + " max " + std::to_string(c.maximum) +
                                  " base " + std::to_string(c.base);
        const std::wstring wide = Widen(c.text);
        EXPECT_EQ(VFStringRoutines::StrToUInt32(c.text, c.maximum, c.base), c.u32) << label;
        EXPECT_EQ(VFStringRoutines::StrToUInt32(wide.c_str(), c.maximum, c.base), c.u32) << label;
        EXPECT_EQ(VFStringRoutines::StrToUInt64(c.text, c.maximum, c.base), c.u64) << label;
        EXPECT_EQ(VFStringRoutines::StrToUInt64(wide.c_str(), c.maximum, c.base), c.u64) << label;
    }
    EXPECT_EQ(VFStringRoutines::StrToUInt32(static_cast<const char*>(nullptr), 0, 10), 0u);
    EXPECT_EQ(VFStringRoutines::StrToUInt64(static_cast<const wchar_t*>(nullptr), 0, 10), 0u);
}

struct SCase {
    const char* text;
    size_t maximum;
    int64_t s32;
    int64_t s64;
};

TEST(StrToNum, SignedReaders) {
    const SCase cases[] = {
        {"-5", 0, -5, -5},
        {"42", 0, 42, 42},
        {"-", 0, 0, 0},
        {"-7", 1, 0, 0},        // the sign uses up the only character
        {"-123", 3, -12, -12},  // and counts toward the maximum
        {"+5", 0, 0, 0},
        {"--5", 0, 0, 0},
        {"2147483648", 0, INT32_MIN, 2147483648LL},  // not checked against the signed range
        {"-2147483648", 0, INT32_MIN, -2147483648LL},
        {"9223372036854775808", 0, 0, INT64_MIN},
        {"-4294967295", 0, 1, -4294967295LL},  // the 32-bit magnitude wraps when negated
    };
    for (const SCase& c : cases) {
        const std::wstring wide = Widen(c.text);
        EXPECT_EQ(VFStringRoutines::StrToSInt32(c.text, c.maximum, 10), c.s32) << c.text;
        EXPECT_EQ(VFStringRoutines::StrToSInt32(wide.c_str(), c.maximum, 10), c.s32) << c.text;
        EXPECT_EQ(VFStringRoutines::StrToSInt64(c.text, c.maximum, 10), c.s64) << c.text;
        EXPECT_EQ(VFStringRoutines::StrToSInt64(wide.c_str(), c.maximum, 10), c.s64) << c.text;
    }
    EXPECT_EQ(VFStringRoutines::StrToSInt32("-ff", 0, 16), -255);
    EXPECT_EQ(VFStringRoutines::StrToSInt32("-0x1f", 0, 16), -31);  // the prefix follows the sign
    EXPECT_EQ(VFStringRoutines::StrToSInt32(static_cast<const char*>(nullptr), 0, 10), 0);
}

TEST(StrToNum, Double) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"1.5", true, 1.5},         {"  -2e3", true, -2000.0},
        {"0x10", true, 16.0},       {"7abc", true, 7.0},
        {"abc", false, 0.0},        {"", false, 0.0},
        {"1e999", false, HUGE_VAL}, {"inf", false, HUGE_VAL},
        {"1e-400", true, 0.0},  // an underflow is finite
    };
    for (const auto& c : cases) {
        double out = 123.0;
        EXPECT_EQ(VFStringRoutines::StrToDouble(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.value) << "the value is stored even on failure: " << c.text;
    }
    double out = 0.0;
    EXPECT_TRUE(VFStringRoutines::StrToDouble("nan", out));
    EXPECT_TRUE(std::isnan(out));
    EXPECT_FALSE(VFStringRoutines::StrToDouble(nullptr, out));
}

}  // namespace
