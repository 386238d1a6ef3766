#include "core/RunPlan.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/RunHistory.h"
#include "core/RunRecord.h"

namespace {

// Whether a line reads as a host name: labels of letters, digits and
// hyphens (any non-ASCII letter, for IDN) joined by dots, at least two.
bool ReadsAsHostName(const QString& line) {
    const QString host = line.trimmed();
    if (host.size() < 3 || host.size() > 253 || !host.contains(u'.')) return false;
    for (const QString& label : host.split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            if (!(c.isLetterOrNumber() || c == u'-')) return false;
        }
    }
    return true;
}

}  // namespace

void RunPlan::Begin(const RunSettings& settings, bool autoPace, int slotCount, int lines,
                    std::function<int()> listLines, const RunPace::Tuning& tuning,
                    RunRecord::Ask which) {
    schedule_.Restart(settings);
    pace_.Restart(settings.Clamped().IntervalMs(), slotCount, tuning);
    auto_ = autoPace;
    stopped_ = false;
    listLines_ = std::move(listLines);
    which_ = which;
    cursor_ = 0;
    lines_ = lines;
    done_ = out_ = answers_ = 0;
    history_ = nullptr;
    held_.reset();
    back_.clear();
    attempts_.clear();
    refused_.clear();
    own_.clear();
    starts_ = 0;
    fresh_ = 0;
    probeOut_ = false;
    lastRefused_ = false;
    alone_.clear();
    lastEndMs_ = 0;
    aloneRefused_ = 0;
    again_ = {};
    giveUpMs_ = qint64(settings.Clamped().giveUpMin) * 60000;
    heardMs_.reset();
    refusedSinceHeard_ = false;
    gaveUp_ = false;
}

void RunPlan::StartFrom(double perSecond) {
    if (auto_) pace_.StartFrom(perSecond);
}

std::optional<int> RunPlan::NewLine() {
    if (listLines_) {
        if (record_.Dispatched() < listLines_()) return record_.Dispatched();
        return std::nullopt;
    }
    // Entries before the cursor have been asked in this run already.
    const int next = record_.NextToAsk(cursor_, which_);
    cursor_ = next < 0 ? record_.Count() : next;
    if (next < 0) return std::nullopt;
    return next;
}

bool RunPlan::NewLinesLeft() const {
    if (listLines_) return record_.Dispatched() < listLines_();
    return record_.NextToAsk(cursor_, which_) >= 0;
}

RunPlan::Step RunPlan::Next(qint64 nowMs) {
    Step step;
    if (!heardMs_) heardMs_ = nowMs;
    if (!stopped_ && GiveUpAt() && nowMs >= *GiveUpAt()) {
        // Nothing but refusals for so long: the service is closed to this
        // client. The lines left keep no outcome, for a later run.
        Stop();
        gaveUp_ = true;
    }
    if (stopped_) {
        step.kind = out_ == 0 ? Kind::Complete : Kind::Busy;
        return step;
    }
    if (!alone_.empty()) return AloneStep(nowMs);
    std::optional<int> entry;
    bool retry = true;
    const bool backReady = !back_.empty() && back_.front().second < starts_;
    if (backReady) {
        entry = back_.front().first;
    } else {
        if (!held_) held_ = schedule_.TakeDue(nowMs);
        if (held_) {
            entry = held_;
        } else if ((entry = NewLine())) {
            retry = false;
        } else if (!back_.empty()) {
            entry = back_.front().first;
        }
    }
    if (!entry) {
        const std::optional<qint64> due = schedule_.NextDueAt();
        if (!due) {
            step.kind = out_ == 0 ? Kind::Complete : Kind::Busy;
            return step;
        }
        step.kind = Kind::Wait;
        step.waitMs = std::max<qint64>(*due - nowMs, schedule_.StartDelay(nowMs));
        if (auto_) step.waitMs = std::max(step.waitMs, pace_.StartDelay(nowMs));
        return WakeToGiveUp(step, nowMs);
    }
    // A refused line goes back only once the service answered something
    // since it was refused; else a line answered in this run is asked first
    // (its answer is not shown again): answered, the service is open and the
    // refusal may be the line's own; refused, the service refuses everyone.
    bool probe = false;
    if (retry && !back_.empty() && back_.front().first == *entry) {
        const auto it = refused_.find(*entry);
        if (it != refused_.end() && it->second.answers == answers_ && record_.AnsweredCount() > 0) {
            if (probeOut_) return step;  // Busy: the probe tells
            entry = record_.Answered(record_.AnsweredCount() - 1);
            probe = true;
        }
    }
    if (!retry && history_) {
        if (history_->Reusable(*entry)) {
            step.kind = Kind::Reuse;
            step.entry = *entry;
            return step;
        }
    }
    if (auto_ && out_ >= pace_.Window()) return step;  // Busy: slow start
    qint64 delay = schedule_.StartDelay(nowMs);
    if (auto_) delay = std::max(delay, pace_.StartDelay(nowMs));
    if (delay > 0) {
        step.kind = Kind::Wait;
        step.waitMs = delay;
        step.paced = true;
        return WakeToGiveUp(step, nowMs);
    }
    step.kind = Kind::Ask;
    step.entry = *entry;
    step.retry = retry;
    step.probe = probe;
    return step;
}

RunPlan::Step RunPlan::AloneStep(qint64 nowMs) const {
    Step step;  // Busy until every attempt out has come back
    if (out_ > 0) return step;
    const qint64 readyMs =
        std::max(lastEndMs_ + pace_.Tunings().aloneAfterIntervals * pace_.IntervalMs(nowMs),
                 nowMs + std::max(schedule_.StartDelay(nowMs), pace_.StartDelay(nowMs)));
    if (readyMs > nowMs) {
        step.kind = Kind::Wait;
        step.waitMs = readyMs - nowMs;
        step.paced = true;
        return WakeToGiveUp(step, nowMs);
    }
    step.kind = Kind::Ask;
    step.entry = alone_.front();
    step.retry = true;
    return step;
}

void RunPlan::Started(const Step& step, qint64 nowMs) {
    if (step.kind != Kind::Ask) return;
    bool alone = false;
    if (step.probe) {
        probeOut_ = true;
    } else if (!alone_.empty() && alone_.front() == step.entry) {
        alone_.pop_front();
        record_.MarkAsked(step.entry);
        alone = true;
    } else if (!back_.empty() && back_.front().first == step.entry) {
        back_.pop_front();
        record_.MarkAsked(step.entry);
    } else if (held_ && *held_ == step.entry) {
        held_.reset();
        record_.MarkAsked(step.entry);
    } else {
        TakeLine(step.entry);
    }
    schedule_.Started(nowMs);
    pace_.Started(nowMs);
    attempts_[step.entry] = {nowMs, step.probe, alone};
    ++out_;
    ++starts_;
}

void RunPlan::TakeLine(int entry) {
    if (entry < record_.Dispatched())
        record_.MarkAsked(entry);
    else
        record_.Dispatch();
    cursor_ = entry + 1;
}

Kesta::Result RunPlan::Reused(const Step& step) {
    Kesta::Result result;
    if (step.kind != Kind::Reuse || !history_) return result;
    const std::optional<Kesta::Result> reused = history_->Reusable(step.entry);
    if (!reused) return result;
    TakeLine(step.entry);
    record_.SetOutcome(step.entry, *reused);
    history_->MarkReused(step.entry);
    ++done_;
    return *reused;
}

RunPlan::Verdict RunPlan::Took(int entry, const Kesta::Result& result, qint64 nowMs) {
    Verdict verdict;
    Attempt attempt;
    if (const auto it = attempts_.find(entry); it != attempts_.end()) {
        attempt = it->second;
        attempts_.erase(it);
        --out_;
    }
    lastEndMs_ = nowMs;
    if (attempt.probe) probeOut_ = false;
    if (stopped_) {
        if (!attempt.probe) {
            verdict.done = true;
            ++done_;
        }
        return verdict;
    }
    RunPace::Cause cause = auto_ ? RunPace::CauseOf(result) : RunPace::Cause::None;
    if (auto_ && pace_.Tunings().lostIsPushBack &&
        (result.reason == Kesta::Reason::ConnectionLost ||
         result.reason == Kesta::Reason::TimedOut))
        cause = RunPace::Cause::Throttled;
    // A page without the details row is the domain's own page or the
    // service's block page served as an answer; a line that reads as no host
    // name (junk in a user's list) only ever gets its own.
    if (auto_ && result.outcome == Kesta::Outcome::NoAnswer &&
        result.reason == Kesta::Reason::NoDetailsRow && ReadsAsHostName(record_.Domain(entry)))
        cause = RunPace::Cause::Forbidden;
    if (attempt.probe) {
        // Nothing of the line changes: only what the service said counts.
        if (cause != RunPace::Cause::None) {
            pace_.PushedBack(attempt.startedMs, nowMs, cause, result.retryAfterS);
            ++fresh_;
            refusedSinceHeard_ = true;
            lastRefused_ = true;
        } else {
            if (auto_) pace_.Answered(attempt.startedMs, nowMs);
            if (result.outcome != Kesta::Outcome::NoAnswer) ++answers_;
            heardMs_ = nowMs;
            refusedSinceHeard_ = false;
            lastRefused_ = false;
        }
        return verdict;
    }
    if (refused_.contains(entry)) again_.Add(cause != RunPace::Cause::None);
    // A line found refused by itself stays its own: its retries are
    // asked as without the pace.
    if (cause != RunPace::Cause::None && own_.contains(entry)) cause = RunPace::Cause::None;
    if (cause != RunPace::Cause::None) {
        Refusals& before = refused_[entry];
        // Refused while the service answered the outcome before it.
        const bool amid = !lastRefused_ && answers_ > 0;
        // Lines asked again after a refusal that are refused again about as
        // often as new lines are refused: the service's limit, not domains
        // of their own.
        const bool limitLike = again_.Count() >= 4 && again_.Share() < 0.75;
        if (before.count > 0) {
            // Refused again while the service answered the other lines, and
            // refused few lines it had not refused before: the domain's own
            // refusal, once it is not by chance.
            const int answersBetween = answers_ - before.answers;
            const int freshBetween = fresh_ - before.fresh;
            if (answersBetween > 0 && 2 * freshBetween <= answersBetween) ++before.strikes;
        }
        // Once the service has pushed back, a page without the details row
        // comes at the edge of its limit now and then, like a domain's own:
        // two more strikes make a line taken for its own by chance rare.
        const bool page = result.reason == Kesta::Reason::NoDetailsRow;
        const int strikes = (cause == RunPace::Cause::Throttled ? pace_.Tunings().throttledStrikes
                                                                : pace_.Tunings().domainStrikes) +
                            (page && pace_.Paced() ? 2 : 0);
        // Before the service has answered anything in this run nothing tells
        // a block page from a domain's own page: once every line has been
        // asked, one asked twice is its own (a 403 stays the service's, until
        // the run gives up).
        if (answers_ == 0 && before.count > 0 && page && !NewLinesLeft()) before.strikes = strikes;
        if (before.strikes < strikes) {
            if (before.count == 0) ++fresh_;
            // Once the service answered around it, a line's 403s or pages
            // without the details row look like its own: they go back to be
            // told, with no reaction (a 429 or 503 is the service's). A 403
            // or a page without the details row between two answers is as
            // likely a domain's own: the pace reacts to the second in a row.
            const bool isolated = pace_.Tunings().isolatedWaits &&
                                  cause == RunPace::Cause::Forbidden && amid && !limitLike;
            const bool ownLooking =
                cause == RunPace::Cause::Forbidden && before.strikes > 0 && !limitLike;
            if (!ownLooking && !isolated)
                pace_.PushedBack(attempt.startedMs, nowMs, cause, result.retryAfterS, entry);
            else
                pace_.Hold(nowMs);
            ++before.count;
            before.answers = answers_;
            before.fresh = fresh_;
            back_.emplace_back(entry, starts_);
            return SentBack(entry);
        }
        // Refused by itself so often: asked alone once before it ends so.
        if (auto_ && page && pace_.Paced() && pace_.Tunings().aloneAfterIntervals > 0 &&
            !attempt.alone && aloneRefused_ < 2) {
            pace_.Hold(nowMs);
            alone_.push_back(entry);
            return SentBack(entry);
        }
        // The domain's own: it ends with its reason as without the pace,
        // and the pace gives back what it took for it.
        if (attempt.alone) ++aloneRefused_;
        pace_.GiveBack(entry, nowMs);
        refused_.erase(entry);
        own_.insert(entry);
    } else if (auto_) {
        pace_.Answered(attempt.startedMs, nowMs);
    }
    heardMs_ = nowMs;
    refusedSinceHeard_ = false;
    lastRefused_ = false;
    const bool answered = result.outcome != Kesta::Outcome::NoAnswer;
    if (answered) ++answers_;
    if (!answered && schedule_.Failed(entry, result, nowMs)) {
        verdict.again = true;
        return verdict;
    }
    verdict.done = true;
    ++done_;
    return verdict;
}

RunPlan::Verdict RunPlan::SentBack(int entry) {
    // Refused with every other line: it keeps no outcome of its own.
    record_.Refused(entry);
    lastRefused_ = true;
    refusedSinceHeard_ = true;
    Verdict verdict;
    verdict.again = verdict.refused = true;
    return verdict;
}

std::optional<qint64> RunPlan::GiveUpAt() const {
    if (!auto_ || giveUpMs_ <= 0 || !refusedSinceHeard_ || !heardMs_) return std::nullopt;
    return *heardMs_ + giveUpMs_;
}

RunPlan::Step RunPlan::WakeToGiveUp(Step step, qint64 nowMs) const {
    if (const auto at = GiveUpAt()) step.waitMs = std::clamp<qint64>(*at - nowMs, 0, step.waitMs);
    return step;
}

void RunPlan::Dropped(int entry) {
    const auto it = attempts_.find(entry);
    if (it == attempts_.end()) return;
    if (it->second.probe) probeOut_ = false;
    attempts_.erase(it);
    --out_;
}

void RunPlan::Returned(int entry) {
    const auto it = attempts_.find(entry);
    if (it == attempts_.end()) return;
    const bool probe = it->second.probe;
    const bool alone = it->second.alone;
    Dropped(entry);
    if (alone)
        alone_.push_front(entry);
    else if (!probe)
        back_.emplace_front(entry, -1);
}

bool RunPlan::Probing(int entry) const {
    const auto it = attempts_.find(entry);
    return it != attempts_.end() && it->second.probe;
}

void RunPlan::Stop() {
    stopped_ = true;
    schedule_.Clear();
    held_.reset();
    back_.clear();
    alone_.clear();
}

std::optional<qint64> RunPlan::TimeLeftMs(qint64 nowMs) const {
    if (!auto_ || !pace_.Paced()) return std::nullopt;
    const qint64 left = std::max(0, lines_ - done_);
    qint64 ms = left * std::max<qint64>(pace_.IntervalMs(nowMs), 1);
    if (const auto until = pace_.PausedUntil(nowMs)) ms += *until - nowMs;
    return ms;
}

QString RunPlan::PaceStatus(qint64 nowMs) const {
    if (!auto_ || stopped_) return {};
    if (const auto until = pace_.PausedUntil(nowMs))
        return PaceText::Paused(pace_.LastCause(), *until - nowMs);
    if (!pace_.Paced()) return {};
    QString text = PaceText::Paced(pace_.IntervalMs(nowMs));
    if (const auto left = TimeLeftMs(nowMs)) text += u' ' + PaceText::TimeLeft(*left);
    return text;
}
