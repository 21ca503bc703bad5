/*
 * Implements the deadline and the single-descriptor wait on top of poll() and the monotonic clock.
 * The millisecond form builds a deadline and passes it to the deadline form. That form loops on
 * poll and recomputes the remaining time after each interruption or empty wakeup.
 */
#include "SPollWait.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <climits>

namespace VelmoraFramework {
namespace NetSDK {
namespace Inner {
namespace {

uint64_t Now() {
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

}  // namespace

SDeadline::SDeadline(uint32_t milliseconds) : m_end(Now() + static_cast<uint64_t>(milliseconds) * 1000000u) {}

uint32_t SDeadline::left() const {
    const uint64_t now = Now();
    if (now >= m_end) return 0;
    // Example: 1.2 ms left gives (1,200,000 + 999,999) / 1,000,000 = 2.
    return static_cast<uint32_t>((m_end - now + 999999u) / 1000000u);
}

int PollDescriptor(int socket, short events, uint32_t milliseconds, short& revents) {
    const SDeadline deadline(milliseconds);
    return PollDescriptor(socket, events, deadline, milliseconds, revents);
}

int PollDescriptor(int socket, short events, const SDeadline& deadline, uint32_t left, short& revents) {
    for (;;) {
        pollfd entry = {socket, events, 0};
        // poll takes an int, so a longer wait is cut to INT_MAX and the loop continues it.
        const int slice = left > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        const int r = poll(&entry, 1, slice);
        if (r > 0) {
            // An invalid descriptor is reported as a failure with EBADF rather than as readiness.
            if (entry.revents & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            revents = entry.revents;
            return 1;
        }
        if (r < 0 && errno != EINTR) return -1;
        left = deadline.left();
        if (left == 0) return 0;
    }
}

}  // namespace Inner
}  // namespace NetSDK
}  // namespace VelmoraFramework
