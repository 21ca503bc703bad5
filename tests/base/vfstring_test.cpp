/*
 * Exercises the framework's narrow and wide string class through its public members: the empty
 * state that points into the object, exact-size allocation and buffer reuse, appends and assigns
 * whose source lies in the string's own buffer, positional compare, substrings and search.
 * PointsAtItself recognises the empty state from raw addresses. A template instance with a
 * switchable allocator shows what each operation leaves when no memory is returned. The free
 * case-insensitive routines and the version accessor are tested last.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vf/Common/SVersion.h"
#include "vf/TVFString.h"

using namespace VelmoraFramework;

namespace {

// The empty state points the data at a terminator inside the object itself.
template <class S>
bool PointsAtItself(const S& s) {
    // Byte pointers make the range test exact: the data is inside the object when it lies in [&s,
    // &s + sizeof(S)), and capacity 0 rules out an owned buffer.
    const auto* obj = reinterpret_cast<const unsigned char*>(&s);
    const auto* data = reinterpret_cast<const unsigned char*>(s.c_str());
    return s.capacity() == 0 && data >= obj && data < obj + sizeof(S);
}

TEST(VFString, LayoutIsPointerCapacityWordAndTerminator) {
    // Checked at compile time, so a layout change fails the build; the in-object terminator slot
    // must fit a wchar_t within the same 24 bytes.
    static_assert(sizeof(VFString) == 24 && sizeof(VFWString) == 24,
                  "data pointer, 64-bit capacity, the empty state's terminator");
    VFString s;
    VFWString w;
    EXPECT_TRUE(PointsAtItself(s));
    EXPECT_TRUE(PointsAtItself(w));
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(std::wcslen(w.c_str()), 0u);
    s.clear();
    EXPECT_TRUE(PointsAtItself(s));
}

// A write through data() of an empty string lands on the string's own terminator: the capacity
// stays 0, so nothing is freed that was never allocated, and clear() restores the empty text.
TEST(VFString, WriteThroughEmptyDataLeavesNothingToFree) {
    VFString s;
    s.data()[0] = 'A';
    EXPECT_EQ(s.capacity(), 0u);
    s.clear();
    EXPECT_TRUE(s.isEmpty());
    EXPECT_TRUE(PointsAtItself(s));
    {
        VFWString w;
        w.data()[0] = L'\xFFFF';
        EXPECT_EQ(w.capacity(), 0u);
    }  // the destructor frees nothing: ASan reports a free of a pointer never allocated
    // Moving from the cleared s hands over the empty state, so s again points into itself and the
    // write below cannot reach moved.
    VFString moved(std::move(s));
    s.data()[0] = 'B';
    EXPECT_EQ(s.capacity(), 0u);
    EXPECT_STREQ(moved.c_str(), "");
}

TEST(VFString, AssignAllocatesExactlyAndReusesSameSize) {
    VFString s;
    EXPECT_TRUE(s.assign(nullptr));
    EXPECT_TRUE(PointsAtItself(s));
    EXPECT_TRUE(s.assign(""));
    EXPECT_TRUE(PointsAtItself(s));

    ASSERT_TRUE(s.assign("xyz"));
    // Capacity counts the terminator: 3 + 1 = 4.
    EXPECT_EQ(s.capacity(), 4u);
    const char* buffer = s.c_str();
    ASSERT_TRUE(s.assign("abc"));
    EXPECT_EQ(s.c_str(), buffer) << "same capacity reuses the buffer";
    ASSERT_TRUE(s.assign("abcd"));
    // 5 differs from 4, so a new buffer of exactly 5 is taken; a shorter text, 2 + 1 = 3, is also
    // reallocated exactly rather than kept in the larger buffer.
    EXPECT_EQ(s.capacity(), 5u);
    ASSERT_TRUE(s.assign("ab"));
    EXPECT_EQ(s.capacity(), 3u);
    EXPECT_STREQ(s.c_str(), "ab");
}

TEST(VFString, AppendGrowsToExactSizeAndZeroFills) {
    VFString s("abc");
    s.append("def");
    EXPECT_STREQ(s.c_str(), "abcdef");
    // 3 + 3 + 1 = 7: append grows to the exact size, with no spare room.
    EXPECT_EQ(s.capacity(), 7u);
    s.append(nullptr).append("");
    EXPECT_STREQ(s.c_str(), "abcdef");
    EXPECT_EQ(s.capacity(), 7u);

    VFString big;
    ASSERT_TRUE(big.setCapacity(10));
    big.append("ab");
    EXPECT_EQ(big.capacity(), 10u) << "room left: no new buffer";
    // Every element past the text up to index 9 is a terminator: the buffer is zero-filled.
    for (size_t i = 2; i < 10; ++i) EXPECT_EQ(big.c_str()[i], '\0');
}

// Arguments that point into the string's own buffer must not be read after it is freed.
TEST(VFString, SelfReferencingArguments) {
    VFString s("hello");
    // Growing to 5 + 5 + 1 = 11 replaces the very buffer this source points into.
    s.append(s.c_str());
    EXPECT_STREQ(s.c_str(), "hellohello");
    // The tail needs 6, not 11, so this also switches buffers under its own source.
    s.assign(s.c_str() + 5);
    EXPECT_STREQ(s.c_str(), "hello");
    s.assign(s.c_str() + 1, 4);  // same size: overlapping move inside the buffer
    EXPECT_STREQ(s.c_str(), "ello");
    s.append(s.c_str() + 2, 1);
    EXPECT_STREQ(s.c_str(), "ellol");
    s = s;
    EXPECT_STREQ(s.c_str(), "ellol");

    VFWString w(L"ab");
    w.append(w.c_str());
    EXPECT_EQ(std::wstring(w.c_str()), L"abab");
}

TEST(VFString, Compare) {
    struct Case {
        const char* self;
        size_t pos;
        const char* text;
        ECaseSensitivity::E sens;
        int expected;
    } cases[] = {
        {"", 0, "", ECaseSensitivity::CaseSensitive, 0},
        {"", 0, "x", ECaseSensitivity::CaseSensitive, -1},
        {"", 0, nullptr, ECaseSensitivity::CaseSensitive, 0},
        {"x", 0, nullptr, ECaseSensitivity::CaseSensitive, 1},
        {"x", 0, "", ECaseSensitivity::CaseSensitive, 1},
        {"abc", 2, "C", ECaseSensitivity::CaseInsensitive, 0},
        {"abc", 2, "C", ECaseSensitivity::CaseSensitive, 1},
        {"abc", 0, "abd", ECaseSensitivity::CaseSensitive, -1},
        {"abc", 0, "abc", static_cast<ECaseSensitivity::E>(7), 0},
        {"abc", 3, "a", ECaseSensitivity::CaseSensitive, -1},
        // A position at or beyond the capacity compares as the empty text, never past the buffer.
        {"abc", 4, "a", ECaseSensitivity::CaseSensitive, -1},
        {"abc", 5, "a", ECaseSensitivity::CaseSensitive, -1},
        {"abc", 400, "", ECaseSensitivity::CaseSensitive, 0},
    };
    // Each row builds its string fresh, so its capacity is length + 1; for abc that is 4, which is
    // why positions 4 and 5 reach or pass the buffer's end.
    for (const auto& c : cases) {
        VFString s(c.self);
        EXPECT_EQ(s.compare(c.pos, c.text, c.sens), c.expected)
            << '"' << c.self << "\" at " << c.pos << " vs " << (c.text ? c.text : "(null)");
    }
}

TEST(VFString, SubstrAndFindFirstOf) {
    VFString s("hello world");
    EXPECT_STREQ(s.substr(6, 5).c_str(), "world");
    // A substring gets an exact buffer: 5 + 1 = 6; a count past the end is cut to what is left.
    EXPECT_EQ(s.substr(6, 5).capacity(), 6u);
    EXPECT_STREQ(s.substr(6, 500).c_str(), "world");
    EXPECT_STREQ(s.substr(6).c_str(), "world");
    EXPECT_TRUE(s.substr(11, 3).isEmpty());
    EXPECT_TRUE(s.substr(50, 3).isEmpty());
    EXPECT_TRUE(s.substr(0, 0).isEmpty());
    // Answers the index of the first element of s found in the set: o at 4 comes before the space
    // at 5.
    EXPECT_EQ(s.findFirstOf(" o"), 4u);
    EXPECT_EQ(s.findFirstOf("z"), VFString::npos);
    EXPECT_EQ(VFString().findFirstOf("a"), VFString::npos);
}

TEST(VFString, CopiesAreDeepAndExact) {
    VFString a;
    a.setCapacity(32);
    a.append("abc");
    VFString b(a);
    EXPECT_NE(a.c_str(), b.c_str());
    // The copy sizes itself to the text, 3 + 1 = 4, not to the source's capacity of 32; assignment
    // does the same.
    EXPECT_EQ(b.capacity(), 4u);
    VFString c;
    c = a;
    EXPECT_EQ(c.capacity(), 4u);
    VFString moved(std::move(a));
    EXPECT_STREQ(moved.c_str(), "abc");
    EXPECT_TRUE(PointsAtItself(a));  // NOLINT(bugprone-use-after-move): moved-from is empty
    VFString empty;
    VFString copyOfEmpty(empty);
    EXPECT_TRUE(PointsAtItself(copyOfEmpty));
}

TEST(VFString, SetCapacityKeepsAndTerminates) {
    VFString s("abcdef");
    ASSERT_TRUE(s.setCapacity(4));
    EXPECT_STREQ(s.c_str(), "abc");
    // reserve never shrinks: 2 is below 4, so the capacity stays; 9 grows it exactly and keeps the
    // text.
    ASSERT_TRUE(s.reserve(2));
    EXPECT_EQ(s.capacity(), 4u);
    ASSERT_TRUE(s.reserve(9));
    EXPECT_EQ(s.capacity(), 9u);
    EXPECT_STREQ(s.c_str(), "abc");
    ASSERT_TRUE(s.setCapacity(0));
    EXPECT_TRUE(PointsAtItself(s));
}

// Capacities count elements, not bytes; the wide compare reads wide text the same way.
TEST(VFWString, ExactSizesAndCompare) {
    VFWString w(L"abc");
    EXPECT_EQ(w.capacity(), 4u);
    w.append(L"d\u00e9f");
    EXPECT_EQ(w.capacity(), 7u);
    EXPECT_EQ(std::wstring(w.c_str()), L"abcd\u00e9f");
    EXPECT_EQ(w.length(), 6u);
    EXPECT_EQ(std::wstring(w.substr(3, 2).c_str()), L"d\u00e9");
    EXPECT_EQ(w.findFirstOf(L"\u00e9"), 4u);
    ASSERT_TRUE(w.assign(L"xyz"));
    EXPECT_EQ(w.capacity(), 4u);

    struct Case {
        const wchar_t* self;
        size_t pos;
        const wchar_t* text;
        ECaseSensitivity::E sens;
        int expected;
    } cases[] = {
        {L"", 0, L"x", ECaseSensitivity::CaseSensitive, -1},
        {L"x", 0, nullptr, ECaseSensitivity::CaseSensitive, 1},
        {L"abc", 2, L"C", ECaseSensitivity::CaseInsensitive, 0},
        {L"abc", 2, L"C", ECaseSensitivity::CaseSensitive, 1},
        {L"abc", 0, L"ABD", ECaseSensitivity::CaseInsensitive, -1},
        {L"abc", 4, L"a", ECaseSensitivity::CaseInsensitive, -1},  // at the capacity: not read
        {L"abc", 9, L"", ECaseSensitivity::CaseSensitive, 0},
    };
    for (const auto& c : cases) {
        VFWString s(c.self);
        EXPECT_EQ(s.compare(c.pos, c.text, c.sens), c.expected) << c.pos;
    }
}

// An allocator that can be told to have nothing left.
struct ScarceAllocator {
    // One flag shared by every ScarceString; the test sets it only after building the strings it
    // needs and resets it at the end, since it outlives the test.
    static bool s_exhausted;
    static char* Allocate(uint64_t count) {
        return s_exhausted ? nullptr : TVFCharAllocator<char>::Allocate(count);
    }
    static void Deallocate(char* p) { TVFCharAllocator<char>::Deallocate(p); }
};
bool ScarceAllocator::s_exhausted = false;
using ScarceString = TVFString<char, TVFCharTraits<char>, ScarceAllocator>;

// Without memory every operation leaves a valid string: empty after a failed assign or
// construction, unchanged after a failed append or growth.
TEST(VFString, NoMemoryLeavesAValidString) {
    ScarceAllocator::s_exhausted = false;
    ScarceString s("abc");
    ScarceString other("xyzw");
    ScarceAllocator::s_exhausted = true;

    EXPECT_TRUE(s.assign("def")) << "same size needs no new buffer";
    EXPECT_STREQ(s.c_str(), "def");

    // 3 + 3 + 1 = 7 needs a buffer that is refused, so text and capacity stay.
    s.append("ghi");
    EXPECT_STREQ(s.c_str(), "def");
    EXPECT_EQ(s.capacity(), 4u);
    s.append(s.c_str());
    EXPECT_STREQ(s.c_str(), "def");
    EXPECT_FALSE(s.reserve(10));
    EXPECT_FALSE(s.setCapacity(2));
    EXPECT_STREQ(s.c_str(), "def");

    EXPECT_TRUE(s.substr(1, 1).isEmpty());
    ScarceString copy(s);
    EXPECT_TRUE(PointsAtItself(copy));
    ScarceString made("text");
    EXPECT_TRUE(PointsAtItself(made));

    // 3 differs from 5 and the new buffer is refused; the string comes back empty, not with its
    // old text.
    EXPECT_FALSE(other.assign("ab"));
    EXPECT_TRUE(PointsAtItself(other));
    // The source lies in s's own buffer; 3 differs from 4, so this fails the same way.
    EXPECT_FALSE(s.assign(s.c_str() + 1));
    EXPECT_TRUE(PointsAtItself(s));
    EXPECT_TRUE(s.assign(nullptr));
    ScarceAllocator::s_exhausted = false;
}

TEST(VFStringRoutines, CaseInsensitive) {
    // A null argument orders after a non-null one: null first gives 1, null second gives -1.
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive(static_cast<const wchar_t*>(nullptr), L"a"), 1);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive(L"a", static_cast<const wchar_t*>(nullptr)), -1);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive(L"ABC", L"abd"), -1);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive(L"ABC", L"abc"), 0);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive(L"ABD", L"abc"), 1);
    // A count limits the comparison to that many characters, so only AB and ab are compared; a
    // count of 0 is equal.
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive(L"ABD", L"abc", 2), 0);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive(L"x", L"y", 0), 0);
    // Null arguments are answered before the count is looked at; one pointer twice is equal.
    const wchar_t* wnull = nullptr;
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive(wnull, L"a", 0), 1);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive(L"a", wnull, 0), -1);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive(wnull, wnull), 0);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive(L"ab", L"abc"), -1);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive(L"abc", L"AB"), 1);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive(L"abX", L"ABY", 2), 0);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive("ABC", "abd"), -1);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive("Hello", "hELLO"), 0);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive("abz", "ABC", 2), 0);
    EXPECT_EQ(VFStringRoutines::CompareCaseInsensitive("abz", "ABC", 3), 1);

    const char* h = "xAAB";
    // Answers a pointer into the haystack at the first case-insensitive match; the try at index 1
    // fails on its second character, so index 2 is found.
    EXPECT_EQ(VFStringRoutines::FindSubstrInsensitive(h, "ab"), h + 2);
    EXPECT_EQ(VFStringRoutines::FindSubstrInsensitive(h, ""), h);
    EXPECT_EQ(VFStringRoutines::FindSubstrInsensitive(h, "abc"), nullptr);
    const char* empty = "";
    EXPECT_EQ(VFStringRoutines::FindSubstrInsensitive(empty, ""), empty);

    const wchar_t* wh = L"xAAB";
    EXPECT_EQ(VFStringRoutines::FindSubstrInsensitive(wh, L"ab"), wh + 2);
    const wchar_t* aab = L"aab";
    // The try at index 0 fails on its second character, and the search resumes at index 1 rather
    // than after the characters already read.
    EXPECT_EQ(VFStringRoutines::FindSubstrInsensitive(aab, L"ab"), aab + 1);
    // The wide overload gives null for an empty haystack even with an empty needle, while the
    // narrow one above returns the haystack.
    EXPECT_EQ(VFStringRoutines::FindSubstrInsensitive(L"", L""), nullptr);
    EXPECT_EQ(VFStringRoutines::FindSubstrInsensitive(static_cast<const wchar_t*>(nullptr), L"a"), nullptr);
    EXPECT_EQ(VFStringRoutines::FindSubstrInsensitive(wh, static_cast<const wchar_t*>(nullptr)), wh);
    EXPECT_EQ(VFStringRoutines::FindSubstrInsensitive(wh, L"abx"), nullptr);

    EXPECT_TRUE(VFStringRoutines::IsEmpty(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(VFStringRoutines::IsEmpty(L""));
    EXPECT_FALSE(VFStringRoutines::IsEmpty("a"));
}

TEST(SVersion, Parts) {
    EXPECT_STREQ(Common::SVersion::GetVersionString(), "1.30.128");
    EXPECT_EQ(Common::SVersion::GetVersion(Common::VersionMajor), 1u);
    EXPECT_EQ(Common::SVersion::GetVersion(Common::VersionMinor), 30u);
    EXPECT_EQ(Common::SVersion::GetVersion(Common::VersionBuild), 128u);
    EXPECT_EQ(Common::SVersion::GetVersion(static_cast<Common::VersionType>(3)), 0u);
    // Only the low byte of the type is used: 0x101 becomes 0x01 and answers as the minor part
    // does.
    EXPECT_EQ(Common::SVersion::GetVersion(static_cast<Common::VersionType>(0x101)), 30u) << "low byte only";
}

}  // namespace
