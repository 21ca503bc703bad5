#pragma once
// The framework's printf engine: one algorithm over the character type C and an output sink.
//
// A sink has `bool put(C)`: false ends the output (a failed stream write, or no room left in a
// bounded buffer; nothing written after that point could be kept anyway), `bool write(const C*,
// size_t)`, the same for a run of characters, and `size_t count`, the characters it took.
//
// The conversion grammar after "%": flags "-", "+", "#", then any number of "0", each only in
// this order; a run of digits and points (width, then precision after a point); the modifiers
// "t" (narrow text argument) then "l" (long argument); the conversion letter. The format is
// never read beyond its terminator.

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "vf/TVFString.h"
#include "vf/VFStringConversion.h"

namespace VelmoraFramework {
namespace Inner {

struct FormatSpec {
    bool left = false;    // "-": fill after the text
    bool plus = false;    // "+": sign before positive numbers
    bool alt = false;     // "#": prefix for o, x, X, p
    bool zero = false;    // "0": fill with zeros
    bool narrow = false;  // "t"
    bool wide = false;    // "l"
    bool hasPrecision = false;
    size_t width = 0;
    size_t precision = 0;
};

// Fraction digits are bounded by the working area; beyond about 17 significant digits a double
// has nothing more to say anyway.
constexpr size_t kMaxFractionDigits = 40;
// Sign, up to 309 integer digits of the largest double, a carry digit, point, fraction.
constexpr size_t kFixedArea = 1 + 310 + 1 + 1 + kMaxFractionDigits + 1;

inline size_t SaturatingDecimalStep(size_t value, unsigned digit) {
    if (value > (SIZE_MAX - digit) / 10) return SIZE_MAX;
    return value * 10 + digit;
}

// Decimal digits of v written backwards ending at end; returns the first digit.
inline char* DecimalDigits(uint64_t v, char* end) {
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

inline char* BaseDigits(uint64_t v, unsigned shift, const char* digits, char* end) {
    const uint64_t mask = (uint64_t(1) << shift) - 1;
    do {
        *--end = digits[v & mask];
        v >>= shift;
    } while (v != 0);
    return end;
}

// The integer digits of a finite magnitude of 2^64 or more, exactly: mantissa times a power of
// two, in base 10^9 limbs. Returns the number of digits written at out.
inline size_t HugeIntegerDigits(double magnitude, char* out) {
    int exponent = 0;
    const double fraction = std::frexp(magnitude, &exponent);
    uint64_t mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    int shift = exponent - 53;
    uint32_t limbs[40];  // 10^(9*40) exceeds the largest double
    size_t count = 0;
    while (mantissa != 0) {
        limbs[count++] = static_cast<uint32_t>(mantissa % 1000000000u);
        mantissa /= 1000000000u;
    }
    while (shift > 0) {
        const int step = shift > 29 ? 29 : shift;
        shift -= step;
        uint64_t carry = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t v = (static_cast<uint64_t>(limbs[i]) << step) + carry;
            limbs[i] = static_cast<uint32_t>(v % 1000000000u);
            carry = v / 1000000000u;
        }
        while (carry != 0) {
            limbs[count++] = static_cast<uint32_t>(carry % 1000000000u);
            carry /= 1000000000u;
        }
    }
    char top[10];
    char* first = DecimalDigits(limbs[count - 1], top + sizeof(top));
    size_t n = static_cast<size_t>(top + sizeof(top) - first);
    std::memcpy(out, first, n);
    for (size_t i = count - 1; i-- > 0;) {
        uint32_t v = limbs[i];
        for (int d = 8; d >= 0; --d) {
            out[n + static_cast<size_t>(d)] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        n += 9;
    }
    return n;
}

struct FixedText {
    const char* text;
    size_t length;
};

// Fixed-point body (digits and point, no sign) of a finite non-negative value, built in area
// (kFixedArea bytes). The integer part is truncated; all fraction digits but the last are
// truncated too, the last is rounded from the two that follow, and a carry out of it runs
// through the digits and may add a leading "1".
inline FixedText FixedDigits(double magnitude, size_t precision, char* area) {
    char* const digits = area + 1;  // area[0] is room for a carried "1"
    size_t n = 0;
    double whole = 0;
    if (magnitude < 2147483648.0) {
        const int32_t ip = static_cast<int32_t>(magnitude);
        whole = ip;
        char tmp[12];
        const char* first = DecimalDigits(static_cast<uint64_t>(ip), tmp + sizeof(tmp));
        n = static_cast<size_t>(tmp + sizeof(tmp) - first);
        std::memcpy(digits, first, n);
    } else if (magnitude < 18446744073709551616.0) {
        const uint64_t ip = static_cast<uint64_t>(magnitude);
        whole = static_cast<double>(ip);
        char tmp[21];
        const char* first = DecimalDigits(ip, tmp + sizeof(tmp));
        n = static_cast<size_t>(tmp + sizeof(tmp) - first);
        std::memcpy(digits, first, n);
    } else {
        whole = magnitude;  // no fraction at this size
        n = HugeIntegerDigits(magnitude, digits);
    }
    if (precision == 0) return FixedText{digits, n};

    const size_t integerDigits = n;
    double fraction = magnitude - whole;
    for (size_t i = 0; i + 1 < precision; ++i) {
        fraction *= 10;
        int d = static_cast<int>(fraction);
        if (d > 9) d = 9;  // only through rounding of a fraction just below 1
        fraction -= d;
        digits[n++] = static_cast<char>('0' + d);
    }
    const int last = (static_cast<int>(fraction * 100) + 5) / 10;
    bool carry = last >= 10;
    digits[n++] = static_cast<char>('0' + (carry ? 0 : last));
    for (size_t i = n - 1; carry && i-- > 0;) {
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            ++digits[i];
            carry = false;
        }
    }
    std::memmove(digits + integerDigits + 1, digits + integerDigits, n - integerDigits);
    digits[integerDigits] = '.';
    ++n;
    if (carry) {
        area[0] = '1';
        return FixedText{area, n + 1};
    }
    return FixedText{digits, n};
}

template <class C, class Sink>
class FormatEngine {
public:
    explicit FormatEngine(Sink& sink) : m_sink(sink) {}

    void run(const C* format, va_list args) {
        if (format == nullptr) return;
        va_list ap;
        va_copy(ap, args);
        runLoop(format, ap);
        va_end(ap);
    }

private:
    static constexpr bool kNarrow = std::is_same<C, char>::value;

    bool put(C c) {
        if (m_stopped) return false;
        if (!m_sink.put(c)) m_stopped = true;
        return !m_stopped;
    }

    bool putText(const C* text, size_t length) {
        if (m_stopped) return false;
        if (!m_sink.write(text, length)) m_stopped = true;
        return !m_stopped;
    }

    template <class S>
    bool putText(const S* text, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            if (!put(static_cast<C>(text[i]))) return false;
        }
        return true;
    }

    bool putFill(size_t n, C fill) {
        for (size_t i = 0; i < n; ++i) {
            if (!put(fill)) return false;
        }
        return true;
    }

    // Writes [sign][prefix]body filled to the width. With signFirst (d, i, u, f) zero fill
    // goes between the sign and the digits; a prefix is always filled in front of.
    template <class S>
    void field(const FormatSpec& conv, char sign, const char* prefix, const S* body, size_t bodyLength,
               bool signFirst) {
        const size_t prefixLength = std::strlen(prefix);
        const size_t length = (sign != 0 ? 1 : 0) + prefixLength + bodyLength;
        const size_t fill = conv.width > length ? conv.width - length : 0;
        const C fillChar = conv.zero ? C('0') : C(' ');
        if (conv.left) {
            if (sign != 0 && !put(C(sign))) return;
            if (!putText(prefix, prefixLength) || !putText(body, bodyLength)) return;
            putFill(fill, fillChar);
            return;
        }
        if (conv.zero && signFirst) {
            if (sign != 0 && !put(C(sign))) return;
            if (!putFill(fill, fillChar)) return;
        } else {
            if (!putFill(fill, fillChar)) return;
            if (sign != 0 && !put(C(sign))) return;
        }
        if (!putText(prefix, prefixLength)) return;
        putText(body, bodyLength);
    }

    void signedDecimal(const FormatSpec& conv, int64_t value) {
        char buffer[24];
        char* end = buffer + sizeof(buffer);
        const uint64_t magnitude =
            value < 0 ? uint64_t(0) - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        const char* first = DecimalDigits(magnitude, end);
        const char sign = value < 0 ? '-' : (conv.plus && value > 0 ? '+' : 0);
        field(conv, sign, "", first, static_cast<size_t>(end - first), true);
    }

    void unsignedDecimal(const FormatSpec& conv, uint64_t value) {
        char buffer[24];
        char* end = buffer + sizeof(buffer);
        const char* first = DecimalDigits(value, end);
        field(conv, conv.plus && value != 0 ? '+' : 0, "", first, static_cast<size_t>(end - first), true);
    }

    void based(const FormatSpec& conv, uint64_t value, unsigned shift, const char* digits,
               const char* prefix) {
        char buffer[24];
        char* end = buffer + sizeof(buffer);
        const char* first = BaseDigits(value, shift, digits, end);
        field(conv, 0, conv.alt ? prefix : "", first, static_cast<size_t>(end - first), false);
    }

    void fixed(const FormatSpec& conv, double value) {
        const size_t precision = !conv.hasPrecision                    ? 6
                                 : conv.precision > kMaxFractionDigits ? kMaxFractionDigits
                                                                       : conv.precision;
        const char sign = value < 0 ? '-' : (conv.plus ? '+' : 0);  // -0.0 is not below zero
        if (!std::isfinite(value)) {
            FormatSpec blanks = conv;  // "00inf" would read as a number
            blanks.zero = false;
            if (std::isnan(value)) {
                field(blanks, 0, "", "nan", 3, false);
            } else {
                field(blanks, sign, "", "inf", 3, false);
            }
            return;
        }
        char area[kFixedArea];
        const FixedText text = FixedDigits(std::fabs(value), precision, area);
        field(conv, sign, "", text.text, text.length, true);
    }

    void character(const FormatSpec& conv, int byte, wint_t wide) {
        if (kNarrow) {
            if (conv.wide && !conv.narrow) {
                VFString text;
                const wchar_t w = static_cast<wchar_t>(wide);
                if (w == L'\0' || !VFStringConversion::Wide2Utf8String(text, &w, 1)) text.clear();
                field(conv, 0, "", text.c_str(), text.length(), false);
            } else {
                const char c = static_cast<char>(byte);
                field(conv, 0, "", &c, c == '\0' ? 0 : 1, false);
            }
        } else {
            if (conv.wide && !conv.narrow) {
                const wchar_t w = static_cast<wchar_t>(wide);
                field(conv, 0, "", &w, w == L'\0' ? 0 : 1, false);
            } else {
                VFWString text;
                const char c = static_cast<char>(byte);
                if (c == '\0' || !VFStringConversion::Ansi2WString(text, &c, 1)) text.clear();
                field(conv, 0, "", text.c_str(), text.length(), false);
            }
        }
    }

    void narrowString(const FormatSpec& conv, const char* text) {
        if (kNarrow) {
            if (text == nullptr) {
                if (conv.narrow) {
                    field(conv, 0, "", "", 0, false);
                } else {
                    field(conv, 0, "", "(null)", 6, false);
                }
                return;
            }
            field(conv, 0, "", text, std::strlen(text), false);
        } else {
            VFWString converted;
            if (text == nullptr || text[0] == '\0' || !VFStringConversion::Ansi2WString(converted, text)) {
                converted.clear();
            }
            field(conv, 0, "", converted.c_str(), converted.length(), false);
        }
    }

    void wideString(const FormatSpec& conv, const wchar_t* text) {
        if (kNarrow) {
            VFString converted;
            if (text == nullptr || !VFStringConversion::Wide2Utf8String(converted, text)) converted.clear();
            field(conv, 0, "", converted.c_str(), converted.length(), false);
        } else if (text == nullptr) {
            field(conv, 0, "", "(null)", 6, false);
        } else {
            field(conv, 0, "", text, std::wcslen(text), false);
        }
    }

    // p points just after the "%"; returns where the main loop goes on, or null to stop.
    const C* conversion(const C* p, va_list& ap) {
        FormatSpec conv;
        if (*p == C('-')) conv.left = true, ++p;
        if (*p == C('+')) conv.plus = true, ++p;
        if (*p == C('#')) conv.alt = true, ++p;
        while (*p == C('0')) conv.zero = true, ++p;
        bool inPrecision = false;
        for (;; ++p) {
            if (*p == C('.')) {
                inPrecision = true;
                conv.precision = 0;
                conv.hasPrecision = false;
            } else if (*p >= C('0') && *p <= C('9')) {
                const unsigned digit = static_cast<unsigned>(*p - C('0'));
                if (inPrecision) {
                    conv.precision = SaturatingDecimalStep(conv.precision, digit);
                    conv.hasPrecision = true;
                } else {
                    conv.width = SaturatingDecimalStep(conv.width, digit);
                }
            } else {
                break;
            }
        }
        if (*p == C('t')) conv.narrow = true, ++p;
        if (*p == C('l')) conv.wide = true, ++p;

        const C letter = *p;
        switch (letter) {
            case C('d'):
            case C('i'):
                signedDecimal(conv, conv.wide ? static_cast<int64_t>(va_arg(ap, long)) : va_arg(ap, int));
                break;
            case C('u'):
                unsignedDecimal(conv, conv.wide ? static_cast<uint64_t>(va_arg(ap, unsigned long))
                                                : va_arg(ap, unsigned));
                break;
            case C('o'):
            case C('O'):
                based(conv, readLow32(conv, ap), 3, "01234567", "0");
                break;
            case C('x'):
                based(conv, readLow32(conv, ap), 4, "0123456789abcdef", "0x");
                break;
            case C('X'):
                based(conv, readLow32(conv, ap), 4, "0123456789ABCDEF", "0X");
                break;
            case C('p'):
                based(conv, reinterpret_cast<uintptr_t>(va_arg(ap, void*)), 4, "0123456789abcdef", "0x");
                break;
            case C('f'):
                fixed(conv, va_arg(ap, double));
                break;
            case C('c'):
                if ((conv.wide && !conv.narrow)) {
                    character(conv, 0, va_arg(ap, wint_t));
                } else {
                    character(conv, va_arg(ap, int), 0);
                }
                break;
            case C('s'):
                if (conv.narrow || !conv.wide) {
                    narrowString(conv, va_arg(ap, const char*));
                } else {
                    wideString(conv, va_arg(ap, const wchar_t*));
                }
                break;
            default:
                return unknown(p, letter);
        }
        return p + 1;
    }

    // "o", "x" and "X" print 32 bits whatever the modifier; a long argument is read whole and
    // cut, so that its upper half never leaks into the next argument.
    static uint64_t readLow32(const FormatSpec& conv, va_list& ap) {
        if (conv.wide) return static_cast<uint32_t>(va_arg(ap, unsigned long));
        return va_arg(ap, unsigned);
    }

    // An unknown letter (or the end of the format inside a conversion) takes no argument.
    // Narrow: "%" and the character before the letter, then the letter as ordinary text.
    // Wide: "%" and the letter; at the end of the format only "%".
    const C* unknown(const C* p, C letter) {
        if (kNarrow) {
            if (!put(C('%')) || !put(p[-1])) return nullptr;
            if (letter == C(0)) return nullptr;
            if (!put(letter)) return nullptr;
            return p + 1;
        }
        if (!put(C('%'))) return nullptr;
        if (letter == C(0)) return nullptr;
        if (!put(letter)) return nullptr;
        return p + 1;
    }

    void runLoop(const C* p, va_list& ap) {
        while (*p != C(0)) {
            if (*p != C('%')) {
                const C* run = p;
                while (*p != C(0) && *p != C('%')) ++p;
                if (!putText(run, static_cast<size_t>(p - run))) return;
                continue;
            }
            ++p;
            if (*p == C(0)) return;  // a lone "%" at the end is dropped
            if (*p == C('%')) {
                if (!put(C('%'))) return;
                ++p;
                continue;
            }
            p = conversion(p, ap);
            if (p == nullptr || m_stopped) return;
        }
    }

    Sink& m_sink;
    bool m_stopped = false;
};

template <class C, class Sink>
size_t RunFormat(Sink& sink, const C* format, va_list args) {
    FormatEngine<C, Sink> engine(sink);
    engine.run(format, args);
    return sink.count;
}

}  // namespace Inner
}  // namespace VelmoraFramework
