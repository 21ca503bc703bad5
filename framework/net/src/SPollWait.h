#pragma once
// Waiting on one descriptor. poll() takes any descriptor number, where select() sets would be
// written past their end above 1023.

#include <cstdint>

namespace VelmoraFramework {
namespace NetSDK {
namespace Inner {

// 1 when ready (revents holds what poll reported), 0 when the time ran out, -1 on failure (errno
// set). A wait interrupted by a signal goes on with the time that is left; 0 ms polls once.
int PollDescriptor(int socket, short events, uint32_t milliseconds, short& revents);

}  // namespace Inner
}  // namespace NetSDK
}  // namespace VelmoraFramework
