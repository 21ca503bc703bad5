#include "vf/SElapser.h"

#include <ctime>

namespace VelmoraFramework {

uint64_t SElapser::MonotonicMilliseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

SElapser::SElapser(Clock clock)
    : m_clock(clock != nullptr ? clock : &MonotonicMilliseconds), m_start(0), m_last(0), m_carried(0) {
    reset();
}

void SElapser::reset() {
    m_start = m_last = m_clock();
    m_carried = 0;
}

uint32_t SElapser::elapsed() const {
    const uint64_t now = m_clock();
    if (now >= m_last) {
        m_last = now;
        return m_carried + static_cast<uint32_t>(now - m_start);
    }
    // The clock went back: keep what was measured up to the last reading and go on from here.
    m_carried += static_cast<uint32_t>(m_last - m_start);
    m_start = m_last = now;
    return m_carried;
}

}  // namespace VelmoraFramework
