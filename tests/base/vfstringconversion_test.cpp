// Text conversions into framework strings, trimming, numbers and bytes as text, list splitting.
#include "vf/VFStringConversion.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "vf/SBind.h"

using namespace VelmoraFramework;

namespace {

// LC_CTYPE is process-wide and these conversions follow it, so each test switches to a UTF-8
// locale in SetUp and TearDown restores the previous one for later tests.
class Locale : public ::testing::Test {
protected:
    void use(const char* name) { ASSERT_NE(std::setlocale(LC_CTYPE, name), nullptr) << name; }
    void SetUp() override {
        // A null name only queries; the returned text may be overwritten by the next setlocale
        // call, so it is copied into m_old before use() switches, with C as the fallback.
        const char* old = std::setlocale(LC_CTYPE, nullptr);
        m_old = old != nullptr ? old : "C";
        use("C.UTF-8");
    }
    void TearDown() override { std::setlocale(LC_CTYPE, m_old.c_str()); }

private:
    std::string m_old;
};

using AnsiConversion = Locale;

TEST_F(AnsiConversion, NarrowToWide) {
    VFWString dest;
    EXPECT_TRUE(VFStringConversion::Ansi2WString(dest, "abc"));
    EXPECT_STREQ(dest.c_str(), L"abc");
    EXPECT_TRUE(VFStringConversion::Ansi2WString(dest, "h\xC3\xA9"));
    EXPECT_STREQ(dest.c_str(), L"h\u00E9") << "a shorter text leaves only itself";

    // A length without the terminator converts exactly that many bytes.
    EXPECT_TRUE(VFStringConversion::Ansi2WString(dest, "abcdef", 3));
    EXPECT_STREQ(dest.c_str(), L"abc");
    EXPECT_TRUE(VFStringConversion::Ansi2WString(dest, "xy", 3));
    EXPECT_STREQ(dest.c_str(), L"xy");

    // Failures leave dest's text as it was.
    const char* none = nullptr;
    // An empty source counts as a failure here, unlike the UTF-8 reader further down.
    EXPECT_FALSE(VFStringConversion::Ansi2WString(dest, ""));
    EXPECT_FALSE(VFStringConversion::Ansi2WString(dest, none));
    EXPECT_FALSE(VFStringConversion::Ansi2WString(dest, "abc", 0));
    // A byte that is not valid in the UTF-8 locale fails the conversion.
    EXPECT_FALSE(VFStringConversion::Ansi2WString(dest, "a\xFF"));
    EXPECT_FALSE(VFStringConversion::Ansi2WString(dest, "ab\xC3", 3)) << "a sequence cut by the length";
    // Five failures in a row left the text converted just before them.
    EXPECT_STREQ(dest.c_str(), L"xy");
}

TEST_F(AnsiConversion, WideToNarrow) {
    VFString dest("previous");
    EXPECT_FALSE(VFStringConversion::Wide2AString(dest, L""));
    EXPECT_FALSE(VFStringConversion::Wide2AString(dest, static_cast<const wchar_t*>(nullptr)));
    EXPECT_FALSE(VFStringConversion::Wide2AString(dest, L"abc", 0));
    EXPECT_STREQ(dest.c_str(), "previous");
    // Under the UTF-8 locale the one wide character becomes a three-byte sequence, followed by 1.
    EXPECT_TRUE(VFStringConversion::Wide2AString(dest, L"\u20AC1"));
    EXPECT_STREQ(dest.c_str(),
                 "\xE2\x82\xAC"
                 "1");
    // Not terminated within the length: only that many characters are read.
    const wchar_t unterminated[3] = {L'x', L'y', L'z'};
    EXPECT_TRUE(VFStringConversion::Wide2AString(dest, unterminated, 2));
    EXPECT_STREQ(dest.c_str(), "xy");

    // The locale changes mid-test; TearDown still restores the one saved in SetUp.
    use("C");
    EXPECT_FALSE(VFStringConversion::Wide2AString(dest, L"a\u20AC")) << "not representable in ASCII";
    EXPECT_STREQ(dest.c_str(), "xy");
}

TEST_F(AnsiConversion, CountingRoutines) {
    // The counting routines signal failure with the largest size_t value.
    const size_t failed = static_cast<size_t>(-1);
    EXPECT_EQ(VFStringConversion::Ansi2Wide(nullptr, nullptr, 5), failed);
    EXPECT_EQ(VFStringConversion::Ansi2Wide(nullptr, "abc", 0), failed);
    EXPECT_EQ(VFStringConversion::Ansi2Wide(nullptr, "h\xC3\xA9", 1), 2u) << "a null buffer only counts";
    wchar_t wide[4] = {L'Z', L'Z', L'Z', L'Z'};
    // With a buffer, exactly 2 elements are written and no terminator follows: wide[2] keeps its
    // Z.
    EXPECT_EQ(VFStringConversion::Ansi2Wide(wide, "abc", 2), 2u);
    EXPECT_EQ(wide[2], L'Z');
    EXPECT_EQ(VFStringConversion::Wide2Ansi(nullptr, nullptr, 5), failed);
    // Without a buffer the routine answers the byte count the text would need, 3 here.
    EXPECT_EQ(VFStringConversion::Wide2Ansi(nullptr, L"\u20AC", 1), 3u);
    // The surrogate value fails counting.
    EXPECT_EQ(VFStringConversion::Wide2Ansi(nullptr, L"a\xD800", 1), failed);
}

TEST(UtfConversion, Utf8ToWide) {
    struct Case {
        const char* bytes;
        bool ok;
        const wchar_t* want;
    } cases[] = {
        {"\xC3\xA9", true, L"\u00E9"},
        {"a\xF0\x9F\x98\x80z", true, L"a\U0001F600z"},
        {"", true, L""},
        {"\xC3", false, nullptr},              // the source ends inside a sequence
        {"\xED\xA0\x80", false, nullptr},      // an encoded surrogate
        {"\xC0\xAF", false, nullptr},          // overlong
        {"\xF4\x90\x80\x80", false, nullptr},  // beyond U+10FFFF
        {"ab\x80", false, nullptr},
    };
    for (const Case& c : cases) {
        // Each row starts from a longer text, so a success must replace all of it and a failure
        // must free it: unlike the locale conversions, dest is not kept.
        VFWString dest(L"an older and longer text");
        EXPECT_EQ(VFStringConversion::Utf82WString(dest, c.bytes), c.ok) << testing::PrintToString(c.bytes);
        if (c.ok) {
            EXPECT_STREQ(dest.c_str(), c.want);
        } else {
            EXPECT_EQ(dest.capacity(), 0u) << "dest is freed after a failure";
            EXPECT_STREQ(dest.c_str(), L"");
        }
    }
    VFWString dest;
    // A length of 2 reads only ab.
    EXPECT_TRUE(VFStringConversion::Utf82WString(dest, "abcdef", 2));
    EXPECT_STREQ(dest.c_str(), L"ab");
    // A null source fails, while the empty text in the table succeeds.
    EXPECT_FALSE(VFStringConversion::Utf82WString(dest, static_cast<const char*>(nullptr)));
}

TEST(UtfConversion, WideToUtf8) {
    VFString dest("an older and longer text");
    ASSERT_TRUE(VFStringConversion::Wide2Utf8String(dest, L"\u20AC"));
    EXPECT_STREQ(dest.c_str(), "\xE2\x82\xAC");
    // The capacity here is not length + 1: three bytes of text leave 6 and five leave 10.
    EXPECT_EQ(dest.capacity(), 6u);
    ASSERT_TRUE(VFStringConversion::Wide2Utf8String(dest, L"a\U0001F600"));
    EXPECT_STREQ(dest.c_str(), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(dest.capacity(), 10u);

    // Each bad value fails and frees dest: a lone high surrogate, one past U+10FFFF, and -1 cast
    // to wchar_t.
    const wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xD800), 0};
    const wchar_t beyond[] = {static_cast<wchar_t>(0x110000), 0};
    const wchar_t negative[] = {static_cast<wchar_t>(-1), 0};
    for (const wchar_t* bad : {surrogate, beyond, negative}) {
        VFString d("old");
        EXPECT_FALSE(VFStringConversion::Wide2Utf8String(d, bad));
        EXPECT_EQ(d.capacity(), 0u);
    }
    EXPECT_FALSE(VFStringConversion::Wide2Utf8String(dest, static_cast<const wchar_t*>(nullptr)));
}

// Copies each 16-bit unit's two bytes in the host's byte order, so the routine is fed units in
// native order; on a little-endian host that is UTF-16LE.
std::string Units(std::initializer_list<uint16_t> units) {
    std::string bytes;
    for (uint16_t u : units) bytes.append(reinterpret_cast<const char*>(&u), 2);
    return bytes;
}

TEST(UtfConversion, Utf16ToUtf8) {
    struct Case {
        std::string bytes;
        bool ok;
        const char* want;
    } cases[] = {
        {Units({'a', 'b'}), true, "ab"},
        // Three UTF-8 bytes per unit: longer than the source's byte count.
        {Units({0x4E2D, 0x6587}), true, "\xE4\xB8\xAD\xE6\x96\x87"},
        {Units({0xD83D, 0xDE00}), true, "\xF0\x9F\x98\x80"},
        {Units({'a'}) + "x", true, "a"},  // an odd last byte is ignored
        {"", true, ""},
        {Units({'a', 0xD83D}), false, nullptr},
        {Units({0xDE00, 'a'}), false, nullptr},
        {Units({0xD83D, 'a'}), false, nullptr},
    };
    // Failing rows are a high surrogate at the end, a low one with no high before it, and a high
    // one followed by a non-surrogate; each must leave dest freed.
    for (const Case& c : cases) {
        VFString dest("an older and longer text");
        // One byte off alignment: the routine must not need aligned units.
        std::string shifted = "?" + c.bytes;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(shifted.data()) + 1;
        EXPECT_EQ(VFStringConversion::Utf162Utf8(dest, bytes, c.bytes.size()), c.ok)
            << testing::PrintToString(c.bytes);
        if (c.ok) {
            EXPECT_STREQ(dest.c_str(), c.want);
            EXPECT_EQ(dest.capacity(), std::strlen(c.want) + 1) << "trimmed to the text";
        } else {
            EXPECT_EQ(dest.capacity(), 0u);
        }
    }
}

TEST(RefineString, TrimsBlanksTabsAndQuotes) {
    struct Case {
        const char* text;
        size_t length;  // 0: the whole-text form
        const char* want;
    } cases[] = {
        {"  \"ab\t\"", 0, "ab"},
        {"     ", 0, ""},
        {" a \"b ", 0, "a \"b"},  // inner characters stay
        {"MFG:Velmora", 0, "MFG:Velmora"},
        {"", 0, ""},
        {"  ab  cd", 4, "ab"},
        {"ab", 100, "ab"},  // never beyond the text
        {"\t\"x", 3, "x"},
    };
    // Trims blanks, tabs and double quotes from both ends only; with a length, only that many
    // characters are looked at, and ab with 100 stops at the terminator.
    for (const Case& c : cases) {
        // A length of 0 cannot select the whole-text form, since the explicit call with 0 gives an
        // empty result, so the table uses 0 to mean the overload without a length.
        const VFString got = c.length == 0 ? VFStringConversion::RefineString(c.text)
                                           : VFStringConversion::RefineString(c.text, c.length);
        EXPECT_STREQ(got.c_str(), c.want) << '"' << c.text << '"';
        // An empty result is in the empty state with capacity 0; any other is sized exactly to its
        // text.
        EXPECT_EQ(got.capacity(), got.isEmpty() ? 0u : std::strlen(c.want) + 1);
    }
    EXPECT_STREQ(VFStringConversion::RefineString(static_cast<const char*>(nullptr)).c_str(), "");
    EXPECT_STREQ(VFStringConversion::RefineString("ab", 0).c_str(), "");
    EXPECT_STREQ(VFStringConversion::RefineString(VFString(" key ")).c_str(), "key");
}

TEST(NumberText, DecimalDigitsOfEveryWidth) {
    struct Case {
        VFString got;
        const char* want;
    } cases[] = {
        {VFStringConversion::SInt32ToAString(std::numeric_limits<int32_t>::min()), "-2147483648"},
        {VFStringConversion::SInt32ToAString(std::numeric_limits<int32_t>::max()), "2147483647"},
        {VFStringConversion::SInt32ToAString(0), "0"},
        {VFStringConversion::UInt32ToAString(0), "0"},
        {VFStringConversion::UInt32ToAString(4294967295u), "4294967295"},
        {VFStringConversion::UInt64ToAString(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {VFStringConversion::UInt64ToAString(0), "0"},
        {VFStringConversion::SInt64ToAString(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        {VFStringConversion::SInt64ToAString(-7), "-7"},
        {VFStringConversion::SInt64ToAString(0), "0"},
    };
    for (const Case& c : cases) {
        // The limits include the values whose magnitude does not fit their own signed type, such
        // as 2147483648 for the 32-bit minimum.
        EXPECT_STREQ(c.got.c_str(), c.want);
        // Every result has an exact buffer: the digits, any minus sign and 1 for the terminator.
        EXPECT_EQ(c.got.capacity(), std::strlen(c.want) + 1) << c.want;
    }
    EXPECT_STREQ(VFStringConversion::SInt64ToWString(std::numeric_limits<int64_t>::min()).c_str(),
                 L"-9223372036854775808");
    EXPECT_STREQ(VFStringConversion::UInt64ToWString(std::numeric_limits<uint64_t>::max()).c_str(),
                 L"18446744073709551615");
    EXPECT_STREQ(VFStringConversion::SInt32ToWString(-12).c_str(), L"-12");
    EXPECT_STREQ(VFStringConversion::UInt32ToWString(0).c_str(), L"0");
}

TEST(NumberText, ByteBuffersAsHex) {
    const uint8_t bytes[] = {0x1B, 0xA8, 0x00, 0xFF};
    // Each byte becomes two uppercase hex digits, zero as 00; 3 bytes give 6 characters and
    // capacity 7.
    const VFString a = VFStringConversion::ByteBufferToAString(bytes, 3);
    EXPECT_STREQ(a.c_str(), "1BA800");
    EXPECT_EQ(a.capacity(), 7u);
    EXPECT_STREQ(VFStringConversion::ByteBufferToWString(bytes, 4).c_str(), L"1BA800FF");
    // A null buffer or a count of 0 gives an empty string.
    EXPECT_TRUE(VFStringConversion::ByteBufferToAString(nullptr, 4).isEmpty());
    EXPECT_TRUE(VFStringConversion::ByteBufferToAString(bytes, 0).isEmpty());
    EXPECT_TRUE(VFStringConversion::ByteBufferToWString(nullptr, 4).isEmpty());
}

// Record every element they are handed; answer true for the bound element.
bool CollectNarrow(const VFString& stopAt, VFString& log, const VFString& item) {
    log.append(item).append("|");
    // True ends the enumeration; the log shows which elements were reached.
    return item == stopAt;
}

bool CollectWide(const VFWString& stopAt, VFWString& log, const VFWString& item) {
    log.append(item).append(L"|");
    return item == stopAt;
}

TEST(StringListEnumerator, CallsInOrderUntilTrue) {
    struct Case {
        const char* text;
        char separator;
        const char* stopAt;
        bool result;
        const char* calls;  // the elements handed over, each followed by "|"
    } cases[] = {
        {"a;;b", ';', "#", false, "a||b|"},  {"", ';', "#", false, "|"},
        {"a;", ';', "#", false, "a||"},      {";a", ';', "#", false, "|a|"},
        {"abc", ';', "#", false, "abc|"},    {"x,y,z", ',', "x", true, "x|"},
        {"x,y,z", ',', "z", true, "x|y|z|"}, {"x,y,", ',', "", true, "x|y||"},
    };
    // Empty elements are handed over too: between two separators, after a trailing one, and the
    // empty text as a single element; the call returns true as soon as the callback does, and x,y,
    // stops at its final empty element.
    for (const Case& c : cases) {
        VFString log;
        // SBind fixes the stop text and the log; SInvokerRefWrapper hands the log over by
        // reference, so appends land in this log that is checked below.
        const SFunction<bool(const VFString&)> f(
            SBind(&CollectNarrow, VFString(c.stopAt), SInvokerRefWrapper<VFString>(log)));
        EXPECT_EQ(VFStringConversion::StringListEnumerator(VFString(c.text), c.separator, f), c.result)
            << c.text;
        EXPECT_STREQ(log.c_str(), c.calls) << c.text;
    }

    VFWString log;
    const SFunction<bool(const VFWString&)> f(
        SBind(&CollectWide, VFWString(L"b"), SInvokerRefWrapper<VFWString>(log)));
    // Enumeration stops at b, so c is never handed over.
    EXPECT_TRUE(VFStringConversion::StringListEnumerator(VFWString(L"a;;b;c"), L';', f));
    EXPECT_STREQ(log.c_str(), L"a||b|");
}

}  // namespace
