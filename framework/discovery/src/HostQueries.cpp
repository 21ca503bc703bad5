/*
 * Sizes how many host queries may run at once from the process's open-descriptor limit, and logs
 * that size once per process.
 */
#include "HostQueries.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace VelmoraFramework {
namespace DiscoverySDK {
namespace Inner {

uint32_t HostSessionBudget() {
    uint64_t limit = 1024;
    rlimit descriptors;
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        limit = descriptors.rlim_cur;
    // Worked cases: a limit of 200 gives 50; 1024, the fallback when getrlimit fails or there is
    // no limit, gives 256, the cap; 3 gives 0, which is raised to 1.
    return static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(SLanseek::kMaxHostSessions, limit / 4)));
}

void ReportDescriptorBudget(uint32_t budget) {
    static std::atomic<bool> said{false};
    // exchange makes only the first caller, in any thread, print.
    if (said.exchange(true)) return;
    std::fprintf(stderr,
                 "DEBUG: The descriptor limit allows %u printer queries at once; further printers waited for "
                 "a place.\n",
                 budget);
}

}  // namespace Inner
}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
