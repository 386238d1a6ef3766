#pragma once

#include <QtGlobal>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/Lookup.h"
#include "core/RunSettings.h"

// When a run's requests may start and when its lines without an answer are
// asked again. Pure bookkeeping: every call takes the time as milliseconds of
// a monotonic clock, and the driver (the window, a command-line run) does the
// waiting. With the default settings it never delays and never retries.
class RunSchedule {
public:
    static constexpr qint64 kMaxWaitMs = 3600 * 1000;

    explicit RunSchedule(const RunSettings& settings = {});

    // A new run or 继续查询 under these settings; forgets everything before.
    void Restart(const RunSettings& settings);
    // 结束: no pending retries, no pace memory, no retry counts.
    void Clear();

    // How long until the next request may start (0: now).
    qint64 StartDelay(qint64 nowMs) const;
    // A request of the run started now.
    void Started(qint64 nowMs);

    // An attempt at `entry` ended with `result`. True when it will be asked
    // again: only a result without an answer that asking again may mend
    // (Kesta::IsTransient), while the entry has retries left. The first retry
    // waits the retry wait, each further one double the entry's previous wait;
    // a Retry-After lengthens a wait, never shortens it; no wait exceeds an
    // hour.
    bool Failed(int entry, const Kesta::Result& result, qint64 nowMs);

    // The entry whose retry is due now (the earliest due first), taken out of
    // the waiting ones; nothing when none is due.
    std::optional<int> TakeDue(qint64 nowMs);
    // How many entries wait to be retried, and when the first of them is due.
    int Waiting() const { return int(due_.size()); }
    std::optional<qint64> NextDueAt() const;

private:
    struct Tries {
        int used = 0;
        qint64 lastWaitMs = 0;
    };

    RunSettings settings_;
    std::optional<qint64> lastStartMs_;
    std::unordered_map<int, Tries> tries_;
    std::set<std::pair<qint64, int>> due_;  // (due time, entry)
    std::unordered_map<int, qint64> dueOf_;
};
