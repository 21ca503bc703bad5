// Random sequences of string operations checked against a std::string model, including
// arguments that point into the string's own buffer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vf/TVFString.h"

using VelmoraFramework::ECaseSensitivity;
using VelmoraFramework::VFString;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

constexpr size_t kMaxModel = 1 << 16;

int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VFString s[2];
    std::string m[2];
    size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    // A short text from the input, without zero bytes (C strings end there).
    auto text = [&]() {
        const size_t n = next() % 16;
        std::string t;
        for (size_t k = 0; k < n && i < size; ++k) {
            const char c = static_cast<char>(next());
            if (c != '\0') t.push_back(c);
        }
        return t;
    };
    while (i < size) {
        const uint8_t op = next();
        const int a = op & 1, b = (op >> 1) & 1;
        switch ((op >> 2) % 9) {
            case 0: {
                const std::string t = text();
                Check(s[a].assign(t.c_str()));
                m[a] = t;
                break;
            }
            case 1: {
                const std::string t = text();
                s[a].append(t.c_str());
                m[a] += t;
                break;
            }
            case 2: {  // assign from inside the own buffer
                const size_t off = m[a].empty() ? 0 : next() % (m[a].size() + 1);
                Check(s[a].assign(s[a].c_str() + off));
                m[a] = m[a].substr(off);
                break;
            }
            case 3: {  // append from inside the own (or the other) buffer
                const size_t off = m[b].empty() ? 0 : next() % (m[b].size() + 1);
                const std::string add = m[b].substr(off);
                if (m[a].size() + add.size() > kMaxModel) break;  // self-appends double: keep it small
                s[a].append(s[b].c_str() + off);
                m[a] += add;
                break;
            }
            case 4: {
                const size_t pos = next() % 24, count = next() % 24;
                VFString sub = s[a].substr(pos, count);
                const std::string ms = pos < m[a].size() ? m[a].substr(pos, count) : std::string();
                Check(ms == sub.c_str());
                Check(sub.isEmpty() || sub.capacity() == ms.size() + 1);
                break;
            }
            case 5: {
                const size_t pos = next() % 24;
                const std::string t = text();
                const int r = s[a].compare(pos, t.c_str(), ECaseSensitivity::CaseSensitive);
                int expected;
                if (m[a].empty() || s[a].capacity() < pos) expected = t.empty() ? 0 : -1;
                else if (t.empty()) expected = 1;
                else if (pos > m[a].size()) expected = -1;
                else expected = Sign(m[a].compare(pos, std::string::npos, t));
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
                VFString copy(s[a]);
                Check(copy.isEmpty() ? copy.capacity() == 0 : copy.capacity() == m[a].size() + 1);
                Check(m[a] == copy.c_str());
                break;
            }
        }
        for (int k = 0; k < 2; ++k) {
            Check(m[k] == s[k].c_str());
            Check(s[k].length() == m[k].size());
            Check(m[k].empty() || s[k].capacity() >= m[k].size() + 1);
        }
    }
    return 0;
}
