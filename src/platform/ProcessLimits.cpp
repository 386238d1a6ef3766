#include "platform/ProcessLimits.h"

#include <sys/resource.h>

#include <algorithm>
#include <climits>

namespace ProcessLimits {
namespace {

// Descriptors kept aside for the window system, fonts and files.
constexpr rlim_t kReservedDescriptors = 128;
// A lookup's socket plus the resolver's and curl's own short-lived ones.
constexpr rlim_t kDescriptorsPerLookup = 3;

}  // namespace

void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

int MaxConcurrentLookups() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    const rlim_t soft = limit.rlim_cur == RLIM_INFINITY ? rlim_t(INT_MAX) : limit.rlim_cur;
    if (soft <= kReservedDescriptors + kDescriptorsPerLookup) return 1;
    const rlim_t count = (soft - kReservedDescriptors) / kDescriptorsPerLookup;
    return static_cast<int>(std::min<rlim_t>(count, INT_MAX));
}

}  // namespace ProcessLimits
