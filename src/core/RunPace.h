#pragma once

#include <QString>
#include <QtGlobal>
#include <deque>
#include <optional>

#include "core/Lookup.h"

// The pace's knobs, chosen by measurement: bench/bench_pace runs RunPlan
// against a family of simulated services in virtual time (bash bench/run.sh
// --pace) and takes any of them as an option. None of them is a length of
// time: every time the pace keeps is a multiple of what the run measures (the
// service's answers, the requests' round trips), so that one service at four
// times the speed is paced the same way, four times as fast.
struct PaceTuning {
    // Start with one request out and one more for each answer, up to the
    // run's count (TCP's slow start), rather than the whole count at once;
    // again after the first push-back, until the rate is known.
    bool slowStart = true;
    // The service's rate is what it answered between two of its refusals (a
    // token bucket refills its own rate between them), over the most recent
    // span that holds at least this many answers.
    int estimateAnswers = 8;
    // After a push-back the rate is this share of the estimate.
    double backoff = 0.9;
    // The climb back to the estimate takes as long as the answers the
    // estimate stands on (a few: quick, the estimate may be low), between
    // these two counts; the probe above it then grows by probeGrowth of the
    // rate in that time, eight times that in twice the time (CUBIC's convex
    // half).
    int quickAnswers = 4;
    int probeAnswers = 60;
    double probeGrowth = 2.0;
    // A pause without a Retry-After is this many intervals of the new rate,
    // and at least one round trip.
    int pauseIntervals = 2;
    // Refused again before an answer came: the pause grows by this factor,
    // but is never longer than this share of the time refused so far, so that
    // a block that ends is noticed within 1 + share times its length.
    double pauseGrowth = 2.0;
    double pauseShareOfRefused = 0.5;
    // How much of the run's pauses the spans of an estimate leave out (0 to
    // 1): the bucket may overflow in a long pause, which would read as a
    // slow rate; left out whole, a refill in it reads as a fast one.
    double pausesLeftOut = 0.75;

    // Refusals of one line, each while the service answered other lines,
    // that make them the domain's own (one can be the edge of the service's
    // limit); a 429 or 503 is the service's pace far more often.
    int domainStrikes = 2;
    int throttledStrikes = 3;
    // A 403 or a page without the details row between two answers is as
    // likely a domain's own: whether the pace waits for the second in a row.
    bool isolatedWaits = true;
    // Before a line of a paced run ends on a page without the details row as
    // its own, it is asked once alone: nothing else out, and this many of the
    // pace's intervals after the last attempt came back. A limit has room
    // for it then; only a domain's own page stays. Its strikes alone can be
    // fooled at the edge of a limit: a refused line goes back right behind
    // another start, and may meet the empty bucket every time. Once two lines
    // asked alone kept their pages, the run's pages are taken as the domains'
    // own without it. 0: no such ask.
    int aloneAfterIntervals = 1;
    // Whether a lost connection or a time-out is push-back too; off: a
    // service that drops a few requests at random would slow every run, and
    // those lines have their retries (see bench_pace resets=).
    bool lostIsPushBack = false;
    // No pace goes below one request in this long (a floor the user would
    // rather see a run give up at).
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
// Retry-After, then the run goes on a little below the rate the service was
// seen to answer between its refusals, climbs back to that rate and then
// probes above it, CUBIC-like. A push-back before any answer came since the
// last pause lengthens the pause, by at most half the time refused so far;
// the user's least interval is a floor the pace never goes below.
//
// A reaction can be given back: the plan finds that the refusals it reacted
// to were one domain's, not the service's.
class RunPace {
public:
    static constexpr qint64 kMaxPauseMs = 3600 * 1000;

    using Tuning = PaceTuning;

    // What the service said by refusing a request.
    enum class Cause : quint8 {
        None,
        Throttled,  // 429, 503, or a Retry-After
        Forbidden,  // 403, or a page without the details row that is a block page
    };
    // Whether an attempt's result may be the service pushing back on the
    // pace (the plan tells a domain's own refusals apart). Time-outs, lost
    // connections and other statuses are not: see bench_pace.
    static Cause CauseOf(const Kesta::Result& result);

    RunPace() = default;

    // A new run: nothing learnt, `leastIntervalMs` the floor of the pace,
    // `slotCount` how many requests the run keeps out at most.
    void Restart(qint64 leastIntervalMs, int slotCount, const Tuning& tuning = {});
    // A rate learnt by an earlier run against the same service (requests
    // a second): the run starts paced at it, without a slow start, and
    // probes upward from there. Right after Restart.
    void StartFrom(double perSecond);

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
    // `retryAfterS` as in Kesta::Result (-1: none); `line` names what was
    // refused, for GiveBack. Attempts started before the last reaction belong
    // to the same push-back and only lengthen the pause to their Retry-After.
    void PushedBack(qint64 startedMs, qint64 nowMs, Cause cause, int retryAfterS, int line = -1);
    // A refusal that may be one domain's own: no reaction, but the probe
    // above the estimate starts again from it.
    void Hold(qint64 nowMs);
    // The refusals of `line` were its own: the reactions to them are undone
    // (the rate and the pause as they were before the first), where no other
    // line's refusal had a part in them.
    void GiveBack(int line, qint64 nowMs);

    // Whether the service has pushed back in this run (or an earlier run's
    // rate was given): from then on the run is paced.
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
    // The rate to remember for the next run against this service (requests
    // a second): what the service was seen to allow, 0 when the run learnt
    // nothing (no push-back).
    double LearntRate(qint64 nowMs) const;

private:
    double RateAt(qint64 nowMs) const;  // requests per second, 0: not paced
    // The service's rate as its refusals show it, with the answers it stands
    // on; the delivery since the run began when no refusal came before.
    std::pair<double, qint64> Estimate(qint64 nowMs) const;
    qint64 RoundTripMs() const { return srttMs_ > 0 ? qint64(srttMs_) : 0; }
    void RoundTrip(qint64 ms);

    // What a reaction changes, kept to give it back.
    struct Reaction {
        double rate = 0, target = 0;
        qint64 cutMs = 0, climbMs = 0, pauseUntilMs = 0, pauseMs = 0;
        std::optional<qint64> refusedSinceMs;
        int answersSincePause = 0;
        int pushBacks = 0;
        Cause lastCause = Cause::None;
        int window = 1;
    };
    Reaction Saved() const;
    // A reaction, with whose refusal made it and the pace before it.
    struct Made {
        int line = -1;
        Reaction before;
        bool shared = false;     // another line's refusal joined it
        bool givenBack = false;  // its line's refusals were the line's own
    };

    Tuning tuning_;
    qint64 leastMs_ = 0;
    int slots_ = 1;
    int window_ = 1;
    std::optional<qint64> lastStartMs_;
    double srttMs_ = 0;   // smoothed round trip
    qint64 answers_ = 0;  // answers of the run
    // The run's last refusals, the most recent last: when, the run's answers
    // then, and whose; the estimate reads spans between them.
    struct Refusal {
        qint64 ms = 0;
        qint64 answers = 0;
        int line = -1;
    };
    std::deque<Refusal> refusals_;
    std::deque<std::pair<qint64, qint64>> pauses_;  // the last pauses, from and to
    // Where the estimate's history begins: the run's first start, or the
    // first answer of a service that was closed until then.
    std::optional<qint64> epochMs_;
    bool seeded_ = false;  // StartFrom: the climb starts at the first start
    // The rate right after the last reaction, the estimate it came from, when,
    // and how long the climb back takes.
    double rate_ = 0;
    double target_ = 0;
    qint64 cutMs_ = 0;
    qint64 climbMs_ = 1000;
    qint64 pauseUntilMs_ = 0;
    qint64 pauseMs_ = 0;
    int answersSincePause_ = 0;
    // The first refusal since the last answer (a block's start).
    std::optional<qint64> refusedSinceMs_;
    Cause lastCause_ = Cause::None;
    int pushBacks_ = 0;
    std::deque<Made> made_;  // the last reactions, the latest last
};

namespace PaceText {
// Status panel 0 while the pace holds the run back: 服务限流,每1.5秒查询1个
// (paced), 服务拒绝访问,暂停30秒后继续 or 服务限流,暂停5秒后继续 (paused).
QString Paced(qint64 intervalMs);
QString Paused(RunPace::Cause cause, qint64 leftMs);
// 预计剩余3分20秒, 预计剩余45秒, 预计剩余1小时5分.
QString TimeLeft(qint64 leftMs);
// Status panel 0 when a run stopped by itself: the service answered nothing
// for `minutes` minutes.
QString GaveUp(int minutes);
}  // namespace PaceText
