#pragma once
// A record for replaced system calls that refuse (EAGAIN) on demand, as a device or socket does
// that reports itself ready and then refuses the transfer, and for the pauses taken between the
// attempts. The replacements are plain functions, so the record is one per program: Refusals().
//
//   vftest::Refusals().reset(3);                 // refuse the next three attempts (-1: all)
//   if (vftest::Refusals().refuseAttempt()) { errno = EAGAIN; return -1; }

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace vftest {

struct RefusedCalls {
    int refusals = 0;  // still to refuse; -1: every attempt
    int attempts = 0;
    std::vector<uint32_t> pauses;

    void reset(int refuse) {
        refusals = refuse;
        attempts = 0;
        pauses.clear();
    }
    // Counts the attempt; true when it is to be refused (errno is then EAGAIN).
    bool refuseAttempt() {
        ++attempts;
        if (refusals == 0) return false;
        if (refusals > 0) --refusals;
        errno = EAGAIN;
        return true;
    }
};

inline RefusedCalls& Refusals() {
    static RefusedCalls record;
    return record;
}

// A pause that is recorded, then really taken.
inline void RecordedPause(uint32_t milliseconds) {
    Refusals().pauses.push_back(milliseconds);
    ::poll(nullptr, 0, static_cast<int>(milliseconds));
}

}  // namespace vftest
