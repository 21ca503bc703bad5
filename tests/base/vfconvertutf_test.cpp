// The Unicode encoding-form converters and the UTF-8 legality checks.
#include "vf/VFConvertUTF.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <cuchar>
#include <string>
#include <vector>

using namespace VelmoraFramework;

namespace {

// Copies the bytes of a C string, without its terminator, into a UTF8 vector; strlen stops at the
// first zero byte, so the input cannot carry an embedded zero.
std::vector<UTF8> Bytes(const char* s) {
    return std::vector<UTF8>(s, s + std::strlen(s));
}

// Every Unicode scalar value through every path, the UTF-8 form checked against the C library's
// own encoder in a UTF-8 locale.
TEST(ConvertUTF, EveryScalarValueRoundTripsAndMatchesTheCLibrary) {
    // setlocale's returned name may be overwritten by the next setlocale call, so it is copied
    // into a string before the switch; a null result falls back to "C".
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    const std::string oldLocale = old != nullptr ? old : "C";
    // c32rtomb encodes according to LC_CTYPE, so the oracle is UTF-8 only in a UTF-8 locale; the
    // test stops here if C.UTF-8 is not installed.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);

    std::vector<UTF32> all;
    std::string oracle;
    // The sweep starts at 1 and skips the 2048 surrogate code points, leaving 0x10FFFF - 0x800 =
    // 1,112,063 values, each of which the strict converters must accept.
    for (UTF32 c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        all.push_back(c);
        char bytes[MB_LEN_MAX];
        // A fresh conversion state per character keeps every call independent; MB_LEN_MAX bytes
        // hold any single multibyte character.
        std::mbstate_t state{};
        const size_t n = std::c32rtomb(bytes, static_cast<char32_t>(c), &state);
        // A result of (size_t)-1 means the C library could not encode the value; the failure
        // message prints the code point in hex.
        ASSERT_NE(n, static_cast<size_t>(-1)) << std::hex << c;
        oracle.append(bytes, n);
    }
    std::setlocale(LC_CTYPE, oldLocale.c_str());

    // Four bytes is the longest UTF-8 form of one scalar value, so this target cannot run out; the
    // vector is then shrunk to how far t8 advanced.
    std::vector<UTF8> utf8(all.size() * 4);
    const UTF32* s32 = all.data();
    UTF8* t8 = utf8.data();
    ASSERT_EQ(
        ConvertUTF32toUTF8(&s32, all.data() + all.size(), &t8, utf8.data() + utf8.size(), SUTFFlags::STRICT),
        SUTFResult::SUCCESS);
    utf8.resize(static_cast<size_t>(t8 - utf8.data()));
    // Comparing the whole stream at once checks every value's encoding against c32rtomb, across
    // the boundaries between the 1-, 2-, 3- and 4-byte forms.
    ASSERT_EQ(std::string(utf8.begin(), utf8.end()), oracle);

    std::vector<UTF32> back(all.size());
    const UTF8* s8 = utf8.data();
    UTF32* t32 = back.data();
    ASSERT_EQ(ConvertUTF8toUTF32(&s8, utf8.data() + utf8.size(), &t32, back.data() + back.size(),
                                 SUTFFlags::STRICT),
              SUTFResult::SUCCESS);
    // The target holds exactly one unit per character, so t32 landing on its end shows that each
    // UTF-8 sequence produced exactly one UTF-32 value.
    EXPECT_EQ(t32, back.data() + back.size());
    EXPECT_EQ(back, all);

    std::vector<UTF16> utf16(all.size() * 2);
    s32 = all.data();
    UTF16* t16 = utf16.data();
    ASSERT_EQ(ConvertUTF32toUTF16(&s32, all.data() + all.size(), &t16, utf16.data() + utf16.size(),
                                  SUTFFlags::STRICT),
              SUTFResult::SUCCESS);
    utf16.resize(static_cast<size_t>(t16 - utf16.data()));
    // Only U+10000..U+10FFFF need a surrogate pair; there are 0x10FFFF - 0xFFFF = 0x100000 of
    // them, each adding one unit beyond all.size().
    EXPECT_EQ(utf16.size(), all.size() + (0x10FFFF - 0xFFFF)) << "one pair per supplementary character";

    // Three bytes per UTF-16 unit covers the worst case: a BMP unit gives at most three bytes, and
    // a surrogate pair, two units, gives four.
    std::vector<UTF8> utf8From16(utf16.size() * 3);
    const UTF16* s16 = utf16.data();
    t8 = utf8From16.data();
    ASSERT_EQ(ConvertUTF16toUTF8(&s16, utf16.data() + utf16.size(), &t8,
                                 utf8From16.data() + utf8From16.size(), SUTFFlags::STRICT),
              SUTFResult::SUCCESS);
    utf8From16.resize(static_cast<size_t>(t8 - utf8From16.data()));
    // Going through UTF-16 must give the same bytes as the direct UTF-32 path.
    EXPECT_EQ(utf8From16, utf8);

    std::vector<UTF32> from16(all.size());
    s16 = utf16.data();
    t32 = from16.data();
    ASSERT_EQ(ConvertUTF16toUTF32(&s16, utf16.data() + utf16.size(), &t32, from16.data() + from16.size(),
                                  SUTFFlags::STRICT),
              SUTFResult::SUCCESS);
    EXPECT_EQ(from16, all);

    // Sized exactly to the expected UTF-16 length, so any extra unit from the UTF-8 path would end
    // with TARGET_EXHAUSTED instead of SUCCESS.
    std::vector<UTF16> utf16From8(utf16.size());
    s8 = utf8.data();
    t16 = utf16From8.data();
    ASSERT_EQ(ConvertUTF8toUTF16(&s8, utf8.data() + utf8.size(), &t16, utf16From8.data() + utf16From8.size(),
                                 SUTFFlags::STRICT),
              SUTFResult::SUCCESS);
    EXPECT_EQ(utf16From8, utf16);
}

TEST(ConvertUTF, LegalityOfSequencesAtEveryBoundary) {
    // The length is kept apart from the bytes because the first case is a lone zero byte, for
    // which strlen would give 0.
    struct Case {
        const char* bytes;
        size_t length;
        bool legal;
    } cases[] = {
        {"\x00", 1, true},
        {"\x7F", 1, true},
        {"\x80", 1, false},      // a stray continuation byte
        {"\xC0\x80", 2, false},  // overlong
        {"\xC1\xBF", 2, false},  // overlong
        {"\xC2\x80", 2, true},
        {"\xDF\xBF", 2, true},
        {"\xC2\x41", 2, false},  // no continuation
        {"\xC2\xC0", 2, false},
        {"\xE0\x9F\xBF", 3, false},  // overlong
        {"\xE0\xA0\x80", 3, true},
        {"\xED\x9F\xBF", 3, true},   // U+D7FF
        {"\xED\xA0\x80", 3, false},  // an encoded surrogate
        {"\xED\xBF\xBF", 3, false},
        {"\xEE\x80\x80", 3, true},  // U+E000
        {"\xEF\xBF\xBF", 3, true},
        {"\xF0\x8F\xBF\xBF", 4, false},  // overlong
        {"\xF0\x90\x80\x80", 4, true},
        {"\xF4\x8F\xBF\xBF", 4, true},   // U+10FFFF
        {"\xF4\x90\x80\x80", 4, false},  // beyond U+10FFFF
        {"\xF5\x80\x80\x80", 4, false},
        {"\xF8\x88\x80\x80\x80", 5, false},
        {"\xFC\x84\x80\x80\x80\x80", 6, false},
        {"\xFF\xBF\xBF\xBF\xBF\xBF", 6, false},
    };
    for (const Case& c : cases) {
        const UTF8* s = reinterpret_cast<const UTF8*>(c.bytes);
        // isLegalUTF8Sequence takes an end pointer and isLegalUTF8 a length; both see exactly the
        // case's bytes and must agree on the verdict.
        EXPECT_EQ(isLegalUTF8Sequence(s, s + c.length), c.legal) << testing::PrintToString(c.bytes);
        EXPECT_EQ(isLegalUTF8(s, c.length), c.legal) << testing::PrintToString(c.bytes);
        // Dropping the last byte of a legal multi-byte sequence must make it illegal, so the
        // verdict depends on the end pointer and not on whatever byte follows.
        if (c.legal && c.length > 1) {
            EXPECT_FALSE(isLegalUTF8Sequence(s, s + c.length - 1)) << "the sequence must lie before the end";
        }
        UTF32 out[8];
        const UTF8* src = s;
        UTF32* dst = out;
        // Even in lenient mode, malformed UTF-8 reports SOURCE_ILLEGAL rather than being replaced,
        // unlike the unpaired UTF-16 surrogates further below.
        const SUTFResult::E r = ConvertUTF8toUTF32(&src, s + c.length, &dst, out + 8, SUTFFlags::LENIENT);
        EXPECT_EQ(r, c.legal ? SUTFResult::SUCCESS : SUTFResult::SOURCE_ILLEGAL)
            << testing::PrintToString(c.bytes);
        // On SOURCE_ILLEGAL the source pointer stays at the start of the offending sequence; on
        // success it has moved past all of its bytes.
        EXPECT_EQ(src, c.legal ? s + c.length : s) << "an illegal sequence is not consumed";
    }
    // An empty range is never legal; the zero byte only gives the functions a valid address.
    const UTF8 empty = 0;
    EXPECT_FALSE(isLegalUTF8Sequence(&empty, &empty));
    EXPECT_FALSE(isLegalUTF8(&empty, 0));
}

TEST(ConvertUTF, ResultsAndWherePointersStop) {
    {  // the source ends inside a sequence: the whole sequence stays unconsumed
        // 'a' followed by the first two of the three bytes of U+20AC: 'a' is converted, then the
        // cut sequence stops the decoder.
        const std::vector<UTF8> in = Bytes("a\xE2\x82");
        const UTF8* s = in.data();
        UTF32 out[4];
        UTF32* t = out;
        EXPECT_EQ(ConvertUTF8toUTF32(&s, in.data() + in.size(), &t, out + 4, SUTFFlags::STRICT),
                  SUTFResult::SOURCE_EXHAUSTED);
        EXPECT_EQ(s, in.data() + 1);
        EXPECT_EQ(t, out + 1);
    }
    {  // the target end is exclusive; the character that does not fit is left in the source
        // The two target slots fill with 'a' and 'b'; the euro sign's three bytes remain at offset
        // 2.
        const std::vector<UTF8> in = Bytes("ab\xE2\x82\xAC");
        const UTF8* s = in.data();
        UTF32 out[2];
        UTF32* t = out;
        EXPECT_EQ(ConvertUTF8toUTF32(&s, in.data() + in.size(), &t, out + 2, SUTFFlags::STRICT),
                  SUTFResult::TARGET_EXHAUSTED);
        EXPECT_EQ(s, in.data() + 2);
        EXPECT_EQ(t, out + 2);
    }
    {  // a character is never split over the target end
        // 'A' takes one byte, leaving two, but U+20AC needs three, so none of its bytes are
        // written and s stays on it.
        const UTF32 in[] = {0x41, 0x20AC};
        const UTF32* s = in;
        UTF8 out[3];
        UTF8* t = out;
        EXPECT_EQ(ConvertUTF32toUTF8(&s, in + 2, &t, out + 3, SUTFFlags::STRICT),
                  SUTFResult::TARGET_EXHAUSTED);
        EXPECT_EQ(s, in + 1);
        EXPECT_EQ(t, out + 1);

        // U+1F600 needs a surrogate pair; with room for one unit, the high surrogate alone is not
        // written and t16 stays at the start.
        const UTF32 smile[] = {0x1F600};
        s = smile;
        UTF16 pair[1];
        UTF16* t16 = pair;
        EXPECT_EQ(ConvertUTF32toUTF16(&s, smile + 1, &t16, pair + 1, SUTFFlags::STRICT),
                  SUTFResult::TARGET_EXHAUSTED);
        EXPECT_EQ(t16, pair);
    }
    {  // UTF-16: unpaired surrogates
        // An empty lenient vector marks a case whose lenient run is skipped.
        struct Case {
            std::vector<UTF16> in;
            SUTFResult::E strict;
            size_t stop;  // where the source pointer stops in strict mode
            std::vector<UTF32> lenient;
        } cases[] = {
            {{0x41, 0xDC00, 0x42}, SUTFResult::SOURCE_ILLEGAL, 1, {0x41, 0xFFFD, 0x42}},
            {{0x41, 0xD800, 0x42}, SUTFResult::SOURCE_ILLEGAL, 1, {0x41, 0xFFFD, 0x42}},
            {{0x41, 0xD800}, SUTFResult::SOURCE_EXHAUSTED, 1, {}},
            {{0xD83D, 0xDE00}, SUTFResult::SUCCESS, 2, {0x1F600}},
        };
        // A high surrogate at the very end counts as cut input, SOURCE_EXHAUSTED. The last case
        // decodes as ((0xD83D - 0xD800) << 10) + (0xDE00 - 0xDC00) + 0x10000 = 0xF400 + 0x200 +
        // 0x10000 = 0x1F600.
        for (const Case& c : cases) {
            const UTF16* s = c.in.data();
            UTF32 out[4];
            UTF32* t = out;
            EXPECT_EQ(ConvertUTF16toUTF32(&s, c.in.data() + c.in.size(), &t, out + 4, SUTFFlags::STRICT),
                      c.strict);
            // In strict mode the source pointer stops on the unpaired surrogate, just after the
            // 'A' that was already converted.
            EXPECT_EQ(s, c.in.data() + c.stop);
            if (c.lenient.empty()) continue;
            s = c.in.data();
            t = out;
            // Lenient mode replaces each unpaired surrogate with U+FFFD and keeps going, so the
            // 'B' after it is still converted.
            EXPECT_EQ(ConvertUTF16toUTF32(&s, c.in.data() + c.in.size(), &t, out + 4, SUTFFlags::LENIENT),
                      SUTFResult::SUCCESS);
            EXPECT_EQ(std::vector<UTF32>(out, t), c.lenient);
        }
    }
    {  // UTF-32 values that are no characters
        // Both ends of the surrogate range, the first value past U+10FFFF and the largest 32-bit
        // value.
        for (const UTF32 bad : {UTF32(0xD800), UTF32(0xDFFF), UTF32(0x110000), UTF32(0xFFFFFFFF)}) {
            const UTF32 in[] = {0x41, bad};
            const UTF32* s = in;
            UTF8 out[8];
            UTF8* t = out;
            EXPECT_EQ(ConvertUTF32toUTF8(&s, in + 2, &t, out + 8, SUTFFlags::STRICT),
                      SUTFResult::SOURCE_ILLEGAL);
            EXPECT_EQ(s, in + 1);
            s = in;
            t = out;
            EXPECT_EQ(ConvertUTF32toUTF8(&s, in + 2, &t, out + 8, SUTFFlags::LENIENT), SUTFResult::SUCCESS);
            // Lenient mode writes U+FFFD, whose UTF-8 form is EF BF BD, in place of the bad value,
            // after the 'A'.
            EXPECT_EQ(std::string(out, t), "A\xEF\xBF\xBD");
            s = in;
            UTF16 out16[4];
            UTF16* t16 = out16;
            // The UTF-16 converter rejects the same values in strict mode.
            EXPECT_EQ(ConvertUTF32toUTF16(&s, in + 2, &t16, out16 + 4, SUTFFlags::STRICT),
                      SUTFResult::SOURCE_ILLEGAL);
        }
    }
}

}  // namespace
