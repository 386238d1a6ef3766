/*
 * Compares a run's answers with the ones known before it. SetPrevious supplies the earlier
 * answers, and PreviousOf is the gate that reuse, change detection and the export columns pass
 * through, so an entry it rejects yields nothing in any of them. Reusable only offers an old
 * answer; the caller records its use with MarkReused, after which the entry no longer counts as
 * changed. The judging itself is left to HistoryPolicy.
 */
#include "core/RunHistory.h"

#include "core/RunRecord.h"

namespace {

// An entry past the end reads as false, so the flag vectors need no sizing to the list beforehand.
bool Flag(const std::vector<bool>& flags, int entry) {
    return entry >= 0 && size_t(entry) < flags.size() && flags[size_t(entry)];
}

void SetFlag(std::vector<bool>& flags, int entry) {
    if (entry < 0) return;
    // Grows only, as a shorter size would drop later flags: entry 5 on an empty vector makes six
    // flags, 0 to 4 false.
    if (size_t(entry) >= flags.size()) flags.resize(size_t(entry) + 1);
    flags[size_t(entry)] = true;
}

}  // namespace

void RunHistory::Reset() {
    *this = RunHistory();
}

void RunHistory::SetPrevious(PreviousAnswers previous) {
    previous_ = std::move(previous);
    known_ = true;
    // The tally was judged against the old answers, so the next NotableCount starts over. The
    // unknown and reused flags stay; only Reset clears them.
    notableCounted_ = notable_ = 0;
}

void RunHistory::SetUnknown(int entry) {
    SetFlag(unknown_, entry);
    notableCounted_ = notable_ = 0;
}

void RunHistory::SetReuse(int maxAgeDays, qint64 nowSecs) {
    // A negative age becomes 0, which Reusable takes as reuse being off.
    maxAgeDays_ = std::max(0, maxAgeDays);
    nowSecs_ = nowSecs;
}

std::optional<PreviousAnswer> RunHistory::PreviousOf(int entry) const {
    // Lines added during the run were not looked for.
    if (!known_ || entry < 0 || entry >= previous_.Count() || Flag(unknown_, entry))
        return std::nullopt;
    return previous_.At(entry);
}

std::optional<Kesta::Result> RunHistory::Reusable(int entry) const {
    if (maxAgeDays_ <= 0) return std::nullopt;
    const auto before = PreviousOf(entry);
    if (!before || !HistoryPolicy::Reusable(*before, maxAgeDays_, nowSecs_)) return std::nullopt;
    return HistoryPolicy::AsResult(*before);
}

void RunHistory::MarkReused(int entry) {
    // Keeps reusedCount_ a count of entries, not of calls.
    if (Flag(reused_, entry)) return;
    SetFlag(reused_, entry);
    ++reusedCount_;
}

bool RunHistory::Reused(int entry) const {
    return Flag(reused_, entry);
}

std::optional<AnswerChange> RunHistory::ChangeOf(int entry, const Kesta::Result& now) const {
    if (Reused(entry)) return std::nullopt;
    const auto before = PreviousOf(entry);
    if (!before) return std::nullopt;
    return HistoryPolicy::ChangeOf(*before, now);
}

bool RunHistory::Notable(AnswerChange change) {
    return change == AnswerChange::NewFiling || change == AnswerChange::Cancelled ||
           change == AnswerChange::FilingChanged;
}

int RunHistory::NotableCount(const RunRecord& record) const {
    if (!known_) return 0;
    // Another record than the one counted: count it afresh.
    if (notableCounted_ > record.AnsweredCount()) notableCounted_ = notable_ = 0;
    int& count = notable_;
    // The reference keeps the position between calls: with 100 looked at and 103 answered, only
    // 100 to 102 are visited. MarkReused must therefore come before an answer is counted here.
    for (int& k = notableCounted_; k < record.AnsweredCount(); ++k) {
        const int entry = record.Answered(k);
        // Nothing changed for an answer taken from the history.
        if (Reused(entry)) continue;
        const std::optional<Kesta::Outcome> outcome = record.OutcomeOf(entry);
        if (!outcome) continue;
        Kesta::Result now;
        now.outcome = *outcome;
        now.filing = record.AnsweredFiling(k);
        const std::optional<AnswerChange> change = ChangeOf(entry, now);
        if (change && Notable(*change)) ++count;
    }
    return count;
}

RunHistory::Columns RunHistory::ColumnsOf(int entry, const RunRecord& record,
                                          const QString& filingNow) const {
    Columns columns;
    const auto before = PreviousOf(entry);
    if (!before) return columns;
    if (before->Exists()) {
        columns.previousFiling = before->filing;
        columns.previousTime = HistoryPolicy::TimeText(before->at);
    }
    if (Reused(entry)) {
        columns.note = HistoryPolicy::ReuseNote(*before);
        return columns;
    }
    const std::optional<Kesta::Outcome> outcome = record.OutcomeOf(entry);
    // The previous filing and time are already filled in and stay; only the change is left empty.
    if (!outcome || *outcome == Kesta::Outcome::NoAnswer) return columns;
    Kesta::Result now;
    now.outcome = *outcome;
    now.filing = filingNow;
    if (const auto change = HistoryPolicy::ChangeOf(*before, now))
        columns.change = HistoryPolicy::ChangeText(*change);
    return columns;
}
