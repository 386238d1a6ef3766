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

void RunPace::StartFrom(double perSecond) {
    if (!(perSecond > 0) || !std::isfinite(perSecond)) return;
    target_ = std::max(perSecond, 1000.0 / double(tuning_.slowestIntervalMs));
    rate_ = target_;
    climbMs_ = qint64(1000.0 * tuning_.probeAnswers / target_);
    window_ = slots_;
    seeded_ = true;
}

double RunPace::RateAt(qint64 nowMs) const {
    if (rate_ <= 0) return 0;
    // The climb starts when the pause ends: CUBIC's concave return to the
    // target, then its convex probe above it, K the time of the return.
    const double t = double(std::max<qint64>(0, nowMs - std::max(cutMs_, pauseUntilMs_)));
    const double k = double(std::max<qint64>(1, climbMs_));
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

void RunPace::RoundTrip(qint64 ms) {
    const double sample = double(std::max<qint64>(0, ms));
    srttMs_ = srttMs_ > 0 ? srttMs_ + (sample - srttMs_) / 8 : std::max(sample, 1.0);
}

void RunPace::Started(qint64 nowMs) {
    if (!epochMs_) epochMs_ = nowMs;
    if (std::exchange(seeded_, false))
        cutMs_ = nowMs;  // an earlier run's rate: the climb starts now
    lastStartMs_ = lastStartMs_ ? std::max(*lastStartMs_, nowMs) : nowMs;
}

void RunPace::Answered(qint64 startedMs, qint64 nowMs) {
    if (answers_ == 0 && !refusals_.empty()) {
        // The service was closed before its first answer: what it refused
        // then says nothing of its rate.
        refusals_.clear();
        epochMs_ = startedMs;
    }
    ++answers_;
    ++answersSincePause_;
    refusedSinceMs_.reset();
    RoundTrip(nowMs - startedMs);
    if (window_ < slots_) ++window_;
}

std::pair<double, qint64> RunPace::Estimate(qint64 nowMs) const {
    const auto activeSpan = [&](qint64 from) {
        qint64 span = nowMs - from;
        qint64 paused = 0;
        for (const auto& [pausedFrom, pausedTo] : pauses_)
            paused += std::max<qint64>(0, std::min(pausedTo, nowMs) - std::max(pausedFrom, from));
        span -= qint64(tuning_.pausesLeftOut * double(paused));
        return span;
    };
    // Between two refusals a token bucket answers what it refilled: the
    // most recent span with enough answers, else the widest there is.
    qint64 answers = 0, span = 0;
    for (auto it = refusals_.rbegin(); it != refusals_.rend(); ++it) {
        answers = answers_ - it->answers;
        span = activeSpan(it->ms);
        if (answers >= tuning_.estimateAnswers) break;
    }
    if (answers > 0 && span > 0) return {double(answers) * 1000 / double(span), answers};
    // No refusal before: what it delivered since the epoch began, its burst
    // in it, so at least its rate.
    answers = answers_;
    span = activeSpan(epochMs_.value_or(nowMs));
    if (answers > 0 && span > 0) return {double(answers) * 1000 / double(span), answers};
    return {0, 0};
}

RunPace::Reaction RunPace::Saved() const {
    return {rate_,         target_,    cutMs_,          climbMs_,
            pauseUntilMs_, pauseMs_,   refusedSinceMs_, answersSincePause_,
            pushBacks_,    lastCause_, window_};
}

void RunPace::PushedBack(qint64 startedMs, qint64 nowMs, Cause cause, int retryAfterS, int line) {
    RoundTrip(nowMs - startedMs);
    const qint64 retryAfterMs = retryAfterS > 0 ? qint64(retryAfterS) * 1000 : 0;
    const bool first = refusals_.empty();
    const auto remember = [&] {
        refusals_.push_back({nowMs, answers_, line});
        if (refusals_.size() > 64) refusals_.pop_front();
        if (!refusedSinceMs_) refusedSinceMs_ = nowMs;
    };
    if (pushBacks_ > 0 && startedMs < cutMs_) {
        // Sent at the old pace: the reaction to it has been made.
        if (!made_.empty() && made_.back().line != line) made_.back().shared = true;
        if (cause == Cause::Forbidden) lastCause_ = cause;
        if (nowMs + retryAfterMs > pauseUntilMs_) {
            pauseUntilMs_ = std::min(nowMs + retryAfterMs, cutMs_ + kMaxPauseMs);
            if (!pauses_.empty()) pauses_.back().second = pauseUntilMs_;
        }
        remember();
        return;
    }
    made_.push_back({line, Saved()});
    if (made_.size() > 64) made_.pop_front();
    lastCause_ = cause;
    // Refused before any answer came since the last pause: the pause was too
    // short, whatever the rate.
    const bool again = pushBacks_ > 0 && answersSincePause_ == 0;
    const double slowest = 1000.0 / double(tuning_.slowestIntervalMs);
    if (!again) {
        auto [estimate, basis] = Estimate(nowMs);
        if (first && estimate > 0) {
            // What it delivered before its first refusal holds its burst: the
            // rate is at most that spread over the time it asks to wait too.
            const double span = double(basis) * 1000 / estimate;
            estimate =
                double(basis) * 1000 / (span + double(std::max(retryAfterMs, RoundTripMs())));
        }
        if (estimate > 0) {
            // Refused at the rate sent: the service's is lower.
            const double sent = rate_ > 0 ? RateAt(nowMs) : estimate;
            target_ = std::max(std::min(estimate, sent), slowest);
            rate_ = std::max(target_ * tuning_.backoff, slowest);
            // An estimate of a few answers may be low: climb back quickly.
            const qint64 climbAnswers =
                std::clamp<qint64>(basis, tuning_.quickAnswers, tuning_.probeAnswers);
            climbMs_ = std::max(qint64(1000.0 * double(climbAnswers) / target_), 2 * RoundTripMs());
            // The first rate comes from what the service delivered with its
            // burst: feel the way up to it again.
            window_ = first && tuning_.slowStart ? 1 : slots_;
        }
        // Nothing answered yet at all (the service down, or in maintenance):
        // only the pause, then a slow start again.
    }
    remember();
    if (again) {
        // The pause grows, but never beyond a share of the time refused so
        // far: a block that ends is seen soon after.
        const qint64 refusedMs = nowMs - refusedSinceMs_.value_or(nowMs);
        const qint64 grown = qint64(double(pauseMs_) * tuning_.pauseGrowth);
        const qint64 bound = qint64(double(refusedMs) * tuning_.pauseShareOfRefused);
        pauseMs_ = std::max(pauseMs_, std::min(grown, bound));
    } else {
        const qint64 interval = rate_ > 0 ? qint64(1000 / rate_) : 0;
        pauseMs_ = std::max<qint64>({tuning_.pauseIntervals * interval, RoundTripMs(), 1});
    }
    pauseMs_ = std::min(pauseMs_, kMaxPauseMs);
    ++pushBacks_;
    answersSincePause_ = 0;
    cutMs_ = nowMs;
    pauseUntilMs_ = nowMs + std::min(std::max(pauseMs_, retryAfterMs), kMaxPauseMs);
    pauses_.emplace_back(nowMs, pauseUntilMs_);
    if (pauses_.size() > 64) pauses_.pop_front();
    if (rate_ > 0 && !first) window_ = slots_;
}

void RunPace::Hold(qint64 nowMs) {
    if (rate_ <= 0 || RateAt(nowMs) <= target_) return;
    rate_ = target_;
    cutMs_ = nowMs;
}

void RunPace::GiveBack(int line, qint64 nowMs) {
    // Its refusals said nothing of the service's bucket.
    std::erase_if(refusals_, [line](const Refusal& r) { return r.line == line; });
    for (Made& m : made_) m.givenBack = m.givenBack || m.line == line;
    // The latest reactions, while they were all some line's own, are undone:
    // the pace is as before the first of them.
    std::optional<Reaction> before;
    while (!made_.empty() && made_.back().givenBack && !made_.back().shared) {
        before = made_.back().before;
        made_.pop_back();
    }
    if (!before) return;
    const Reaction& r = *before;
    rate_ = r.rate;
    target_ = r.target;
    cutMs_ = r.cutMs;
    climbMs_ = r.climbMs;
    pauseUntilMs_ = std::min(pauseUntilMs_, std::max(r.pauseUntilMs, nowMs));
    pauseMs_ = r.pauseMs;
    refusedSinceMs_ = r.refusedSinceMs;
    answersSincePause_ = std::max(answersSincePause_, r.answersSincePause);
    pushBacks_ = r.pushBacks;
    lastCause_ = r.lastCause;
    window_ = std::max(window_, r.window);
}

double RunPace::LearntRate(qint64 nowMs) const {
    if (rate_ <= 0) return 0;
    // What it answered since the last pause, once the climb is past: the
    // service allowed at least that.
    const qint64 from = std::max(cutMs_, pauseUntilMs_);
    double sustained = 0;
    if (nowMs - from >= climbMs_ && nowMs > from)
        sustained = double(answersSincePause_) * 1000 / double(nowMs - from);
    return std::max(target_, sustained);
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

QString GaveUp(int minutes) {
    return QStringLiteral("服务%1分钟无应答,已停止查询").arg(minutes);
}

}  // namespace PaceText
