// The framework's printf engine. Every table row runs through all four sinks of its character
// type (unbounded buffer, bounded buffer, FILE stream, standard output) and expects them to agree
// on the text and on the returned count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/TempDirectory.h"
#include "vf/VFStringRoutines.h"

using VelmoraFramework::VFStringRoutines;

namespace {

// The text an engine produced and the count it returned; CaptureStdout leaves the count at
// 0xFFFFFFFF when the child never reports one.
struct Captured {
    std::string bytes;
    uint32_t count;
};

// mkstemp replaces the XXXXXX in place, so the path is passed as a writable buffer; the file is
// created and closed but left on disk for the caller to reopen and unlink. An empty string means
// it could not be made.
std::string TempPath() {
    std::string path = vftest::TempBase() + "/vfprintf_XXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd < 0) return std::string();
    close(fd);
    return path;
}

// Reads the file in binary mode in 4096-byte chunks; a file that cannot be opened yields the same
// empty string as an empty file.
std::string ReadAll(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Runs write() with stdout reopened on a temporary file in a child process, so that the
// child's stdout starts without an orientation (the wide engine needs a wide stream).
template <class Write>
Captured CaptureStdout(Write write) {
    Captured result{std::string(), 0xFFFFFFFFu};
    const std::string path = TempPath();
    int pipeFds[2];
    if (path.empty() || pipe(pipeFds) != 0) {
        ADD_FAILURE() << "no temporary file or pipe";
        return result;
    }
    // Flushing every stream before fork keeps output still buffered in the parent from being
    // written a second time by the child's copy of the buffers.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        // Each failure in the child has its own exit status; any nonzero status fails the check
        // after waitpid.
        if (std::freopen(path.c_str(), "w", stdout) == nullptr) _exit(2);
        const uint32_t n = write();
        std::fflush(stdout);
        // The child's memory is separate, so the engine's returned count travels back through the
        // pipe.
        if (::write(pipeFds[1], &n, sizeof(n)) != static_cast<ssize_t>(sizeof(n))) _exit(3);
        _exit(0);
    }
    // Closing the parent's write end lets read return at end of file when the child exits without
    // writing, leaving the sentinel count in place.
    close(pipeFds[1]);
    uint32_t n = 0;
    if (read(pipeFds[0], &n, sizeof(n)) == static_cast<ssize_t>(sizeof(n))) result.count = n;
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The file is read only after waitpid, when the child has flushed and exited, so the bytes are
    // complete.
    result.bytes = ReadAll(path);
    unlink(path.c_str());
    return result;
}

template <class Write>
Captured CaptureStream(Write write) {
    Captured result{std::string(), 0};
    const std::string path = TempPath();
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return result;
    }
    result.count = write(f);
    result.bytes = ReadAll(path);  // before fclose: the engine flushes its stream itself
    std::fclose(f);
    unlink(path.c_str());
    return result;
}

// UTF-8 bytes to wide text with the C library (the oracle for what the wide streams wrote).
std::wstring Decode(const std::string& bytes) {
    // mbstowcs decodes by LC_CTYPE, which the fixture sets to C.UTF-8; each wide character takes
    // at least one byte, so bytes.size() + 1 slots hold the text and its terminator.
    std::wstring out(bytes.size() + 1, L'\0');
    const size_t n = std::mbstowcs(&out[0], bytes.c_str(), out.size());
    // An invalid sequence gives a marker that cannot match any expected text.
    if (n == static_cast<size_t>(-1)) return L"<undecodable>";
    out.resize(n);
    return out;
}

// Runs one narrow format through VSprintf, VSnprintf, VFprintf and VPrintf and returns the
// unbounded result; every sink must produce the same text and return its length in bytes.
std::string Narrow(const char* format, ...) {
    va_list args;
    va_start(args, format);
    struct Sink {
        const char* name;
        std::string text;
        uint32_t count;
    };
    std::vector<Sink> sinks;
    {
        // Buffers start filled with 'Z' so that a missing terminator would show as a run of Zs in
        // the text.
        std::vector<char> buf(8192, 'Z');
        va_list a;
        // Each engine gets its own va_copy, since a va_list one engine has walked cannot be read
        // again; args itself is ended only after all four.
        va_copy(a, args);
        const uint32_t n = VFStringRoutines::VSprintf(buf.data(), format, a);
        va_end(a);
        sinks.push_back({"VSprintf", buf.data(), n});
    }
    {
        std::vector<char> buf(8192, 'Z');
        va_list a;
        va_copy(a, args);
        const uint32_t n = VFStringRoutines::VSnprintf(buf.data(), buf.size(), format, a);
        va_end(a);
        sinks.push_back({"VSnprintf", buf.data(), n});
    }
    {
        va_list a;
        va_copy(a, args);
        const Captured c = CaptureStream([&](FILE* f) { return VFStringRoutines::VFprintf(f, format, a); });
        va_end(a);
        sinks.push_back({"VFprintf", c.bytes, c.count});
    }
    {
        va_list a;
        va_copy(a, args);
        const Captured c = CaptureStdout([&] { return VFStringRoutines::VPrintf(format, a); });
        va_end(a);
        sinks.push_back({"VPrintf", c.bytes, c.count});
    }
    va_end(args);
    // Every sink, the first included, is compared with the VSprintf text and must return the
    // length of what it wrote.
    for (const Sink& s : sinks) {
        EXPECT_EQ(s.text, sinks[0].text) << s.name << " with format " << format;
        EXPECT_EQ(s.count, s.text.size()) << s.name << " with format " << format;
    }
    return sinks[0].text;
}

// The wide counterpart of Narrow; the stream sinks write UTF-8, which Decode turns back into wide
// text, so their counts are checked against the number of wide characters, not bytes.
std::wstring Wide(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    struct Sink {
        const char* name;
        std::wstring text;
        uint32_t count;
    };
    std::vector<Sink> sinks;
    {
        std::vector<wchar_t> buf(8192, L'Z');
        va_list a;
        va_copy(a, args);
        const uint32_t n = VFStringRoutines::VSprintf(buf.data(), format, a);
        va_end(a);
        sinks.push_back({"VSprintf", buf.data(), n});
    }
    {
        std::vector<wchar_t> buf(8192, L'Z');
        va_list a;
        va_copy(a, args);
        const uint32_t n = VFStringRoutines::VSnprintf(buf.data(), buf.size(), format, a);
        va_end(a);
        sinks.push_back({"VSnprintf", buf.data(), n});
    }
    {
        va_list a;
        va_copy(a, args);
        const Captured c = CaptureStream([&](FILE* f) { return VFStringRoutines::VFprintf(f, format, a); });
        va_end(a);
        sinks.push_back({"VFprintf", Decode(c.bytes), c.count});
    }
    {
        va_list a;
        va_copy(a, args);
        const Captured c = CaptureStdout([&] { return VFStringRoutines::VPrintf(format, a); });
        va_end(a);
        sinks.push_back({"VPrintf", Decode(c.bytes), c.count});
    }
    va_end(args);
    for (const Sink& s : sinks) {
        EXPECT_EQ(s.text, sinks[0].text) << s.name << " with format " << format;
        EXPECT_EQ(s.count, s.text.size()) << s.name << " with format " << format;
    }
    return sinks[0].text;
}

template <class S>
struct Row {
    const char* call;
    S want;
    S got;
};
// #__VA_ARGS__ turns the format and arguments into the text shown when a row fails, and the same
// arguments are passed on to Narrow.
#define NROW(want, ...)                         \
    Row<std::string> {                          \
#__VA_ARGS__, want, Narrow(__VA_ARGS__) \
    }
#define WROW(want, ...)                       \
    Row<std::wstring> {                       \
#__VA_ARGS__, want, Wide(__VA_ARGS__) \
    }

template <class S, size_t N>
void Check(const Row<S> (&rows)[N]) {
    for (const Row<S>& r : rows) EXPECT_EQ(r.got, r.want) << r.call;
}

// Wide text must pass through the wide streams: run everything in a UTF-8 locale.
class Printf : public ::testing::Test {
protected:
    // LC_ALL is switched so that both the wide streams and Decode convert as UTF-8; the old name
    // is copied first because a later setlocale call may overwrite it, and a failed ASSERT here
    // skips the test body.
    void SetUp() override {
        const char* old = std::setlocale(LC_ALL, nullptr);
        m_oldLocale = old != nullptr ? old : "C";
        ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr) << "the C.UTF-8 locale is missing";
    }
    // Restores the locale so later tests see the one in force before.
    void TearDown() override { std::setlocale(LC_ALL, m_oldLocale.c_str()); }

private:
    std::string m_oldLocale;
};

TEST_F(Printf, NarrowIntegersSignsAndFill) {
    // '+' marks positive unsigned values too but never zero; with '-' the '0' flag still applies,
    // so -42 in width 5 becomes "-4200" with zeros after the digits; zero fill goes between the
    // sign and the digits; 'l' reads a 64-bit argument.
    const Row<std::string> rows[] = {
        NROW("0", "%+d", 0),
        NROW("+5", "%+d", 5),
        NROW("+5", "%+u", 5u),
        NROW("0", "%+u", 0u),
        NROW("  -42", "%5d", -42),
        NROW("-0042", "%05d", -42),
        NROW("-4200", "%-05d", -42),
        NROW("-42  ", "%-5d", -42),
        NROW("+0042", "%+05i", 42),
        NROW("-2147483648|2147483647", "%d|%i", std::numeric_limits<int32_t>::min(), 2147483647),
        NROW("4294967295", "%u", 4294967295u),
        NROW("-9223372036854775808", "%ld", std::numeric_limits<int64_t>::min()),
        NROW("18446744073709551615", "%lu", std::numeric_limits<uint64_t>::max()),
        NROW("12", "%tld", int64_t(12)),  // "t" means nothing to numbers
        NROW("7", "%.3d", 7),             // integer precision is read and ignored
        NROW("a=1 b=-2 c=3", "a=%d b=%d c=%u", 1, -2, 3u),
    };
    Check(rows);
}

TEST_F(Printf, NarrowOctalHexAndPointers) {
    // Without 'l', %x prints only the low 32 bits, so 0x1234567890 shows as 34567890, while %lx
    // consumes the whole 64-bit argument and the %d after it reads 7. '#' prefixes a zero too
    // (0x0, 0X0, 00), %p adds 0x only with '#', and 255 in width 6 with "#0" is "000xff".
    const Row<std::string> rows[] = {
        NROW("34567890", "%x", uint64_t(0x1234567890)),
        NROW("34567890|7", "%lx|%d", uint64_t(0x1234567890), 7),
        NROW("123456789abc", "%p", reinterpret_cast<void*>(uintptr_t(0x123456789abc))),
        NROW("0x123456789abc", "%#p", reinterpret_cast<void*>(uintptr_t(0x123456789abc))),
        NROW("0|0x0", "%p|%#p", static_cast<void*>(nullptr), static_cast<void*>(nullptr)),
        NROW("0xff", "%#x", 255u),
        NROW("010", "%#o", 8u),
        NROW("10|10", "%o|%O", 8u, 8u),
        NROW("0X0", "%#X", 0u),
        NROW("0x0|00|0", "%#x|%#o|%+x", 0u, 0u, 0u),
        NROW("ABCDEF|abcdef", "%X|%x", 0xABCDEFu, 0xABCDEFu),
        NROW("000xff", "%#06x", 255u),  // the prefix is filled in front of
        NROW("  0xff", "%#6x", 255u),
        NROW("ff    ", "%-6x", 255u),
        NROW("ffffffff", "%x", 0xFFFFFFFFu),
    };
    Check(rows);
}

TEST_F(Printf, NarrowCharactersAndStrings) {
    const char* none = nullptr;
    const wchar_t* noneWide = nullptr;
    // %c writes the low byte of its int argument: 0x141 gives 'A' and 0x100 a zero byte, which
    // like 0 writes only the fill. A null %s prints (null), but a null %ts or %ls prints nothing.
    // %ls is written as UTF-8 and its width counts bytes: the euro sign's three bytes take 3 of
    // the 5 columns. Zero fill applies to strings as well.
    const Row<std::string> rows[] = {
        NROW("A|B", "%c|%tc", 'A', 'B'),
        NROW("   ", "%3c", 0),              // a zero byte writes only the fill
        NROW("A|", "%c|%c", 0x141, 0x100),  // only the low byte of the int counts
        NROW("x  |00x", "%-3c|%03c", 'x', 'x'),
        NROW("\xE2\x82\xAC", "%lc", wint_t(0x20AC)),
        NROW("[]", "[%lc]", wint_t(0xD800)),  // a surrogate does not convert
        NROW("(null)", "%s", none),
        NROW("[]", "[%ts]", none),
        NROW("[     ]", "[%5ts]", none),
        NROW("[]", "[%ts]", ""),
        NROW("abc", "%ts", "abc"),
        NROW("ab   ", "%-5s", "ab"),
        NROW("000ab", "%05s", "ab"),
        NROW("abc", "%.1s", "abc"),  // precision does not shorten strings
        NROW("h\xC3\xA9\xE2\x82\xAC", "%ls", L"h\u00E9\u20AC"),
        NROW("[]", "[%ls]", noneWide),
        NROW("[]", "[%ls]", L"a\xD800"),            // unconvertible: nothing
        NROW("  \xE2\x82\xAC", "%5ls", L"\u20AC"),  // the width counts bytes
        NROW("abc", "%tls", "abc"),                 // "t" wins over "l": a narrow argument
    };
    Check(rows);
}

TEST_F(Printf, NarrowFixedPoint) {
    // 0.125 rounds up to 0.13, and 9.96 carries into a new digit as 10.0. Negative zero prints
    // without its sign. inf and nan keep space fill even under '0'. A lone point leaves the
    // default precision of 6, a second point restarts it, and precision 60 yields only 40 digits.
    // Values beyond the int range, like 3e9 and 1e20, print in full.
    const Row<std::string> rows[] = {
        NROW("10.0", "%.1f", 9.96),
        NROW("-10.0", "%.1f", -9.96),
        NROW("0.500000", "%f", 0.5),
        NROW("3.14", "%.2f", 3.14159),
        NROW("0.13", "%.2f", 0.125),
        NROW("2", "%.0f", 2.7),
        NROW("-1.500000", "%f", -1.5),
        NROW("1.000", "%.3f", 0.9996),
        NROW("100.00", "%.2f", 99.999),
        NROW("0.000000", "%f", -0.0),
        NROW("+1.000000", "%+f", 1.0),
        NROW("-0003.50", "%08.2f", -3.5),
        NROW("  -3.50", "%7.2f", -3.5),
        NROW("-3.5000", "%-07.1f", -3.5),
        NROW("2.500000", "%.f", 2.5),  // a point without digits is no precision
        NROW("2.50", "%.9.2f", 2.5),   // a further point starts the precision again
        NROW("2147483647.0", "%.1f", 2147483647.0),
        NROW("3000000000.0", "%.1f", 3e9),
        NROW("100000000000000000000.0", "%.1f", 1e20),
        NROW("inf|-inf|nan", "%f|%f|%f", HUGE_VAL, -HUGE_VAL, std::nan("")),
        NROW("  inf| -inf", "%05f|%05f", HUGE_VAL, -HUGE_VAL),
        NROW("0.5000000000000000000000000000000000000000", "%.60f", 0.5),  // precision bounded
        NROW("1.5 x 7", "%.1f x %d", 1.5, 7),
    };
    Check(rows);
}

TEST_F(Printf, NarrowUnknownLettersAndTruncatedSpecifications) {
    // An unknown letter or an unsupported length such as "ll" or "h" is echoed rather than
    // converted, and it consumes no argument, so the %d after it still gets 7. "%55y" comes out as
    // "%5y". A trailing "%" is dropped, while a cut "%5" or "%-" is kept as written.
    const Row<std::string> rows[] = {
        NROW("%%y", "%y"),
        NROW("%%y 7", "%y %d", 7),  // the next conversion still takes the first
                                    // argument
        NROW("%5y", "%5y"),
        NROW("%5y", "%55y"),
        NROW("%lld 7", "%lld %d", 7),
        NROW("%%hd", "%hd", 1),
        NROW("%+-d", "%+-d", 1),  // flags out of order
        NROW("%ltd", "%ltd", 1),
        NROW("100%", "100%%"),
        NROW("", ""),
        NROW("abc", "abc%"),
        NROW("abc%5", "abc%5"),
        NROW("abc%-", "abc%-"),
        NROW("%l", "%l"),
    };
    Check(rows);
}

TEST_F(Printf, WideEngines) {
    const char* none = nullptr;
    const wchar_t* noneWide = nullptr;
    // The wide engines differ from the narrow ones: a narrow %s argument is converted through the
    // locale, and a null or unconvertible one prints nothing, while a null %ls prints (null). An
    // unknown or cut specification loses its width and flags, "%5y" as "%y" and "abc%-+#0" as
    // "abc%", and "%lld" comes out as "%ld".
    const Row<std::wstring> rows[] = {
        WROW(L"abc|h\u00E9", L"%s|%ts", "abc", "h\xC3\xA9"),
        WROW(L"[]", L"[%s]", none),  // never "(null)" for a narrow argument
        WROW(L"[   ]", L"[%3s]", none),
        WROW(L"[]", L"[%s]", "\xFF"),  // not convertible in the locale
        WROW(L"(null)", L"%ls", noneWide),
        WROW(L"\u20AC\u00E9", L"%ls", L"\u20AC\u00E9"),
        WROW(L"abc", L"%tls", "abc"),
        WROW(L"A|B|C", L"%c|%tc|%tlc", 'A', 'B', 'C'),
        WROW(L"[]", L"[%c]", 0xE9),            // a lone byte above 0x7F is no UTF-8 character
        WROW(L"A|", L"%c|%tc", 0x141, 0x100),  // only the low byte of the int counts
        WROW(L"\u20AC", L"%lc", wint_t(0x20AC)),
        WROW(L"  x", L"%3lc", wint_t(L'x')),
        WROW(L"-0042|+5|ff|0X0|10.0", L"%05d|%+u|%x|%#X|%.1f", -42, 5u, 255u, 0u, 9.96),
        WROW(L"%y", L"%y"),
        WROW(L"%y 7", L"%5y %d", 7),
        WROW(L"%ld", L"%lld", 1),
        WROW(L"abc%", L"abc%5"),
        WROW(L"abc%", L"abc%-+#0"),
        WROW(L"abc", L"abc%"),
        WROW(L"50%", L"50%%"),
    };
    Check(rows);
}

TEST_F(Printf, VariadicEntryPoints) {
    // The variadic entry points forward to the same engines. Snprintf with size 4 keeps three
    // digits of 123456 plus the terminator and returns 3, the count it stored rather than the full
    // length.
    char narrow[64];
    EXPECT_EQ(VFStringRoutines::Sprintf(narrow, "%d-%ts", 12, "ab"), 5u);
    EXPECT_STREQ(narrow, "12-ab");
    wchar_t wide[64];
    EXPECT_EQ(VFStringRoutines::Sprintf(wide, L"%d-%ls", 12, L"ab"), 5u);
    EXPECT_STREQ(wide, L"12-ab");
    EXPECT_EQ(VFStringRoutines::Snprintf(narrow, 4, "%d", 123456), 3u);
    EXPECT_STREQ(narrow, "123");
    const Captured c = CaptureStream([](FILE* f) { return VFStringRoutines::Fprintf(f, "<%5ts>", "x"); });
    EXPECT_EQ(c.bytes, "<    x>");
    EXPECT_EQ(c.count, 7u);
}

// --- the bounded engines

uint32_t Bounded(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const uint32_t n = VFStringRoutines::VSnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

uint32_t Bounded(wchar_t* buffer, size_t size, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const uint32_t n = VFStringRoutines::VSnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

TEST(PrintfBounded, CutsTerminatesAndCountsWhatItStored) {
    std::vector<char> big(1024, 'Z');
    const std::string longText(2000, 'q');
    // A 1024-unit buffer keeps 1023 characters and the terminator; the return is 1023, what was
    // stored, not the 2001 the format would produce.
    EXPECT_EQ(Bounded(big.data(), big.size(), "%ts!", longText.c_str()), 1023u);
    EXPECT_EQ(std::string(big.data()), longText.substr(0, 1023));

    struct Case {
        size_t size;
        const char* format;
        int arg;
        const char* want;
    } cases[] = {
        {1, "abc", 0, ""},         {5, "ab%dcd", 12345, "ab12"},  // cut inside a conversion
        {4, "%10d", 1, "   "},                                    // cut inside the fill
        {4, "%-10d", 1, "1  "},    {3, "", 0, ""},
        {6, "ab%dcd", 1, "ab1cd"},  // exactly fits
        {8, "%y%d", 5, "%%y5"},
    };
    // Each buffer starts full of 'Z', so buf[c.size], the first unit past the bound, must still
    // hold it; with size 5, "ab%dcd" and 12345 keep "ab12" and stop inside the number.
    for (const Case& c : cases) {
        char buf[16];
        std::memset(buf, 'Z', sizeof(buf));
        const uint32_t n = Bounded(buf, c.size, c.format, c.arg);
        EXPECT_STREQ(buf, c.want) << c.format << " in " << c.size;
        EXPECT_EQ(n, std::strlen(c.want)) << c.format << " in " << c.size;
        EXPECT_EQ(buf[c.size], 'Z') << "wrote beyond the bound: " << c.format;
    }

    // A size of 0 writes nothing at all and returns 0, and so does a null buffer whatever its
    // size.
    char untouched[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(Bounded(untouched, 0, "abc"), 0u);
    EXPECT_EQ(untouched[0], 'Z') << "size 0 writes not even a terminator";
    EXPECT_EQ(Bounded(static_cast<char*>(nullptr), 8, "abc"), 0u);
}

TEST(PrintfBounded, HugeWidthStopsAtTheBound) {
    // A width beyond every integer type saturates; the bounded engine must still end quickly.
    char buf[16];
    // The width saturates instead of overflowing, and the bounded engine stops at 15 spaces plus
    // the terminator. 4294967297 is 2^32 + 1; cut to 32 bits it would become width 1 and print
    // just "1".
    EXPECT_EQ(Bounded(buf, sizeof(buf), "%999999999999999999999999d", 1), 15u);
    EXPECT_EQ(std::string(buf), std::string(15, ' '));
    EXPECT_EQ(Bounded(buf, sizeof(buf), "%4294967297d", 1), 15u) << "the width must not wrap at 32 bits";
    wchar_t wbuf[16];
    // Left-justified, the wide engine writes "ab" and fills only up to the 15 units that fit.
    EXPECT_EQ(Bounded(wbuf, 16, L"%-99999999999ts", "ab"), 15u);
    EXPECT_EQ(std::wstring(wbuf), L"ab" + std::wstring(13, L' '));
}

TEST(PrintfBounded, WideCutsAndTerminates) {
    wchar_t buf[8];
    std::wmemset(buf, L'Z', 8);
    // Size 5 keeps four characters and the terminator, and buf[5] stays untouched.
    EXPECT_EQ(Bounded(buf, 5, L"ab%dcd", 12345), 4u);
    EXPECT_STREQ(buf, L"ab12");
    EXPECT_EQ(buf[5], L'Z');
    // Size 1 has room only for the terminator, so the result is empty and the count 0.
    EXPECT_EQ(Bounded(buf, 1, L"abc"), 0u);
    EXPECT_EQ(buf[0], L'\0');
}

// Formats that end inside a conversion, each in a heap block of exactly its own size, so
// that the address sanitizer sees any read past the terminator.
TEST(PrintfFormatEnd, NeverReadsPastTheTerminator) {
    // Every form ends in the middle of a flag, width, precision or length, or right after a "%%"
    // pair.
    const char* narrow[] = {"%",  "%5", "%-",  "%+", "%#",   "%0", "%-+#05.3",
                            "%t", "%l", "%tl", "%.", "a%5.", "%%%"};
    for (const char* f : narrow) {
        // The heap copy holds exactly the characters and terminator, so any read past it falls
        // outside the block.
        const size_t n = std::strlen(f) + 1;
        std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), f, n);
        char out[64];
        // Spare arguments are passed in case a cut specification reads one; the count must still
        // match what was stored.
        const uint32_t count = Bounded(out, sizeof(out), exact.get(), 1, 2, 3);
        EXPECT_EQ(count, std::strlen(out)) << f;
    }
    const wchar_t* wide[] = {L"%", L"%5", L"%-", L"%-+#05.3", L"%tl", L"a%5.", L"%%%"};
    for (const wchar_t* f : wide) {
        const size_t n = std::wcslen(f) + 1;
        std::unique_ptr<wchar_t[]> exact(new wchar_t[n]);
        std::wmemcpy(exact.get(), f, n);
        wchar_t out[64];
        const uint32_t count = Bounded(out, 64, exact.get(), 1, 2, 3);
        EXPECT_EQ(count, std::wcslen(out));
    }
}

// --- the stream engines

uint32_t WideFprintf(FILE* stream, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const uint32_t n = VFStringRoutines::VFprintf(stream, format, args);
    va_end(args);
    return n;
}

// A stream that accepts a fixed number of bytes and then fails every write.
struct Budget {
    // left is the number of bytes the stream still accepts; taken records every byte it accepted.
    size_t left;
    std::string taken;
};

FILE* BudgetStream(Budget* budget) {
    cookie_io_functions_t io{};
    // fopencookie routes each write through this lambda: it takes up to left bytes, returns a
    // short count for the part that fits, and -1 once nothing is left.
    io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
        Budget* b = static_cast<Budget*>(cookie);
        if (b->left == 0) return -1;
        const size_t n = size < b->left ? size : b->left;
        b->taken.append(data, n);
        b->left -= n;
        return static_cast<ssize_t>(n);
    };
    FILE* f = fopencookie(budget, "w", io);
    if (f != nullptr) setvbuf(f, nullptr, _IONBF, 0);  // every character reaches the cookie
    return f;
}

TEST(PrintfStream, NullStreamWritesNothingAndFlushesNoOtherStream) {
    const std::string path = TempPath();
    FILE* other = std::fopen(path.c_str(), "w");
    ASSERT_NE(other, nullptr);
    // fputs leaves the text in other's buffer; flushing all streams, as fflush(nullptr) does,
    // would put it in the file.
    std::fputs("pending", other);  // still in the stream's buffer
    EXPECT_EQ(VFStringRoutines::Fprintf(nullptr, "%d", 5), 0u);
    EXPECT_EQ(WideFprintf(nullptr, L"abc"), 0u);
    EXPECT_EQ(ReadAll(path), "") << "a null stream must not flush every stream";
    std::fclose(other);
    // fclose flushes, showing the text was still pending and not lost.
    EXPECT_EQ(ReadAll(path), "pending");
    unlink(path.c_str());
}

TEST(PrintfStream, FlushesItsStreamOnEveryPath) {
    const std::string path = TempPath();
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("pending", f);
    // Fprintf flushes its stream even when nothing is formatted, so the earlier pending text
    // reaches the file.
    EXPECT_EQ(VFStringRoutines::Fprintf(f, ""), 0u);
    EXPECT_EQ(ReadAll(path), "pending") << "the empty format flushes too";
    EXPECT_EQ(VFStringRoutines::Fprintf(f, "+%d", 1), 2u);
    EXPECT_EQ(ReadAll(path), "pending+1");
    std::fclose(f);
    unlink(path.c_str());
}

TEST(PrintfStream, FailedWriteEndsTheOutput) {
    Budget budget{3, std::string()};
    FILE* f = BudgetStream(&budget);
    ASSERT_NE(f, nullptr);
    // The stream takes three bytes, "ab1", then fails; the engine stops there and returns 3, the
    // bytes accepted, not the seven of the full text.
    EXPECT_EQ(VFStringRoutines::Fprintf(f, "ab%dcd", 123), 3u);
    EXPECT_EQ(budget.taken, "ab1");
    std::fclose(f);

    Budget none{0, std::string()};
    FILE* g = BudgetStream(&none);
    ASSERT_NE(g, nullptr);
    // A stream that rejects its first byte makes the count 0.
    EXPECT_EQ(VFStringRoutines::Fprintf(g, "%s", "text"), 0u);
    std::fclose(g);
}

}  // namespace
