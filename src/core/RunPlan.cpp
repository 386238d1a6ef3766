#include "core/RunPlan.h"

#include <algorithm>
#include <bit>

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

// The last ten outcomes, one bit each: a page without the details row.
constexpr unsigned kRecentMask = 0x3ff;
// A line refused this often with nothing answered between fails all the
// same: the service may refuse it alone with no other line left to tell.
constexpr int kMostRefusals = 8;
// Refusals of one line each after other lines were answered that make it the
// domain's: one can be the edge of the service's limit.
constexpr int kStrikes = 2;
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
    starts_ = 0;
    recent_ = 0;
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

RunPlan::Step RunPlan::Next(qint64 nowMs) {
    Step step;
    if (stopped_) {
        step.kind = out_ == 0 ? Kind::Complete : Kind::Busy;
        return step;
    }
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
        return step;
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
        return step;
    }
    step.kind = Kind::Ask;
    step.entry = *entry;
    step.retry = retry;
    return step;
}

void RunPlan::Started(const Step& step, qint64 nowMs) {
    if (step.kind != Kind::Ask) return;
    if (!back_.empty() && back_.front().first == step.entry) {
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
    attempts_[step.entry] = {nowMs, answers_};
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
    if (stopped_) {
        verdict.done = true;
        ++done_;
        return verdict;
    }
    const bool answered = result.outcome != Kesta::Outcome::NoAnswer;
    RunPace::Cause cause = RunPace::CauseOf(result);
    if (pace_.Tunings().lostIsPushBack && (result.reason == Kesta::Reason::ConnectionLost ||
                                           result.reason == Kesta::Reason::TimedOut))
        cause = RunPace::Cause::Throttled;
    if (answered) {
        ++answers_;
        recent_ = (recent_ << 1) & kRecentMask;
    } else if (result.reason == Kesta::Reason::NoDetailsRow && answers_ > 0 &&
               ReadsAsHostName(record_.Domain(entry))) {
        // One such page is the domain's; several among the last outcomes
        // after answers came are the service's block page served as an
        // answer.
        recent_ = ((recent_ << 1) | 1) & kRecentMask;
        const int block = pace_.Tunings().blanksInTenAreBlock;
        if (block > 0 && std::popcount(recent_) >= block) cause = RunPace::Cause::Forbidden;
    } else {
        recent_ = (recent_ << 1) & kRecentMask;
    }
    if (auto_ && cause != RunPace::Cause::None) {
        // Refused again with answers of other lines in between: the service
        // refuses this domain, not the run.
        Refusals& before = refused_[entry];
        if (before.count > 0 && attempt.answersBefore > before.answers) ++before.strikes;
        const bool domains = before.strikes >= kStrikes || before.count >= kMostRefusals;
        if (!domains) {
            pace_.PushedBack(attempt.startedMs, nowMs, cause, result.retryAfterS);
            ++before.count;
            before.answers = answers_;
            back_.emplace_back(entry, starts_);
            verdict.again = verdict.refused = true;
            return verdict;
        }
    } else if (auto_) {
        pace_.Answered(attempt.startedMs, nowMs);
    }
    if (!answered && schedule_.Failed(entry, result, nowMs)) {
        verdict.again = true;
        return verdict;
    }
    verdict.done = true;
    ++done_;
    return verdict;
}

void RunPlan::Dropped(int entry) {
    if (attempts_.erase(entry)) --out_;
}

void RunPlan::Returned(int entry) {
    if (!attempts_.erase(entry)) return;
    --out_;
    back_.emplace_front(entry, -1);
}

void RunPlan::Stop() {
    stopped_ = true;
    schedule_.Clear();
    held_.reset();
    back_.clear();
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
