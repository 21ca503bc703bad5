// The narrow printf engine against the C library's snprintf, on the formats where both are
// defined to give the same text. Every conversion is checked alone (so that any argument type
// can be passed), truncated at a random bound, and the integer conversions also together in one
// format with several arguments.
//
// Left out on purpose, because the engine differs from C there by design:
//   "+" with "u" (the engine writes it) and with a zero "d"/"i" (the engine writes no sign);
//   "0" together with "-" (the engine fills with zeros on the right);
//   "0" with "c" and "s" (the engine fills with zeros);
//   "#" with a zero value, with "0", or with anything but "o", "x" and "X" (prefix rules);
//   a precision with integers and strings (ignored), "f" with precision 0 or a point without
//   digits (truncation, no precision), "f" values the engine's digit loop cannot hold exactly
//   (only sixteenths with an integer part below 2^31 are used), negative zero, "#" with "f";
//   "p" and "O"; unknown letters, flags out of order, "h", "ll", "z", "*", " ";
//   a zero "c", a zero, surrogate or out-of-range "lc", unconvertible "ls" (C fails the call);
//   "%" at the end or inside an unfinished conversion.
// "%ts" is compared with "%s" of the same text, a null pointer standing for "".
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "vf/VFStringRoutines.h"

using VelmoraFramework::VFStringRoutines;

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool more() const { return m_pos < m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }
    uint64_t u64() { return (uint64_t(u32()) << 32) | u32(); }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

void Check(bool ok, const char* what, const std::string& format, const std::string& engine,
           const std::string& libc) {
    if (ok) return;
    std::fprintf(stderr, "%s\nformat: [%s]\nengine: [%s]\nlibc:   [%s]\n", what, format.c_str(),
                 engine.c_str(), libc.c_str());
    std::abort();
}

template <class... A>
std::string Engine(size_t size, const char* format, A... args) {
    std::vector<char> buffer(size + 1, 'Z');
    const uint32_t n = VFStringRoutines::Snprintf(buffer.data(), size, format, args...);
    if (buffer[size] != 'Z') std::abort();  // wrote beyond the bound
    if (std::strlen(buffer.data()) != n || n >= size) std::abort();
    return std::string(buffer.data(), n);
}

template <class... A>
std::string Libc(const char* format, A... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n < 0) std::abort();  // the generator produced something C cannot print
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::snprintf(buffer.data(), buffer.size(), format, args...);
    return std::string(buffer.data(), static_cast<size_t>(n));
}

template <class A>
void Compare(Input& in, const std::string& engineFormat, const std::string& libcFormat, A arg) {
    const std::string want = Libc(libcFormat.c_str(), arg);
    const std::string got = Engine(want.size() + 1, engineFormat.c_str(), arg);
    Check(got == want, "differs", engineFormat, got, want);
    const size_t bound = 1 + in.byte() % (want.size() + 1);
    const std::string cut = Engine(bound, engineFormat.c_str(), arg);
    Check(cut == want.substr(0, bound - 1), "differs when cut", engineFormat, cut, want);
}

std::string Text(Input& in, size_t maxLength) {
    std::string s;
    const size_t n = in.byte() % (maxLength + 1);
    for (size_t i = 0; i < n; ++i) {
        char c = static_cast<char>(in.byte());
        if (c == '\0' || c == '%') c = 'a';
        s.push_back(c);
    }
    return s;
}

wchar_t ValidCodePoint(Input& in) {
    uint32_t c = in.u32() % 0x10FFFF + 1;
    if (c >= 0xD800 && c <= 0xDFFF) c -= 0x800;
    return static_cast<wchar_t>(c);
}

struct Flags {
    bool minus, plus, alt, zero;
    size_t width;
    bool hasWidth;
};

Flags ReadFlags(Input& in) {
    const uint8_t b = in.byte();
    Flags f{(b & 1) != 0, (b & 2) != 0, (b & 4) != 0, (b & 8) != 0, 0, (b & 16) != 0};
    if (f.hasWidth) f.width = in.byte() % 200;
    if (f.minus) f.zero = false;
    return f;
}

std::string Directive(const Flags& f, int zeros = 1) {
    std::string s = "%";
    if (f.minus) s += '-';
    if (f.plus) s += '+';
    if (f.alt) s += '#';
    if (f.zero) s += std::string(static_cast<size_t>(zeros), '0');
    if (f.hasWidth && f.width != 0) s += std::to_string(f.width);
    return s;
}

// One integer conversion of a 32-bit argument, for the multi-argument format.
struct IntConversion {
    std::string format;
    uint32_t value;
};

IntConversion MakeInt(Input& in) {
    static const char kLetters[] = "diuxXo";
    const char letter = kLetters[in.byte() % 6];
    Flags f = ReadFlags(in);
    const uint32_t value = in.u32();
    const bool isSigned = letter == 'd' || letter == 'i';
    const bool hex = letter == 'x' || letter == 'X' || letter == 'o';
    if (!isSigned || value == 0) f.plus = false;
    if (!hex || value == 0 || f.zero) f.alt = false;
    return IntConversion{Directive(f, 1 + in.byte() % 3) + letter, value};
}

void OneConversion(Input& in) {
    Flags f = ReadFlags(in);
    const int zeros = 1 + in.byte() % 3;
    switch (in.byte() % 12) {
        case 0: {  // 32-bit integers
            const IntConversion c = MakeInt(in);
            Compare(in, c.format, c.format, c.value);
            break;
        }
        case 1: {  // 64-bit signed
            const int64_t v = static_cast<int64_t>(in.u64());
            if (v == 0) f.plus = false;
            f.alt = false;
            const std::string s = Directive(f, zeros) + (in.byte() % 2 ? "ld" : "li");
            Compare(in, s, s, static_cast<long>(v));
            break;
        }
        case 2: {  // 64-bit unsigned
            f.plus = f.alt = false;
            const std::string s = Directive(f, zeros) + "lu";
            Compare(in, s, s, static_cast<unsigned long>(in.u64()));
            break;
        }
        case 3: {  // "l" with o, x, X: the engine prints 32 bits, so pass values that fit
            static const char kLetters[] = "xXo";
            const uint32_t v = in.u32();
            f.plus = false;
            if (v == 0 || f.zero) f.alt = false;
            const std::string s = Directive(f, zeros) + "l" + kLetters[in.byte() % 3];
            Compare(in, s, s, static_cast<unsigned long>(v));
            break;
        }
        case 4: {  // a byte
            f.plus = f.alt = f.zero = false;
            int c = in.byte();
            if (c == 0) c = 'x';
            const std::string s = Directive(f) + "c";
            Compare(in, s, s, c);
            break;
        }
        case 5: {  // a wide character as UTF-8
            f.plus = f.alt = f.zero = false;
            const std::string s = Directive(f) + "lc";
            Compare(in, s, s, static_cast<wint_t>(ValidCodePoint(in)));
            break;
        }
        case 6: {  // a narrow string, possibly null
            f.plus = f.alt = f.zero = false;
            const std::string text = Text(in, 40);
            const char* arg = in.byte() % 8 == 0 ? nullptr : text.c_str();
            const std::string s = Directive(f) + "s";
            Compare(in, s, s, arg);
            break;
        }
        case 7: {  // "ts": as "s", with a null pointer printing nothing
            f.plus = f.alt = f.zero = false;
            const std::string text = Text(in, 40);
            const bool null = in.byte() % 4 == 0;
            const std::string libc = Directive(f) + "s";
            const std::string want = Libc(libc.c_str(), null ? "" : text.c_str());
            const std::string engineFormat = Directive(f) + "ts";
            const std::string got =
                Engine(want.size() + 1, engineFormat.c_str(), null ? nullptr : text.c_str());
            Check(got == want, "differs", engineFormat, got, want);
            break;
        }
        case 8: {  // a wide string as UTF-8
            f.plus = f.alt = f.zero = false;
            std::wstring text;
            const size_t n = in.byte() % 12;
            for (size_t i = 0; i < n; ++i) text.push_back(ValidCodePoint(in));
            const std::string s = Directive(f) + "ls";
            Compare(in, s, s, text.c_str());
            break;
        }
        case 9:
        case 10: {  // fixed point on values the digit loop holds exactly
            f.alt = false;
            const int64_t whole = static_cast<int64_t>(in.u32() % 2147483647u);
            const int sixteenths = in.byte() % 16;
            double v = static_cast<double>(whole) + sixteenths / 16.0;
            if (in.byte() % 2) v = -v;
            if (v == 0) v = 0.0;  // never a negative zero
            std::string s = Directive(f, zeros);
            const uint8_t p = in.byte();
            if (p % 3 != 0) s += "." + std::to_string(4 + p % 37);
            s += "f";
            Compare(in, s, s, v);
            break;
        }
        default: {  // text and "%%"
            const std::string s = Text(in, 12) + (in.byte() % 2 ? "%%" : "");
            const std::string want = Libc(s.c_str(), 0);
            const std::string got = Engine(want.size() + 1, s.c_str(), 0);
            Check(got == want, "differs", s, got, want);
            break;
        }
    }
}

// Several 32-bit integer conversions with text between them, in one call.
void IntegerFormat(Input& in) {
    std::string format;
    uint32_t values[4] = {0, 0, 0, 0};
    const size_t count = in.byte() % 5;
    for (size_t i = 0; i < count; ++i) {
        format += Text(in, 6);
        const IntConversion c = MakeInt(in);
        format += c.format;
        values[i] = c.value;
    }
    format += Text(in, 6);
    const std::string want = Libc(format.c_str(), values[0], values[1], values[2], values[3]);
    const size_t bound = 1 + in.byte() % (want.size() + 1);
    const std::string whole =
        Engine(want.size() + 1, format.c_str(), values[0], values[1], values[2], values[3]);
    Check(whole == want, "differs", format, whole, want);
    const std::string cut = Engine(bound, format.c_str(), values[0], values[1], values[2], values[3]);
    Check(cut == want.substr(0, bound - 1), "differs when cut", format, cut, want);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // "%ls" and "%lc" in C follow the locale; the engine always writes UTF-8.
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    for (int round = 0; round < 16 && in.more(); ++round) {
        if (in.byte() % 4 == 0) {
            IntegerFormat(in);
        } else {
            OneConversion(in);
        }
    }
    return 0;
}
