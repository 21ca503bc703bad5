#pragma once
// Waiting on one descriptor. poll() takes any descriptor number, where select() sets would be
// written past their end above 1023.

#include <cstdint>

namespace VelmoraFramework {
namespace NetSDK {
namespace Inner {

// A point on the monotonic clock some milliseconds ahead. The time left is rounded up, so that
// a wait resumed after a signal never ends early.
class SDeadline {
public:
    explicit SDeadline(uint32_t milliseconds);
    uint32_t left() const;  // 0 once passed
    bool passed() const { return left() == 0; }

private:
    uint64_t m_end;  // nanoseconds
};

// 1 when ready (revents holds what poll reported), 0 when the time ran out, -1 on failure (errno
// set). A wait interrupted by a signal goes on with the time that is left; 0 ms polls once.
int PollDescriptor(int socket, short events, uint32_t milliseconds, short& revents);
// The same up to a caller's deadline, of which left milliseconds remained when the caller last
// looked: the first wait needs no clock reading of its own.
int PollDescriptor(int socket, short events, const SDeadline& deadline, uint32_t left, short& revents);

}  // namespace Inner
}  // namespace NetSDK
}  // namespace VelmoraFramework
