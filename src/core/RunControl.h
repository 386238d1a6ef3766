#pragma once

#include <QObject>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/Lookup.h"
#include "core/PaceMemory.h"
#include "core/RunHistory.h"
#include "core/RunPlan.h"
#include "core/RunRecord.h"

class AnswerHistory;
class JournalRun;
struct JournalEntry;
class PaceKeeper;
class RunJournal;
class TextLines;

// One run of a record end to end, for the window and domvela-cli alike: the
// plan of what to ask, the path of each answer (record, journal, history,
// plan), the history of answers (the previous answers found off the caller's
// thread, the answers held back until they are, reuse, the flush at exit)
// and the journal's completion. The front end starts the lookups the plan
// asks for, hands each one's end to Took, and shows what it gets back.
//
// Everything runs on the thread that owns the control (the caller's); what
// may wait for a file or a lock (the history's search, counting or clearing
// it) runs on a thread of the control's own and comes back as an event here.
// Time is passed in.
class RunControl : public QObject {
    Q_OBJECT
public:
    explicit RunControl(RunRecord& record, QObject* parent = nullptr);
    // Waits for what its thread still does (StopWork): the history it uses
    // must outlive the control.
    ~RunControl() override;
    // Waits for what its thread still does (a search, a clear) and ends it.
    // For an owner whose history reports through Post until the history is
    // destroyed, after this.
    void StopWork();

    RunRecord& Record() { return record_; }
    RunPlan& Plan() { return plan_; }
    const RunPlan& Plan() const { return plan_; }

    // The journal outcomes go to (not owned; null: none).
    void SetJournal(RunJournal* journal) { journal_ = journal; }
    // The journal outcomes go to, null when none.
    RunJournal* Journal() const { return journal_; }
    // The history of answers (not owned; null: none).
    void SetHistory(AnswerHistory* history) { history_ = history; }
    // The list does not change under a run (domvela-cli): the domain a
    // lookup asked is the record's own and is not stored again.
    void SetListFixed(bool fixed) { listFixed_ = fixed; }

    // ---- The history of answers ----
    // A new record (开始, a restore, domvela-cli's start or --resume): what
    // was known of the last goes, the answers held for it are kept. With
    // `keep`, the previous answers of `list` are looked for off this thread.
    // A `restored` record's answered lines get none: the history holds their
    // answers already and cannot tell what came before.
    void NewRecord(bool keep, const TextLines& list, bool restored = false);
    // Whether the current record keeps the history (the exports' change
    // columns).
    bool KeepsHistory() const { return keep_; }
    // For a run over the record now beginning: answers younger than
    // `reuseDays` at `nowSecs` stand for lookups. True when the run must
    // wait for the previous answers before it asks anything (HistoryFound).
    bool BeginRunHistory(int reuseDays, qint64 nowSecs);
    // Whether the previous answers are still looked for.
    bool Searching() const { return bool(find_); }
    // The history for the change columns: none when the record keeps none;
    // its columns stay empty until HistoryFound. Never waits.
    const RunHistory* History() const { return keep_ ? &runHistory_ : nullptr; }
    // Runs `fn` here once the previous answers are known: at once when no
    // search goes, else right after HistoryFound.
    void WhenHistoryKnown(std::function<void()> fn);
    // How many answered lines changed notably; 0 while nothing is known.
    int ChangedCount() const;
    // At exit: waits for a search still going and hands every answer held
    // back to the history.
    void FinishHistory();

    // ---- The journal of the control's own ----
    // The runs' journal is the control's own, in `folder`, made at the first
    // run; `failed(reason)` hears of its failure, on the journal's thread.
    void KeepJournal(const QString& folder, std::function<void(const QString&)> failed);
    // A new record's run: in the journal file at `path` when given, else in a
    // new file in the folder, which supersedes the run restored. False when
    // it cannot (reported).
    bool BeginJournal(const QString& listText, const RunSettings& settings,
                      const QString& path = QString());
    // A run read back under its lock (JournalRun::LoadLast or Take), kept for
    // ContinueJournal until then: only its lock and where its trusted
    // records end.
    void KeepRestored(std::unique_ptr<JournalRun> run);
    // A run read back becomes the record: `list` (the run's list as the
    // front end holds it) and every outcome the run kept, `onAnswer` hearing
    // of each that gave a line its answer; the run is then kept
    // (KeepRestored). Gives how many lines have an outcome.
    int Restore(std::unique_ptr<JournalRun> run, const TextLines& list,
                const std::function<void(const JournalEntry&)>& onAnswer = {});
    // Whether a run read back is kept (not begun again nor continued yet).
    bool HasRestored() const { return bool(restored_); }
    // More of the current record's lines are asked: the restored run's
    // journal, else the last run's, goes on. False when it cannot
    // (reported) or there is none.
    bool ContinueJournal(const RunSettings& settings);

    // ---- The pace remembered across runs ----
    // Keeps the pace learnt against `service` in the file at `path`, read
    // and written on a thread of its own so that this thread never waits for
    // the file; reads it now. `shown(pace)` runs here with what is
    // remembered after each read or write, and at once when a run's pace is
    // remembered (RememberPace).
    void KeepPace(const QString& path, const QString& service,
                  std::function<void(const std::optional<RememberedPace>&)> shown = {});
    // Waits until what was asked of the file is done (a run that starts
    // only once it knows the pace).
    void WaitPace();
    // What is remembered now (none before it is read).
    std::optional<RememberedPace> Remembered() const;
    void ForgetPace();
    // The plan, just begun, starts from the remembered pace: with
    // `autoPace`, when the record keeps the history (`keep`) and the pace is
    // younger than PaceMemory::kMaxAgeS at `nowSecs`.
    void StartPace(bool autoPace, bool keep, qint64 nowSecs);
    // What the plan learnt by `nowMs` is remembered for the next run, and
    // shown at once (the file follows on the keeper's thread); gives it, none
    // when nothing was learnt or the record keeps no history.
    std::optional<RememberedPace> RememberPace(qint64 nowMs, qint64 nowSecs);

    // ---- Filling the slots ----
    // What one pass of FillSlots did.
    struct Fill {
        int started = 0;                    // lookups started
        int reused = 0;                     // answers taken from the history
        std::optional<RunPlan::Step> wait;  // the plan said wait
        bool complete = false;              // the plan said Complete
        // Reuse spent the pass: fill again from the event loop, so that a
        // million answers from the history never stall the caller's thread.
        bool passSpent = false;
    };
    // Starts what the plan asks while `slotFree()`: `ask(step)` starts a
    // lookup of step.entry (false: it could not, the line stays for later;
    // the plan is told once it could), `reused(entry, result)` shows an
    // answer the history gave instead (it takes no slot). Stops at a wait,
    // when busy or complete, or when the pass is spent (4,096 answers from
    // the history, or 12 ms of them). `nowMs()` is the plan's clock.
    Fill FillSlots(const std::function<qint64()>& nowMs, const std::function<bool()>& slotFree,
                   const std::function<bool(const RunPlan::Step&)>& ask,
                   const std::function<void(int entry, const Kesta::Result&)>& reused);
    // After a pass that spent itself (Fill::passSpent): `fill` runs from the
    // event loop, once however often it is asked for meanwhile, unless
    // `context` (which the control outlives) is gone by then.
    void FillLater(QObject* context, std::function<void()> fill);

    // ---- The path of an answer ----
    // A lookup of `entry` came back with `result`. `current`: of the run
    // going now (the plan takes it); `recorded`: of the current record (not
    // a probe, not a worker of a run before the last 开始). The answer goes
    // into the record, the journal and the history unless the service
    // refused it along with every other line.
    RunPlan::Verdict Took(int entry, const QString& domain, const Kesta::Result& result,
                          qint64 nowMs, bool current = true, bool recorded = true);
    // A Reuse step taken: the answer from the history, in the record and the
    // journal (not kept again).
    Kesta::Result Reuse(const RunPlan::Step& step);
    // A new line of the list dispatched at `entry`: one the record at the
    // run's start did not hold so goes into the journal, for a restore.
    void Dispatched(int entry, const QString& line);
    // The plan said Complete: the journal says so, unless the run was
    // stopped or gave up (its lines left are for 继续查询 or --resume).
    void Completed();

    // ---- What a run shows, as values ----
    // Status panel 0 while the run waits at `nowMs`: what the pace does
    // (PaceStatus), without the time left unless `fits(text)` says the whole
    // fits; when the pace says nothing, what the run waits for (等待间隔 …秒,
    // 等待重试: N个网址).
    QString WaitStatus(const RunPlan::Step& wait, qint64 nowMs,
                       const std::function<bool(const QString&)>& fits) const;
    // When to wake for a Wait step: a pause counts down on each whole second.
    qint64 WakeInMs(const RunPlan::Step& wait, qint64 nowMs) const;

    // ---- Off this thread ----
    // Runs `work` on the control's thread for slow work (one after another),
    // then `done` here.
    void Background(std::function<void()> work, std::function<void()> done = {});
    // Runs `fn` on this thread, from any thread: failure reports of the
    // journal and the history, a keeper's news.
    void Post(std::function<void()> fn);

signals:
    // The previous answers of the current record are known (or could not be
    // read): the change columns and 有变化 follow; a run that waited goes on.
    void HistoryFound();

private:
    struct Find;
    void Found(const std::shared_ptr<Find>& find);
    void AppendHeld();
    RunJournal& OwnJournal();
    void Worker();
    Q_INVOKABLE void RunPosted();

    RunRecord& record_;
    RunPlan plan_;
    RunJournal* journal_ = nullptr;
    AnswerHistory* history_ = nullptr;
    RunHistory runHistory_;
    bool keep_ = false;
    bool listFixed_ = false;
    bool fillPosted_ = false;
    std::shared_ptr<Find> find_;
    std::vector<std::function<void()>> whenKnown_;
    // Answers of the record that came while its previous answers were still
    // looked for: kept back so that the search cannot take a line's new
    // answer for its earlier one.
    struct Held {
        QString domain;
        Kesta::Result result;
        qint64 at;
    };
    std::vector<Held> held_;

    std::unique_ptr<RunJournal> ownJournal_;
    QString journalFolder_;
    std::function<void(const QString&)> journalFailed_;
    std::unique_ptr<JournalRun> restored_;
    std::unique_ptr<PaceKeeper> paceKeeper_;
    QString paceService_;
    std::function<void(const std::optional<RememberedPace>&)> paceShown_;
    std::optional<RememberedPace> remembered_;  // under mutex_: the keeper sets it

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    std::vector<std::function<void()>> posted_;
    bool stop_ = false;
    std::thread thread_;
};
