// UTF conversions against a decoder written straight from the definition of the encoding forms
// (bits, shortest form, no surrogates, nothing beyond U+10FFFF), plus round trips:
// UTF-8 -> wide -> UTF-8, UTF-8 -> UTF-16 -> UTF-8, UTF-16 bytes -> UTF-8 -> wide, and wide
// values -> UTF-8 -> wide. Illegal input must be refused, never repaired.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vf/VFConvertUTF.h"
#include "vf/VFStringConversion.h"

using namespace VelmoraFramework;

namespace {

// Prints the name of the broken property to stderr, then aborts so the fuzzer keeps the input that
// broke it.
void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The code points of a UTF-8 text, or false when any sequence is ill-formed or cut off.
bool OracleUtf8(const uint8_t* s, size_t n, std::vector<uint32_t>& out) {
    // The lead byte fixes the sequence length and its payload bits, and each continuation byte
    // adds six more. For example, E2 82 AC starts at c = 2, becomes 0x82, then 0x20AC, which is at
    // least 0x800 and so is accepted.
    for (size_t i = 0; i < n;) {
        const uint8_t b = s[i];
        size_t length;
        uint32_t c;
        if (b < 0x80) {
            length = 1;
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
            c = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            c = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            c = b & 0x07;
        } else {
            // Continuation bytes (0x80-0xBF) standing as a lead, and lead bytes 0xF8-0xFF, end up
            // here.
            return false;
        }
        // A sequence cut off by the end of the text is ill-formed, not a shorter character.
        if (n - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // This indexes by length; entries 0 and 1 only pad. C0 80 decodes to 0, which is below
        // 0x80, so the overlong form is refused. F4 90 80 80 decodes to 0x110000 and is refused as
        // out of range.
        static const uint32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(c);
        i += length;
    }
    return true;
}

// A lone low surrogate is refused, and a high one needs a low one right after it. D83D DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
bool OracleUtf16(const std::vector<uint16_t>& u, std::vector<uint32_t>& out) {
    for (size_t i = 0; i < u.size(); ++i) {
        const uint32_t c = u[i];
        if (c >= 0xDC00 && c <= 0xDFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= u.size() || u[i + 1] < 0xDC00 || u[i + 1] > 0xDFFF) return false;
            out.push_back(0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

// Reads up to the first zero, each wchar_t taken as its unsigned value.
std::vector<uint32_t> Wide(const VFWString& w) {
    std::vector<uint32_t> out;
    for (const wchar_t* p = w.c_str(); *p != 0; ++p) out.push_back(static_cast<uint32_t>(*p));
    return out;
}

void FromUtf8(const uint8_t* data, size_t size) {
    // C strings end at the first zero byte.
    const size_t n = strnlen(reinterpret_cast<const char*>(data), size);
    const std::string text(reinterpret_cast<const char*>(data), n);
    std::vector<uint32_t> expected;
    // The oracle sees only the bytes before the first zero, exactly what the C-string conversions
    // see.
    const bool legal = OracleUtf8(data, n, expected);

    // Both destinations start non-empty, so stale content left by a failed conversion shows up in
    // the capacity check.
    VFWString wide(L"old");
    const bool ok = VFStringConversion::Utf82WString(wide, text.c_str());
    Require(ok == legal, "Utf82WString disagrees with the definition");
    if (!ok) {
        Require(wide.capacity() == 0, "a failed conversion must leave dest empty");
    } else {
        Require(Wide(wide) == expected, "Utf82WString decoded other code points");
        VFString back("old");
        Require(VFStringConversion::Wide2Utf8String(back, wide.c_str()), "wide text did not go back");
        // Legal input is already in shortest form, so the round trip must return the same bytes.
        Require(std::string(back.c_str()) == text, "UTF-8 -> wide -> UTF-8 is not the identity");
    }

    // The UTF-16 path.
    std::vector<UTF16> utf16(n * 2 + 1);
    const UTF8* s8 = reinterpret_cast<const UTF8*>(text.data());
    UTF16* t16 = utf16.data();
    // Each UTF-8 byte yields at most one UTF-16 unit (four bytes give two units), so n * 2 + 1
    // units never run out. A refusal can then only come from ill-formed bytes.
    const SUTFResult::E r =
        ConvertUTF8toUTF16(&s8, s8 + n, &t16, utf16.data() + utf16.size(), SUTFFlags::STRICT);
    Require((r == SUTFResult::SUCCESS) == legal, "ConvertUTF8toUTF16 disagrees with the definition");
    if (r == SUTFResult::SUCCESS) {
        // t16 has moved past the last unit written, so this shrinks the vector to the converted
        // text.
        utf16.resize(static_cast<size_t>(t16 - utf16.data()));
        // The units go in as raw bytes in host order, the same layout FromUtf16 feeds Utf162Utf8.
        std::string bytes(utf16.size() * 2, '\0');
        if (!utf16.empty()) std::memcpy(&bytes[0], utf16.data(), bytes.size());
        VFString back("old");
        Require(VFStringConversion::Utf162Utf8(back, reinterpret_cast<const uint8_t*>(bytes.data()),
                                               bytes.size()),
                "UTF-16 did not go back");
        Require(std::string(back.c_str()) == text, "UTF-8 -> UTF-16 -> UTF-8 is not the identity");
        // n + 1 is the text plus its terminator, with no spare room.
        Require(back.capacity() == n + 1, "Utf162Utf8 must trim to the text");
    }

    // Every legal sequence start is recognised as such.
    for (size_t i = 0; i < n; ++i) {
        std::vector<uint32_t> one;
        // The length comes from the lead byte alone. Continuation bytes count as 1, so the oracle
        // refuses them as starts.
        const size_t length = data[i] < 0xC0 ? 1 : data[i] < 0xE0 ? 2 : data[i] < 0xF0 ? 3 : 4;
        // Bytes of 0xF8 and above, or a sequence that runs past n, are illegal without asking the
        // oracle. For example, 0xE2 with two bytes left gives false.
        const bool oracle = data[i] < 0xF8 && length <= n - i && OracleUtf8(data + i, length, one);
        Require(isLegalUTF8Sequence(data + i, data + n) == oracle, "isLegalUTF8Sequence disagrees");
    }
}

void FromUtf16(const uint8_t* data, size_t size) {
    // The oracle reads whole 16-bit units in host order; a trailing odd byte belongs to no unit.
    std::vector<uint16_t> units(size / 2);
    if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
    std::vector<uint32_t> expected;
    const bool legal = OracleUtf16(units, expected);
    VFString utf8("old");
    const bool ok = VFStringConversion::Utf162Utf8(utf8, data, size);
    Require(ok == legal, "Utf162Utf8 disagrees with the definition");
    if (!ok) {
        Require(utf8.capacity() == 0, "a failed conversion must leave dest empty");
        return;
    }
    // Stop at the first U+0000: the UTF-8 string ends there.
    size_t firstZero = 0;
    while (firstZero < expected.size() && expected[firstZero] != 0) ++firstZero;
    expected.resize(firstZero);
    VFWString wide;
    // The converter's own output must itself pass the strict UTF-8 reader.
    Require(VFStringConversion::Utf82WString(wide, utf8.c_str()), "our own UTF-8 is not legal");
    Require(Wide(wide) == expected, "UTF-16 -> UTF-8 -> wide changed the code points");
}

// Each value takes four input bytes. Any one value above U+10FFFF or inside the surrogate range
// makes the whole conversion illegal; negative wchar_t values cast above U+10FFFF.
void FromWide(const uint8_t* data, size_t size) {
    std::vector<wchar_t> values(size / 4);
    if (!values.empty()) std::memcpy(values.data(), data, values.size() * 4);
    bool legal = true;
    for (wchar_t v : values) {
        const uint32_t c = static_cast<uint32_t>(v);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) legal = false;
    }
    VFString utf8("old");
    // The explicit count means embedded zeros are converted rather than ending the input.
    const bool ok = VFStringConversion::Wide2Utf8String(utf8, values.data(), values.size());
    Require(ok == legal, "Wide2Utf8String disagrees with the definition");
    Require(ok || utf8.capacity() == 0, "a failed conversion must leave dest empty");
    // For example, 3 values need a capacity of 3 * 4 + 2 = 14.
    Require(!ok || utf8.capacity() == values.size() * 4 + 2,
            "Wide2Utf8String sizes its dest for four bytes each");
    if (!ok) return;
    std::vector<uint32_t> expected;
    // The expected code points stop at the first zero, because the reader of utf8.c_str() stops
    // there.
    for (wchar_t v : values) {
        if (v == 0) break;
        expected.push_back(static_cast<uint32_t>(v));
    }
    VFWString wide;
    Require(VFStringConversion::Utf82WString(wide, utf8.c_str()), "our own UTF-8 is not legal");
    Require(Wide(wide) == expected, "wide -> UTF-8 -> wide is not the identity");
}

}  // namespace

// The first byte chooses the mode modulo 3; for example, 0x04 gives 1, the UTF-16 path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 3) {
        case 0:
            FromUtf8(data + 1, size - 1);
            break;
        case 1:
            FromUtf16(data + 1, size - 1);
            break;
        default:
            FromWide(data + 1, size - 1);
            break;
    }
    return 0;
}
