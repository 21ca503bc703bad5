#include "SPollWait.h"

#include <poll.h>

#include <cerrno>
#include <climits>

#include "vf/SElapser.h"

namespace VelmoraFramework {
namespace NetSDK {
namespace Inner {

int PollDescriptor(int socket, short events, uint32_t milliseconds, short& revents) {
    const SElapser clock;
    uint32_t left = milliseconds;
    for (;;) {
        pollfd entry = {socket, events, 0};
        const int slice = left > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        const int r = poll(&entry, 1, slice);
        if (r > 0) {
            if (entry.revents & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            revents = entry.revents;
            return 1;
        }
        if (r < 0 && errno != EINTR) return -1;
        if (r == 0 && static_cast<uint32_t>(slice) == left) return 0;
        const uint32_t elapsed = clock.elapsed();
        if (elapsed >= milliseconds) return 0;
        left = milliseconds - elapsed;
    }
}

}  // namespace Inner
}  // namespace NetSDK
}  // namespace VelmoraFramework
