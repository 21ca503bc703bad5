#include "vf/pstovelps/TextUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace pstovelps;

namespace {

std::vector<std::string> Lines(const std::string& input) {
    FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
    std::vector<std::string> lines;
    char buffer[kPSLineMax + 1];
    size_t length = 0;
    while (ReadPSLine(buffer, &length, in) != nullptr) {
        EXPECT_EQ(buffer[length], '\0');
        lines.emplace_back(buffer, length);
    }
    EXPECT_EQ(length, 0u);
    fclose(in);
    return lines;
}

TEST(ReadPSLine, LineEnds) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\nb\n", {"a\n", "b\n"}},
        {"a\r\nb", {"a\r\n", "b"}},
        {"a\rb\r", {"a\r", "b\r"}},
        {"\r\r\n\n", {"\r", "\r\n", "\n"}},
        {std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
        {std::string(1500, 'x'), {std::string(1023, 'x'), std::string(477, 'x')}},
        // A CR LF split by the length limit: the line feed starts the next line.
        {std::string(1022, 'y') + "\r\nz", {std::string(1022, 'y') + "\r", "\n", "z"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Lines(c.input), c.lines) << c.input.substr(0, 20);
}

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

TEST(CompatPosition, SavesAndRestoresOffsets) {
    FILE* f = tmpfile();
    ASSERT_NE(f, nullptr);
    fputs("0123456789", f);
    int64_t at = -1;
    ASSERT_EQ(compat_fsetpos(f, 3), 0);
    ASSERT_EQ(compat_fgetpos(f, &at), 0);
    EXPECT_EQ(at, 3);
    EXPECT_EQ(fgetc(f), '3');
    EXPECT_NE(compat_fsetpos(f, -1), 0);
    fclose(f);
}

}  // namespace
