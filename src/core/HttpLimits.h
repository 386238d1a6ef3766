#pragma once

#include <atomic>
#include <cstdint>

// Every limit of one HTTP exchange lives here. The defaults are what the
// program uses; tests may shorten them to keep failure paths fast.
struct HttpLimits {
    // A connection that cannot be made in this time fails.
    static inline std::atomic<int> connectTimeoutMs{15000};
    // An answer that sends nothing for this long fails.
    static inline std::atomic<int> idleTimeoutMs{30000};
    // A server trickling bytes can keep an exchange alive past the idle limit;
    // this caps the whole exchange.
    static inline std::atomic<int> totalTimeoutMs{120000};
    // A page larger than this fails rather than filling memory.
    static inline std::atomic<std::int64_t> maxBodyBytes{16 * 1024 * 1024};
};
