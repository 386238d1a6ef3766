#pragma once

#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <bit>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/Lookup.h"
#include "core/RunPace.h"
#include "core/RunRecord.h"
#include "core/RunSchedule.h"
#include "core/RunSettings.h"

class RunHistory;

// What a run asks next and when, for the window and domvela-cli alike: the
// record's lines, the retries (RunSchedule), the automatic pace (RunPace) and
// the run's completion, decided in one place. Pure bookkeeping, the time
// passed in; the front end starts the lookups, keeps its own slots (it asks
// Next only while it has a free one), writes outcomes into the record and the
// journal, and waits where it is told to.
//
// A front end's loop:
//   Begin(...);
//   fill: while a slot is free:
//     step = Next(now)
//     Ask:      start a lookup of step.entry (a retry if step.retry); once it
//               exists, Started(step, now); if it could not be made, nothing
//               (the same step comes again)
//     Wait:     wake up in step.waitMs (or when a lookup ends) and fill again;
//               the status says PaceStatus(now) if not empty, else what it
//               says today (等待间隔 if step.paced, else 等待重试)
//     Reuse:    the line has an answer from the history young enough to
//               stand for a lookup: result = Reused(step); show it as an
//               answer (the bar steps), ask nothing, fill again. Takes no
//               slot and no pace.
//     Busy:     nothing to start until a lookup ends (slots of the slow
//               start, lookups out at the end of the run)
//     Complete: the run is over
//   a lookup ends: record.SetOutcome(...); verdict = Took(entry, result, now);
//               the bar steps if verdict.done; then fill again
//   结束: Stop(); the lookups out end as done (Took), or never begin
//               (Dropped); then Next says Complete
//
// With auto pace off it does exactly what the schedule did before: the least
// interval between starts, retries of transient failures, every slot filled
// at once. With auto pace on and no push-back it adds only the slow start.
class RunPlan {
public:
    enum class Kind : quint8 { Ask, Wait, Busy, Complete, Reuse };
    struct Step {
        Kind kind = Kind::Busy;
        int entry = -1;      // Ask, Reuse: the record entry to ask or answer
        bool retry = false;  // Ask: a retry or a refused line asked again
        // Ask: a line answered in this run asked again only to learn whether
        // the service answers; its outcome changes nothing of the line (the
        // front end shows, records and journals nothing of it).
        bool probe = false;
        qint64 waitMs = 0;  // Wait: how long until something may start
        // Wait: whether a line could start but for the pace (else only
        // retries wait, as RunSchedule's 等待重试).
        bool paced = false;
    };
    struct Verdict {
        bool done = false;     // the line is done: answered or failed for good (the bar steps)
        bool again = false;    // it will be asked again: a retry or a refused line
        bool refused = false;  // it goes back because the service refused everyone
    };

    explicit RunPlan(RunRecord& record) : record_(record) {}

    // A new run over the record (started by the caller). `slotCount` is the
    // number of lookups the front end keeps out at most. With `listLines`, the run
    // asks the list's lines in order, new entries dispatched as long as
    // record.Dispatched() < listLines() (开始, where the list may grow during
    // the run); without, it asks the record's lines without an answer from
    // the first on (继续查询, domvela-cli), those `which` picks (全部重新查询:
    // every one). `lines` is what the bar counts.
    void Begin(const RunSettings& settings, bool autoPace, int slotCount, int lines,
               std::function<int()> listLines = {}, const RunPace::Tuning& tuning = {},
               RunRecord::Ask which = RunRecord::Ask::WorthAsking);

    // A rate an earlier run learnt against the same service (requests a
    // second): the pace starts at it (RunPace::StartFrom). After Begin.
    void StartFrom(double perSecond);
    // A give-up time finer than the settings' whole minutes (domvela-cli's
    // --give-up 0.5); 0: never. After Begin.
    void SetGiveUpMs(qint64 ms) { giveUpMs_ = std::max<qint64>(ms, 0); }

    // Answers from the history for lines not yet asked (none: every line
    // is asked); set after Begin, kept until the next. The history must
    // outlive the run.
    void SetHistory(RunHistory* history) { history_ = history; }

    // What to do now. Ask steps come in this order: a refused line going
    // back, a due retry, the next line; a refused line only once another
    // request has started since it was refused, where there is another to
    // ask (so that a domain the service refuses alone is told from a
    // service that refuses everyone).
    Step Next(qint64 nowMs);
    // The lookup of an Ask step exists: marks its entry asked in the record.
    void Started(const Step& step, qint64 nowMs);
    // A Reuse step is taken: its entry is answered in the record from the
    // history, marked reused there, and done. Gives the answer.
    Kesta::Result Reused(const Step& step);
    // An attempt of the current run came back; the caller has put its
    // outcome into the record.
    Verdict Took(int entry, const Kesta::Result& result, qint64 nowMs);
    // An attempt that never began (domvela-cli's pool dropped it from its
    // queue at a stop): it is no longer out and has no outcome.
    void Dropped(int entry);
    // An attempt that had not begun when the pace began to hold the run
    // back (domvela-cli's pool queue): it goes back to be asked first, as if
    // never started.
    void Returned(int entry);
    // 结束 (or domvela-cli's stop): nothing more starts or is retried;
    // attempts still out end as done.
    void Stop();
    // Whether the attempt out at `entry` is a probe (Step::probe): the front
    // end keeps its outcome to itself and only hands it to Took.
    bool Probing(int entry) const;

    int Out() const { return out_; }
    int Done() const { return done_; }
    int Lines() const { return lines_; }
    int WaitingRetries() const {
        return schedule_.Waiting() + int(back_.size()) + int(alone_.size());
    }
    bool Stopped() const { return stopped_; }
    // Whether the run stopped by itself: the service answered nothing but
    // refusals for the give-up time (RunSettings::giveUpMin). Its lines
    // without an answer keep none, for 继续查询 or --resume.
    bool GaveUp() const { return gaveUp_; }
    const RunPace& Pace() const { return pace_; }
    const RunSchedule& Schedule() const { return schedule_; }

    // What status panel 0 (and the command line's progress) says for the
    // pace, empty when the pace holds nothing back: a pause, then the paced
    // rate with the time left (服务限流,每1.5秒查询1个 预计剩余3分20秒).
    QString PaceStatus(qint64 nowMs) const;
    // The expected time left of a paced run, at the pace's rate and the
    // lines not yet done.
    std::optional<qint64> TimeLeftMs(qint64 nowMs) const;

private:
    struct Attempt {
        qint64 startedMs = 0;
        bool probe = false;
        bool alone = false;  // asked with nothing else out (aloneAfterIntervals)
    };
    std::optional<int> NewLine();
    bool NewLinesLeft() const;
    // Marks a new line's entry taken in the record, as asked.
    void TakeLine(int entry);
    // When the run gives up unless the service answers before, if it would.
    std::optional<qint64> GiveUpAt() const;
    Step WakeToGiveUp(Step step, qint64 nowMs) const;
    // A refused line goes back (into back_ or alone_, by the caller) without
    // an outcome.
    Verdict SentBack(int entry);
    // The next step while lines wait to be asked alone.
    Step AloneStep(qint64 nowMs) const;

    RunRecord& record_;
    RunHistory* history_ = nullptr;
    RunSchedule schedule_;
    RunPace pace_;
    bool auto_ = false;
    bool stopped_ = false;
    std::function<int()> listLines_;
    RunRecord::Ask which_ = RunRecord::Ask::WorthAsking;
    int cursor_ = 0;  // where the walk for unanswered lines goes on
    int lines_ = 0;
    int done_ = 0;
    int out_ = 0;
    int answers_ = 0;
    std::optional<int> held_;  // a due retry taken from the schedule, not yet started
    // Refused lines going back, in the order refused, with the run's count
    // of starts then.
    std::deque<std::pair<int, int>> back_;
    std::unordered_map<int, Attempt> attempts_;
    // Lines refused while the service may have refused everyone: how often,
    // the run's answers and fresh refusals at the last of them, and how
    // often the service answered other lines meanwhile (strikes): enough make
    // it the domain's own refusal.
    struct Refusals {
        int count = 0;
        int answers = 0;
        int fresh = 0;
        int strikes = 0;
    };
    std::unordered_map<int, Refusals> refused_;
    std::unordered_set<int> own_;  // lines found refused by themselves
    int starts_ = 0;
    int fresh_ = 0;  // refusals of lines not refused before
    bool probeOut_ = false;
    bool lastRefused_ = false;  // the last outcome was a refusal
    // Lines about to end on a page of their own, asked alone first; when
    // the last attempt came back; how many lines asked alone kept their pages
    // (the service has such domains: from two on, strikes are trusted).
    std::deque<int> alone_;
    qint64 lastEndMs_ = 0;
    int aloneRefused_ = 0;
    // The last outcomes of lines asked again after a refusal, a bit for
    // each refused again.
    struct Bits {
        quint32 bits = 0;
        int count = 0;
        void Add(bool set) {
            bits = (bits << 1) | (set ? 1u : 0u);
            count = std::min(count + 1, 32);
        }
        int Count() const { return count; }
        double Share() const { return count ? double(std::popcount(bits)) / count : 0; }
    };
    Bits again_;
    // Give-up: after giveUpMs_ of nothing but refusals since heardMs_, the
    // last outcome that was no refusal (or the run's first step).
    qint64 giveUpMs_ = 0;
    std::optional<qint64> heardMs_;
    bool refusedSinceHeard_ = false;
    bool gaveUp_ = false;
};
