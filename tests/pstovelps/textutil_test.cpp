/*
 * Checks two text helpers by their exact output. CopyBounded must leave the destination alone when
 * the size is 0. Otherwise it copies at most size minus one characters and always terminates the
 * result. IntToText must format signed values in bases 2, 10, 16 and 36 with lowercase digits,
 * down to the most negative 64-bit value. IntToDecimal must format unsigned values up to the
 * 64-bit maximum.
 */
#include "vf/pstovelps/TextUtil.h"

#include <gtest/gtest.h>

using namespace pstovelps;

namespace {

TEST(CopyBounded, CutsAndTerminates) {
    char dest[8] = "keep";
    CopyBounded(dest, "abc", 0);
    EXPECT_STREQ(dest, "keep");
    CopyBounded(dest, "abc", 1);
    EXPECT_STREQ(dest, "");
    CopyBounded(dest, "abcdefghij", sizeof dest);
    EXPECT_STREQ(dest, "abcdefg");
    CopyBounded(dest, "ab", sizeof dest);
    EXPECT_STREQ(dest, "ab");
}

TEST(IntToText, Bases) {
    struct Case {
        long long value;
        int base;
        const char* text;
    } cases[] = {{-255, 16, "-ff"},
                 {0, 10, "0"},
                 {35, 36, "z"},
                 {5, 2, "101"},
                 {-9223372036854775807LL - 1, 10, "-9223372036854775808"}};
    char text[80];
    for (const auto& c : cases) {
        IntToText(c.value, text, c.base);
        EXPECT_STREQ(text, c.text);
    }
    IntToDecimal(18446744073709551615ULL, text);
    EXPECT_STREQ(text, "18446744073709551615");
    IntToDecimal(7, text);
    EXPECT_STREQ(text, "7");
}

}  // namespace
