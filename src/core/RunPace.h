#pragma once

#include <QString>
#include <QtGlobal>
#include <deque>
#include <optional>

#include "core/Lookup.h"

// The pace's knobs, chosen by measurement: bench/bench_pace runs RunPlan
// against simulated services in virtual time (bash bench/run.sh --pace) and
// takes any of them as an option.
struct PaceTuning {
    // Start with one request out and one more for each answer, up to the
    // run's count (TCP's slow start), rather than the whole count at once.
    bool slowStart = true;
    // The delivery rate is measured over the last windowMs of time the
    // run was not paused, but over no less than minSpanMs (a first wave
    // answered out of the service's burst would look far too fast).
    qint64 windowMs = 10000;
    qint64 minSpanMs = 2000;
    // ... and over the last minAnswers answers at least, if the window holds
    // fewer (up to two minutes back).
    int minAnswers = 20;
    // After a push-back the rate is this share of the delivery rate.
    double backoff = 0.9;
    // A block (no answers at all in the window): the rate is cut to this
    // share of what it was.
    double blockBackoff = 0.5;
    // The climb back to the delivery rate takes as long as this many
    // answers at that rate (K); the probe above it then grows by this share
    // of the rate in K, eight times that in 2K (CUBIC's convex half).
    int probeAnswers = 60;
    double probeGrowth = 2.0;
    // A pause without a Retry-After is this many intervals of the new
    // rate, but no less than minPauseMs.
    int pauseIntervals = 2;
    qint64 minPauseMs = 500;
    // Whether a lost connection or a time-out is push-back too; off: a
    // service that drops a few requests at random would slow every run, and
    // those lines have their retries (see bench_pace resets=).
    bool lostIsPushBack = false;
    // Pages without the details row among the last ten outcomes, after
    // answers came, for lines that read as host names, that are taken for a
    // block page served as an answer (0: never). One alone is the domain's
    // own page; a line that is no host name (junk in a user's list) never
    // counts, or a list with many of them would crawl.
    int blanksInTenAreBlock = 3;
    // No pace goes below one request in this long.
    qint64 slowestIntervalMs = 60000;
};

// The run's automatic pace: how fast a run may start requests, learnt from
// the service's push-back. Pure bookkeeping like RunSchedule: no clock and no
// timer of its own, every call takes the time in milliseconds of a monotonic
// clock.
//
// Until the service first pushes back the pace holds nothing back (beyond an
// optional slow start of the first wave). A push-back (429, 503, 403, a
// Retry-After, a block page) pauses every start of the run for at least the
// Retry-After, then the run goes on at a rate a little below the rate the
// service was seen to answer (its delivery rate over the last seconds, or
// between its last two refusals when that is less: a token bucket refills
// its own rate between two refusals), climbs
// back to that rate and then probes above it, CUBIC-like, slowly enough that
// a probe that is refused costs little. A push-back soon after a pause ends,
// before any answer came, doubles the next pause, up to an hour; the user's
// least interval is a floor the pace never goes below.
class RunPace {
public:
    static constexpr qint64 kMaxPauseMs = 3600 * 1000;
    static constexpr qint64 kHistoryMs = 120 * 1000;

    using Tuning = PaceTuning;

    // What the service said by refusing a request.
    enum class Cause : quint8 {
        None,
        Throttled,  // 429, 503, or a Retry-After
        Forbidden,  // 403, or pages without the details row that are a block page
    };
    // Whether an attempt's result is the service pushing back on the pace.
    // Time-outs, lost connections and other statuses are not: see bench_pace.
    static Cause CauseOf(const Kesta::Result& result);

    RunPace() = default;

    // A new run: nothing learnt, `leastIntervalMs` the floor of the pace,
    // `slotCount` how many requests the run keeps out at most.
    void Restart(qint64 leastIntervalMs, int slotCount, const Tuning& tuning = {});

    // How long until the next request may start (0: now); the caller also
    // keeps its least interval (RunSchedule), this adds the learnt pace and
    // the pauses.
    qint64 StartDelay(qint64 nowMs) const;
    // How many requests may be out at once now (the slow start's window,
    // else the slot count).
    int Window() const { return window_; }
    void Started(qint64 nowMs);
    // An attempt started at `startedMs` brought an answer (or any outcome
    // that is not a push-back).
    void Answered(qint64 startedMs, qint64 nowMs);
    // An attempt started at `startedMs` was refused with `cause`;
    // `retryAfterS` as in Kesta::Result (-1: none). Attempts started before
    // the last reaction belong to the same push-back and only lengthen the
    // pause to their Retry-After.
    void PushedBack(qint64 startedMs, qint64 nowMs, Cause cause, int retryAfterS);

    // Whether the service has pushed back in this run: from then on the run
    // is paced.
    bool Paced() const { return rate_ > 0; }
    // The pace's interval between starts now: the least interval before any
    // push-back, never below it after.
    qint64 IntervalMs(qint64 nowMs) const;
    // The end of the current pause, if one holds the run now.
    std::optional<qint64> PausedUntil(qint64 nowMs) const;
    Cause LastCause() const { return lastCause_; }
    const Tuning& Tunings() const { return tuning_; }
    // How many separate push-backs (each a reaction of the pace) the run had.
    int PushBacks() const { return pushBacks_; }

private:
    double RateAt(qint64 nowMs) const;  // requests per second, 0: not paced
    // Per second of the last window that was not paused.
    double PerSecond(const std::deque<qint64>& times, qint64 nowMs) const;
    void Forget(qint64 nowMs);

    Tuning tuning_;
    qint64 leastMs_ = 0;
    int slots_ = 1;
    int window_ = 1;
    std::optional<qint64> lastStartMs_;
    std::optional<qint64> firstStartMs_;
    std::deque<qint64> answers_;  // when answers came, the last window's
    std::deque<qint64> starts_;   // when requests started, the last window's
    // The rate right after the last reaction, the delivery rate it came
    // from, and when.
    double rate_ = 0;
    double target_ = 0;
    qint64 cutMs_ = 0;
    qint64 pauseUntilMs_ = 0;
    qint64 pauseMs_ = 0;
    std::deque<std::pair<qint64, qint64>> pauses_;  // (from, to), the last window's
    int answersSincePause_ = 0;
    std::optional<qint64> lastRefusedMs_;
    Cause lastCause_ = Cause::None;
    int pushBacks_ = 0;
};

namespace PaceText {
// Status panel 0 while the pace holds the run back: 服务限流,每1.5秒查询1个
// (paced), 服务拒绝访问,暂停30秒后继续 or 服务限流,暂停5秒后继续 (paused).
QString Paced(qint64 intervalMs);
QString Paused(RunPace::Cause cause, qint64 leftMs);
// 预计剩余3分20秒, 预计剩余45秒, 预计剩余1小时5分.
QString TimeLeft(qint64 leftMs);
}  // namespace PaceText
