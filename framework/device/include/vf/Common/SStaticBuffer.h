#pragma once
// A fixed array of N elements that starts out, and can be reset to, a fill value. The ports hand
// local addresses out in it (4 or 16 bytes in network order).

#include <cstddef>

namespace VelmoraFramework {
namespace Common {

template <class T, size_t N, T Fill>
class SStaticBuffer {
public:
    SStaticBuffer() { fill(); }

    void fill() {
        for (size_t i = 0; i < N; ++i) m_data[i] = Fill;
    }

    static constexpr size_t size() { return N; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }

    bool operator==(const SStaticBuffer& o) const {
        for (size_t i = 0; i < N; ++i) {
            if (!(m_data[i] == o.m_data[i])) return false;
        }
        return true;
    }
    bool operator!=(const SStaticBuffer& o) const { return !(*this == o); }

private:
    T m_data[N];
};

}  // namespace Common
}  // namespace VelmoraFramework
