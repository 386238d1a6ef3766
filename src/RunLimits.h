#pragma once

#include <atomic>

// Limits of the batch run's dispatching. The defaults are what the program
// uses; tests may shorten them.
struct RunLimits {
    // A line whose worker thread could not be made is tried again after this
    // pause, unless a worker of the run ends first.
    static inline std::atomic<int> dispatchRetryMs{250};
    // When no worker thread at all can be made for this long, the run ends.
    static inline std::atomic<int> dispatchGiveUpMs{30000};
    // When above 0: a run with 无应答N分钟后停止 on gives up after this long
    // of nothing but refusals instead of its minutes.
    static inline std::atomic<int> giveUpMs{0};
};
