#pragma once
// The framework's own string: one pointer and one capacity word, no stored length, deep copies.
// An empty string owns nothing and points its data at a terminator of its own.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "vf/VFBasicAllocator.h"
#include "vf/VFStringRoutines.h"

namespace VelmoraFramework {

template <class T>
struct TVFCharTraits;

template <>
struct TVFCharTraits<char> {
    static size_t Length(const char* s) { return std::strlen(s); }
    static int Compare(const char* a, const char* b) { return std::strcmp(a, b); }
    static int CompareNoCase(const char* a, const char* b) {
        return VFStringRoutines::CompareCaseInsensitive(a, b);
    }
};

template <>
struct TVFCharTraits<wchar_t> {
    static size_t Length(const wchar_t* s) { return std::wcslen(s); }
    static int Compare(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b); }
    static int CompareNoCase(const wchar_t* a, const wchar_t* b) {
        return VFStringRoutines::CompareCaseInsensitive(a, b);
    }
};

// Element counts in, byte counts to the raw allocator. A count whose byte size would not fit
// gives no buffer rather than a short one.
template <class T>
struct TVFCharAllocator {
    static T* Allocate(uint64_t count) {
        if (count == 0 || count > SIZE_MAX / sizeof(T)) return nullptr;
        return static_cast<T*>(VFBasicAllocator::AllocBuffer(static_cast<size_t>(count) * sizeof(T)));
    }
    static void Deallocate(T* p) { VFBasicAllocator::DeallocBuffer(p); }
};

struct ECaseSensitivity {
    enum E : int { CaseSensitive = 0, CaseInsensitive = 1 };
};

template <class T, class Traits = TVFCharTraits<T>, class Alloc = TVFCharAllocator<T>>
class TVFString {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);

    TVFString() { setEmpty(); }
    TVFString(const T* text) {  // NOLINT(google-explicit-constructor): strings convert from C text
        setEmpty();
        assign(text);
    }
    TVFString(const T* text, size_t count) {
        setEmpty();
        assign(text, count);
    }
    TVFString(const TVFString& other) {
        setEmpty();
        assign(other.c_str());
    }
    TVFString(TVFString&& other) noexcept {
        setEmpty();
        swapContents(other);
    }
    TVFString& operator=(const TVFString& other) {
        if (this != &other) assign(other.c_str());
        return *this;
    }
    TVFString& operator=(TVFString&& other) noexcept {
        if (this != &other) {
            clear();
            swapContents(other);
        }
        return *this;
    }
    TVFString& operator=(const T* text) {
        assign(text);
        return *this;
    }
    ~TVFString() { clear(); }

    void clear() {
        if (ownsBuffer()) Alloc::Deallocate(m_data);
        setEmpty();
    }

    // Replaces the content with a copy of text; false only when no buffer could be had (the
    // string is then empty). text may point into this string's own buffer.
    bool assign(const T* text) {
        if (text == nullptr || text[0] == T(0)) {
            clear();
            return true;
        }
        return assign(text, Traits::Length(text));
    }

    // An exact copy of count characters, terminated.
    bool assign(const T* text, size_t count) {
        if (text == nullptr || count == 0) {
            clear();
            return true;
        }
        if (count >= kMaxCount) {
            clear();
            return false;
        }
        const uint64_t n = static_cast<uint64_t>(count) + 1;
        if (m_capacity == n) {
            // Same size: reuse the buffer; the source may overlap it.
            std::memmove(m_data, text, count * sizeof(T));
            m_data[count] = T(0);
            return true;
        }
        T* buffer = Alloc::Allocate(n);
        if (buffer == nullptr) {
            clear();
            return false;
        }
        std::memcpy(buffer, text, count * sizeof(T));  // copy before freeing: text may be ours
        buffer[count] = T(0);
        clear();
        m_data = buffer;
        m_capacity = n;
        return true;
    }

    TVFString& append(const T* text) {
        if (text == nullptr || text[0] == T(0)) return *this;
        return append(text, Traits::Length(text));
    }

    TVFString& append(const T* text, size_t count) {
        if (text == nullptr || count == 0) return *this;
        const size_t len = length();
        if (count >= kMaxCount - len) return *this;
        const uint64_t needed = static_cast<uint64_t>(len) + count + 1;
        if (needed > m_capacity) {
            T* buffer = Alloc::Allocate(needed);
            if (buffer == nullptr) return *this;
            // Old elements first, then the appended text, and only then free the old buffer,
            // which text may point into.
            if (ownsBuffer()) std::memcpy(buffer, m_data, static_cast<size_t>(m_capacity) * sizeof(T));
            const size_t kept = ownsBuffer() ? static_cast<size_t>(m_capacity) : 0;
            std::memset(buffer + kept, 0, static_cast<size_t>(needed - kept) * sizeof(T));
            std::memcpy(buffer + len, text, count * sizeof(T));
            buffer[len + count] = T(0);
            if (ownsBuffer()) Alloc::Deallocate(m_data);
            m_data = buffer;
            m_capacity = needed;
            return *this;
        }
        std::memmove(m_data + len, text, count * sizeof(T));
        m_data[len + count] = T(0);
        return *this;
    }

    TVFString& append(const TVFString& other) { return append(other.c_str(), other.length()); }
    TVFString& operator+=(const T* text) { return append(text); }
    TVFString& operator+=(const TVFString& other) { return append(other); }

    // -1, 0 or 1. A position beyond the text compares as the empty text.
    int compare(size_t pos, const T* text, ECaseSensitivity::E sensitivity) const {
        const bool textEmpty = text == nullptr || text[0] == T(0);
        if (m_capacity < pos || !ownsBuffer()) return textEmpty ? 0 : -1;
        if (m_data[0] == T(0)) return textEmpty ? 0 : -1;
        if (textEmpty) return 1;
        if (pos > length()) return -1;
        const int r = sensitivity == ECaseSensitivity::CaseInsensitive
                          ? Traits::CompareNoCase(m_data + pos, text)
                          : Traits::Compare(m_data + pos, text);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }

    const T* c_str() const { return m_data; }
    T* data() { return m_data; }
    size_t length() const { return Traits::Length(m_data); }
    bool isEmpty() const { return m_data[0] == T(0); }
    uint64_t capacity() const { return m_capacity; }

    // count characters from pos, cut at the end of the buffer; empty when pos holds the
    // terminator (or lies beyond the text) or count is 0.
    TVFString substr(size_t pos, size_t count = npos) const {
        const size_t len = length();
        if (pos >= len || count == 0) return TVFString();
        const size_t avail = len - pos;
        return TVFString(m_data + pos, count < avail ? count : avail);
    }

    // Position of the first character that belongs to set, or npos.
    size_t findFirstOf(const T* set) const {
        if (set == nullptr) return npos;
        for (size_t i = 0; m_data[i] != T(0); ++i) {
            for (const T* s = set; *s != T(0); ++s) {
                if (*s == m_data[i]) return i;
            }
        }
        return npos;
    }

    // Grows the buffer to at least capacity elements, keeping the old elements and zero-filling
    // the new ones; false when no buffer could be had (the string is then unchanged).
    bool reserve(uint64_t capacity) {
        if (capacity <= m_capacity) return true;
        return setCapacity(capacity);
    }

    // Makes the buffer exactly capacity elements: old elements are kept up to the new size, a
    // larger buffer is zero-filled beyond them and a smaller one gets a zero last element.
    bool setCapacity(uint64_t capacity) {
        if (capacity == m_capacity) return true;
        if (capacity == 0) {
            clear();
            return true;
        }
        T* buffer = Alloc::Allocate(capacity);
        if (buffer == nullptr) return false;
        const uint64_t kept = ownsBuffer() ? (m_capacity < capacity ? m_capacity : capacity) : 0;
        if (kept != 0) std::memcpy(buffer, m_data, static_cast<size_t>(kept) * sizeof(T));
        std::memset(buffer + kept, 0, static_cast<size_t>(capacity - kept) * sizeof(T));
        buffer[capacity - 1] = T(0);
        clear();
        m_data = buffer;
        m_capacity = capacity;
        return true;
    }

    bool operator==(const TVFString& o) const { return Traits::Compare(m_data, o.m_data) == 0; }
    bool operator!=(const TVFString& o) const { return !(*this == o); }
    bool operator<(const TVFString& o) const { return Traits::Compare(m_data, o.m_data) < 0; }

private:
    static constexpr size_t kMaxCount = SIZE_MAX / sizeof(T) - 1;  // room for the terminator

    bool ownsBuffer() const { return m_capacity != 0; }
    void setEmpty() {
        m_capacity = 0;
        m_terminator = T(0);
        m_data = &m_terminator;
    }
    void swapContents(TVFString& other) {
        if (!other.ownsBuffer()) return;  // this is empty already
        m_data = other.m_data;
        m_capacity = other.m_capacity;
        other.setEmpty();
    }

    T* m_data;
    uint64_t m_capacity;  // 0: no buffer of our own
    // What an empty string points at. A member of its own, so that a write through data() of an
    // empty string cannot change the capacity and make the destructor free a pointer that was
    // never allocated.
    T m_terminator;
};

using VFString = TVFString<char>;
using VFWString = TVFString<wchar_t>;

}  // namespace VelmoraFramework
