#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "core/AnswerHistory.h"
#include "core/Lookup.h"

class RunRecord;

// What the history of answers means for one run, for the window and
// domvela-cli alike: the previous answer of each of its lines (found when the
// run began, before any of its own answers), which lines it answered from
// the history instead of asking, and the export's change columns.
//
// Nothing is known until SetPrevious: a run whose history is off or could not
// be read leaves the columns empty rather than calling every line new.
class RunHistory {
public:
    // A new run: nothing known, nothing reused, reuse off.
    void Reset();
    // The previous answers of the run's list lines, by entry.
    void SetPrevious(PreviousAnswers previous);
    bool Known() const { return known_; }
    const PreviousAnswers& Previous() const { return previous_; }
    // An entry whose earlier answer this run cannot tell from its own: one
    // answered before the run was restored (the history holds that answer
    // already).
    void SetUnknown(int entry);

    // Answers younger than `maxAgeDays` days at `nowSecs` stand for a new
    // lookup (0: every line is asked).
    void SetReuse(int maxAgeDays, qint64 nowSecs);
    int MaxAgeDays() const { return maxAgeDays_; }
    // The answer entry `entry` takes from the history instead of asking, if
    // it has one young enough.
    std::optional<Kesta::Result> Reusable(int entry) const;
    void MarkReused(int entry);
    bool Reused(int entry) const;
    int ReusedCount() const { return reusedCount_; }

    // The change columns of one entry with its outcome in `record`.
    struct Columns {
        QString change;          // 变化: empty without an answer now, or for a reused one
        QString previousFiling;  // 上次备案号: empty unless filed before
        QString previousTime;    // 上次查询时间: ISO 8601, local time
        QString note;            // what 说明 says of a reused answer, else empty
    };
    Columns ColumnsOf(int entry, const RunRecord& record, const QString& filingNow) const;
    // The change of an entry answered now, if the history knows its
    // previous answer.
    std::optional<AnswerChange> ChangeOf(int entry, const Kesta::Result& now) const;
    // Whether a change is one that 有变化 shows: filed since, no longer
    // filed, or filed under another filing (not a first answer, not the same).
    static bool Notable(AnswerChange change);
    // The entries of `record` answered with a notable change. Each answer is
    // looked at once: a record only gains answers, so the count goes on from
    // where it stopped (a run's end then costs no pass over a long list).
    int NotableCount(const RunRecord& record) const;
    // The previous answer this run knows of an entry (nothing for lines
    // added during the run, or answered before a restore).
    std::optional<PreviousAnswer> PreviousOf(int entry) const;

private:
    PreviousAnswers previous_;
    bool known_ = false;
    std::vector<bool> unknown_;
    std::vector<bool> reused_;
    int reusedCount_ = 0;
    mutable int notableCounted_ = 0;  // answers of the record looked at so far
    mutable int notable_ = 0;
    int maxAgeDays_ = 0;
    qint64 nowSecs_ = 0;
};
