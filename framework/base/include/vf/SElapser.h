#pragma once
// A millisecond stopwatch for time-outs. It reads CLOCK_MONOTONIC; should the clock it reads ever
// go back, the time measured up to the step stays counted, so elapsed() never shrinks.

#include <cstdint>

namespace VelmoraFramework {

class SElapser {
public:
    // A clock reading in milliseconds. The default reads CLOCK_MONOTONIC; tests hand in their own.
    typedef uint64_t (*Clock)();
    static uint64_t MonotonicMilliseconds();

    explicit SElapser(Clock clock = &MonotonicMilliseconds);
    ~SElapser() {}

    void reset();
    uint32_t elapsed() const;
    bool isIntervalPassed(uint32_t milliseconds) const { return elapsed() >= milliseconds; }

private:
    Clock m_clock;
    mutable uint64_t m_start;    // reading at which the current stretch began
    mutable uint64_t m_last;     // newest reading seen
    mutable uint32_t m_carried;  // time measured before the current stretch
};

}  // namespace VelmoraFramework
