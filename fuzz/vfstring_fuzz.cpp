// Random sequences of string operations checked against a std::basic_string model, for narrow
// and wide strings, including arguments that point into the string's own buffer.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <utility>

#include "vf/TVFString.h"

using VelmoraFramework::ECaseSensitivity;
using VelmoraFramework::TVFString;

namespace {

// Aborts so the fuzzer records the input that broke the model.
void Check(bool ok) {
    if (!ok) std::abort();
}

// The cap holds for case 3, where appending a string to itself doubles it each time; it stays at
// 65536 characters.
constexpr size_t kMaxModel = 1 << 16;

// The string compares may return any magnitude, so both sides are reduced to -1, 0 or 1.
int Sign(long v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Case-insensitive order of the model: strcasecmp (C locale) and the wide towlower rule.
int FoldedCompare(const std::string& a, const std::string& b) {
    // Past its end, a string reads as zero, so a prefix orders first. "ab" against "abc" meets 0
    // against 'c' at i = 2 and gives -1.
    for (size_t i = 0;; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(i < a.size() ? a[i] : 0));
        const int cb = std::tolower(static_cast<unsigned char>(i < b.size() ? b[i] : 0));
        if (ca != cb) return Sign(ca - cb);
        if (ca == 0) return 0;
    }
}
int FoldedCompare(const std::wstring& a, const std::wstring& b) {
    for (size_t i = 0;; ++i) {
        const uint32_t ca =
            static_cast<uint32_t>(std::towlower(static_cast<wint_t>(i < a.size() ? a[i] : 0)));
        const uint32_t cb =
            static_cast<uint32_t>(std::towlower(static_cast<wint_t>(i < b.size() ? b[i] : 0)));
        // The unsigned difference is read as signed, so ca > cb gives a positive sign.
        if (ca != cb) return static_cast<int32_t>(ca - cb) > 0 ? 1 : -1;
        if (ca == 0) return 0;
    }
}

// Past the end it yields zeros, so the operations stay defined once the input runs out.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t i = 0;
    bool more() const { return i < size; }
    uint8_t next() { return i < size ? data[i++] : 0; }
};

// One character from the input, never zero (C strings end there); wide ones may be large.
char NextChar(Input& in, char) {
    // text() drops any zero returned here.
    return static_cast<char>(in.next());
}
wchar_t NextChar(Input& in, wchar_t) {
    const uint8_t b = in.next();
    // With the high bit set, two bytes give a 15-bit value; 0x81 0x23 gives 0x0123. Otherwise the
    // value is 0-0x7F.
    return (b & 0x80) ? static_cast<wchar_t>(((b & 0x7F) << 8) | in.next()) : static_cast<wchar_t>(b);
}

template <class T>
void Run(Input& in) {
    using S = TVFString<T>;
    using M = std::basic_string<T>;
    // Two pairs let an operation take its source from the other string, or from the same one when
    // b equals a.
    S s[2];
    M m[2];
    auto text = [&]() {
        // At most 15 characters, fewer when zeros are dropped or the input ends.
        const size_t n = in.next() % 16;
        M t;
        for (size_t k = 0; k < n && in.more(); ++k) {
            const T c = NextChar(in, T());
            if (c != T(0)) t.push_back(c);
        }
        return t;
    };
    while (in.more()) {
        const uint8_t op = in.next();
        // Bit 0 picks the target, bit 1 the source, and the remaining bits modulo 12 the
        // operation.
        const int a = op & 1, b = (op >> 1) & 1;
        switch ((op >> 2) % 12) {
            case 0: {
                const M t = text();
                Check(s[a].assign(t.c_str()));
                m[a] = t;
                break;
            }
            case 1: {
                const M t = text();
                s[a].append(t.c_str());
                m[a] += t;
                break;
            }
            case 2: {  // assign from inside the own buffer, whole or counted
                // off lies in [0, size]; off equal to size points at the terminator, which is the
                // empty text.
                const size_t off = in.next() % (m[a].size() + 1);
                const size_t count = in.next() % (m[a].size() - off + 1);
                // A count of zero always takes the whole-string branch, so the counted assign
                // never gets 0.
                if (count == 0 || (in.next() & 1)) {
                    Check(s[a].assign(s[a].c_str() + off));
                    m[a] = m[a].substr(off);
                } else {
                    Check(s[a].assign(s[a].c_str() + off, count));
                    m[a] = m[a].substr(off, count);
                }
                break;
            }
            case 3: {  // append from inside the own (or the other) buffer
                const size_t off = in.next() % (m[b].size() + 1);
                const M add = m[b].substr(off);
                if (m[a].size() + add.size() > kMaxModel) break;  // self-appends double: keep it small
                s[a].append(s[b].c_str() + off);
                m[a] += add;
                break;
            }
            case 4: {
                const size_t pos = in.next() % 24, count = in.next() % 24;
                S sub = s[a].substr(pos, count);
                // std::basic_string::substr throws when pos exceeds the size, so positions out of
                // range are modelled as empty.
                const M ms = pos < m[a].size() ? m[a].substr(pos, count) : M();
                Check(ms == sub.c_str());
                // A non-empty substring is sized exactly: its text plus the terminator.
                Check(sub.isEmpty() || sub.capacity() == ms.size() + 1);
                break;
            }
            case 5: {
                const size_t pos = in.next() % 24;
                const bool folded = in.next() & 1;
                const M t = text();
                const int r = s[a].compare(
                    pos, t.c_str(),
                    folded ? ECaseSensitivity::CaseInsensitive : ECaseSensitivity::CaseSensitive);
                int expected;
                // No text, or a position beyond the buffer: only the empty text is equal.
                if (m[a].empty() || s[a].capacity() < pos)
                    expected = t.empty() ? 0 : -1;
                else if (t.empty())
                    expected = 1;
                else if (pos > m[a].size())
                    expected = -1;  // beyond the text: the empty text
                else if (folded)
                    expected = FoldedCompare(m[a].substr(pos), t);
                else
                    expected = Sign(m[a].compare(pos, M::npos, t));
                Check(r == expected);
                break;
            }
            case 6:
                s[a].clear();
                m[a].clear();
                break;
            case 7:
                s[a] = s[b];
                m[a] = m[b];
                break;
            case 8: {
                S copy(s[a]);
                // A copy takes an exact fit, and an empty copy owns no buffer at all.
                Check(copy.isEmpty() ? copy.capacity() == 0 : copy.capacity() == m[a].size() + 1);
                Check(m[a] == copy.c_str());
                // Moving leaves s[a] unchanged, since the move source is the copy.
                s[b] = std::move(copy);
                m[b] = m[a];
                break;
            }
            case 9:  // room beyond the text, so that appends reuse the buffer
                // Reserves the text, the terminator and 0-31 extra characters.
                Check(s[a].reserve(m[a].size() + 1 + in.next() % 32));
                break;
            case 10: {
                const M set = text();
                const size_t at = s[a].findFirstOf(set.c_str());
                const size_t expected = set.empty() ? M::npos : m[a].find_first_of(set);
                // The two npos values are compared through the mapping, not as raw numbers.
                Check(at == (expected == M::npos ? S::npos : expected));
                break;
            }
            case 11: {  // a pointer into the own buffer through operator=
                const size_t off = in.next() % (m[a].size() + 1);
                s[a] = s[a].c_str() + off;
                m[a] = m[a].substr(off);
                break;
            }
        }
        // After every operation, both strings must match their models in text, length, room and
        // zero fill.
        for (int k = 0; k < 2; ++k) {
            Check(m[k] == s[k].c_str());
            Check(s[k].length() == m[k].size());
            // An empty string may own no buffer.
            if (m[k].empty() && s[k].capacity() == 0) continue;
            Check(s[k].capacity() >= m[k].size() + 1);
            // Everything after the terminator is zero.
            for (uint64_t e = m[k].size(); e < s[k].capacity(); ++e) Check(s[k].c_str()[e] == T(0));
        }
    }
}

}  // namespace

// Bit 0 of the first byte chooses wide or narrow strings; the rest drives the operations.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    Input in{data + 1, size - 1};
    if (data[0] & 1) {
        Run<wchar_t>(in);
    } else {
        Run<char>(in);
    }
    return 0;
}
