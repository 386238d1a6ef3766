/*
 * Times a run's starts and retries by the clock its caller passes in. Started sets the point
 * StartDelay measures from; Failed queues a transient failure, which TakeDue hands back once due.
 * The waiting entries are in both due_, ordered by time, and dueOf_, by entry, so the two must
 * change together.
 */
#include "core/RunSchedule.h"

#include <algorithm>

RunSchedule::RunSchedule(const RunSettings& settings) {
    Restart(settings);
}

void RunSchedule::Restart(const RunSettings& settings) {
    Clear();
    settings_ = settings.Clamped();
}

void RunSchedule::Clear() {
    lastStartMs_.reset();
    tries_.clear();
    due_.clear();
    dueOf_.clear();
}

qint64 RunSchedule::StartDelay(qint64 nowMs) const {
    if (!lastStartMs_) return 0;
    // Last start at 1000, interval 1500, now 1800: 700 ms left.
    return std::max<qint64>(0, *lastStartMs_ + settings_.IntervalMs() - nowMs);
}

void RunSchedule::Started(qint64 nowMs) {
    // A start granted late never pulls the next one earlier than the interval
    // after it; one that raced ahead of the pace does not either.
    lastStartMs_ = lastStartMs_ ? std::max(*lastStartMs_, nowMs) : nowMs;
}

bool RunSchedule::Failed(int entry, const Kesta::Result& result, qint64 nowMs) {
    if (!Kesta::IsTransient(result) || dueOf_.count(entry)) return false;
    Tries& tries = tries_[entry];
    if (tries.used >= settings_.retries) return false;
    // A first wait of 5 s gives 5, 10, 20 s; a longer retryAfterS takes its place and is what the
    // next wait doubles, all capped at kMaxWaitMs.
    qint64 wait = tries.used == 0 ? qint64(settings_.retryWaitS) * 1000 : tries.lastWaitMs * 2;
    if (result.retryAfterS > 0) wait = std::max(wait, qint64(result.retryAfterS) * 1000);
    wait = std::min(wait, kMaxWaitMs);
    ++tries.used;
    tries.lastWaitMs = wait;
    due_.emplace(nowMs + wait, entry);
    dueOf_[entry] = nowMs + wait;
    return true;
}

std::optional<int> RunSchedule::TakeDue(qint64 nowMs) {
    if (due_.empty() || due_.begin()->first > nowMs) return std::nullopt;
    const int entry = due_.begin()->second;
    due_.erase(due_.begin());
    // The entry's count in tries_ stays, so its next failure goes on doubling.
    dueOf_.erase(entry);
    return entry;
}

std::optional<qint64> RunSchedule::NextDueAt() const {
    if (due_.empty()) return std::nullopt;
    return due_.begin()->first;
}
