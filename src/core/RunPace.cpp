#include "core/RunPace.h"

#include <algorithm>
#include <cmath>
#include <utility>

RunPace::Cause RunPace::CauseOf(const Kesta::Result& result) {
    if (result.outcome != Kesta::Outcome::NoAnswer) return Cause::None;
    if (result.reason != Kesta::Reason::HttpStatus) return Cause::None;
    if (result.httpStatus == 403) return Cause::Forbidden;
    if (result.httpStatus == 429 || result.httpStatus == 503 || result.retryAfterS > 0)
        return Cause::Throttled;
    return Cause::None;
}

void RunPace::Restart(qint64 leastIntervalMs, int slotCount, const Tuning& tuning) {
    *this = RunPace();
    tuning_ = tuning;
    leastMs_ = std::max<qint64>(0, leastIntervalMs);
    slots_ = std::max(1, slotCount);
    window_ = tuning_.slowStart ? 1 : slots_;
}

double RunPace::RateAt(qint64 nowMs) const {
    if (rate_ <= 0) return 0;
    // The climb starts when the pause ends: CUBIC's concave return to the
    // target, then its convex probe above it, K the time of the return.
    const double t = double(std::max<qint64>(0, nowMs - std::max(cutMs_, pauseUntilMs_))) / 1000;
    const double k = std::max(1.0, tuning_.probeAnswers / target_);
    if (t < k) return target_ - (target_ - rate_) * std::pow(1 - t / k, 3);
    return target_ * (1 + tuning_.probeGrowth * std::pow((t - k) / k, 3));
}

qint64 RunPace::IntervalMs(qint64 nowMs) const {
    const double rate = RateAt(nowMs);
    if (rate <= 0) return leastMs_;
    return std::max(leastMs_, qint64(std::ceil(1000 / rate)));
}

qint64 RunPace::StartDelay(qint64 nowMs) const {
    qint64 delay = std::max<qint64>(0, pauseUntilMs_ - nowMs);
    if (lastStartMs_ && rate_ > 0)
        delay = std::max(delay, *lastStartMs_ + IntervalMs(nowMs) - nowMs);
    return delay;
}

std::optional<qint64> RunPace::PausedUntil(qint64 nowMs) const {
    if (pauseUntilMs_ > nowMs) return pauseUntilMs_;
    return std::nullopt;
}

void RunPace::Forget(qint64 nowMs) {
    const qint64 from = nowMs - kHistoryMs;
    while (!answers_.empty() && answers_.front() <= from) answers_.pop_front();
    while (!starts_.empty() && starts_.front() <= from) starts_.pop_front();
    while (!pauses_.empty() && pauses_.front().second <= from) pauses_.pop_front();
}

void RunPace::Started(qint64 nowMs) {
    if (!firstStartMs_) firstStartMs_ = nowMs;
    lastStartMs_ = lastStartMs_ ? std::max(*lastStartMs_, nowMs) : nowMs;
    starts_.push_back(nowMs);
    Forget(nowMs);
}

void RunPace::Answered(qint64 /*startedMs*/, qint64 nowMs) {
    answers_.push_back(nowMs);
    ++answersSincePause_;
    Forget(nowMs);
    if (rate_ <= 0 && window_ < slots_) ++window_;
}

double RunPace::PerSecond(const std::deque<qint64>& times, qint64 nowMs) const {
    // The service's rate may have changed at a push-back: only what came
    // since the last one counts, once it spans enough.
    qint64 floor = firstStartMs_.value_or(nowMs);
    if (pushBacks_ > 0 && nowMs - pauseUntilMs_ >= tuning_.minSpanMs)
        floor = std::max(floor, pauseUntilMs_);
    qint64 from = std::max(nowMs - tuning_.windowMs, floor);
    auto first = std::upper_bound(times.begin(), times.end(), from);
    // A slow service answers few in the window: it is widened back to the
    // minAnswers-th last, counted from that one on, so that one answer more
    // or less does not swing the rate.
    if (times.end() - first < tuning_.minAnswers) {
        const auto widest = std::upper_bound(times.begin(), times.end(), floor);
        if (times.end() - widest > tuning_.minAnswers) {
            first = times.end() - tuning_.minAnswers;
            from = *(first - 1);
        } else if (widest != times.end() && times.end() - widest > 1 &&
                   times.end() - first < times.end() - widest) {
            from = *widest;
            first = widest + 1;
        }
    }
    qint64 span = nowMs - from;
    for (const auto& [pausedFrom, pausedTo] : pauses_)
        span -= std::max<qint64>(0, std::min(pausedTo, nowMs) - std::max(pausedFrom, from));
    span = std::max(span, tuning_.minSpanMs);
    return double(times.end() - first) * 1000 / double(span);
}

void RunPace::PushedBack(qint64 startedMs, qint64 nowMs, Cause cause, int retryAfterS) {
    const qint64 retryAfterMs = retryAfterS > 0 ? qint64(retryAfterS) * 1000 : 0;
    const std::optional<qint64> lastRefusedMs = std::exchange(lastRefusedMs_, nowMs);
    if (cause == Cause::Forbidden || lastCause_ == Cause::None) lastCause_ = cause;
    if (pushBacks_ > 0 && startedMs < cutMs_) {
        // Sent at the old pace: the reaction to it has been made.
        if (nowMs + retryAfterMs > pauseUntilMs_) {
            pauseUntilMs_ = std::min(nowMs + retryAfterMs, cutMs_ + kMaxPauseMs);
            if (!pauses_.empty()) pauses_.back().second = pauseUntilMs_;
        }
        return;
    }
    lastCause_ = cause;
    Forget(nowMs);
    // Refused before any answer came since the last pause: the pause was too
    // short, whatever the rate.
    const bool again = pushBacks_ > 0 && answersSincePause_ == 0;
    double delivered = PerSecond(answers_, nowMs);
    if (lastRefusedMs && nowMs - *lastRefusedMs <= tuning_.windowMs &&
        nowMs - *lastRefusedMs >= tuning_.minSpanMs) {
        // A token bucket is empty when it refuses: what it answered between
        // two refusals is what it refilled, its own rate (the pause included:
        // it refills then too).
        const auto count =
            answers_.end() - std::upper_bound(answers_.begin(), answers_.end(), *lastRefusedMs);
        delivered = std::min(delivered, double(count) * 1000 / double(nowMs - *lastRefusedMs));
    }
    const double slowest = 1000.0 / double(tuning_.slowestIntervalMs);
    if (again) {
        // Still refused right after the pause: the pause grows, the rate that
        // was cut for this push-back stays.
    } else if (delivered > 0) {
        // The service answered about its own rate while it refused the rest
        // (BBR's delivery rate); sent slower than that, the rate was too high
        // all the same.
        const double sent = rate_ > 0 ? RateAt(nowMs) : PerSecond(starts_, nowMs);
        target_ = std::max(sent > 0 ? std::min(delivered, sent) : delivered, slowest);
        rate_ = std::max(target_ * tuning_.backoff, slowest);
    } else if (rate_ > 0) {
        // Nothing answered in the window at a learnt pace: a block.
        target_ = std::max(RateAt(nowMs) * tuning_.blockBackoff, slowest);
        rate_ = std::max(target_ * tuning_.backoff, slowest);
    }
    // Nothing answered yet at all (the service down, or in maintenance):
    // only the pause, then a slow start again.

    if (again) {
        pauseMs_ = std::min(pauseMs_ * 2, kMaxPauseMs);
    } else {
        const qint64 interval = rate_ > 0 ? qint64(1000 / rate_) : 0;
        pauseMs_ = std::max(tuning_.minPauseMs, tuning_.pauseIntervals * interval);
    }
    ++pushBacks_;
    answersSincePause_ = 0;
    cutMs_ = nowMs;
    pauseUntilMs_ = nowMs + std::min(std::max(pauseMs_, retryAfterMs), kMaxPauseMs);
    pauses_.emplace_back(nowMs, pauseUntilMs_);
    window_ = rate_ > 0 ? slots_ : (tuning_.slowStart ? 1 : slots_);
}

namespace PaceText {

namespace {
QString Seconds(qint64 ms) {
    // Tenths, without a trailing .0.
    const qint64 tenths = (ms + 50) / 100;
    if (tenths % 10 == 0) return QString::number(tenths / 10);
    return QString::number(double(tenths) / 10, 'f', 1);
}
}  // namespace

QString Paced(qint64 intervalMs) {
    return QStringLiteral("服务限流,每%1秒查询1个").arg(Seconds(std::max<qint64>(intervalMs, 100)));
}

QString Paused(RunPace::Cause cause, qint64 leftMs) {
    const qint64 s = std::max<qint64>(1, (leftMs + 999) / 1000);
    return (cause == RunPace::Cause::Forbidden ? QStringLiteral("服务拒绝访问,暂停%1秒后继续")
                                               : QStringLiteral("服务限流,暂停%1秒后继续"))
        .arg(s);
}

QString TimeLeft(qint64 leftMs) {
    const qint64 s = std::max<qint64>(1, (leftMs + 999) / 1000);
    if (s < 60) return QStringLiteral("预计剩余%1秒").arg(s);
    if (s < 3600) {
        const qint64 m = s / 60, rest = s % 60;
        return rest ? QStringLiteral("预计剩余%1分%2秒").arg(m).arg(rest)
                    : QStringLiteral("预计剩余%1分").arg(m);
    }
    const qint64 h = s / 3600, m = (s % 3600) / 60;
    return m ? QStringLiteral("预计剩余%1小时%2分").arg(h).arg(m)
             : QStringLiteral("预计剩余%1小时").arg(h);
}

}  // namespace PaceText
