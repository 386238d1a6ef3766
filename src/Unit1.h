#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QVector>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/PaceMemory.h"
#include "core/RunControl.h"
#include "core/RunPlan.h"
#include "core/RunRecord.h"
#include "core/RunSettings.h"
#include "core/Thread.h"
#include "ui_Form1.h"

class AnswerHistory;
class JournalRun;
class TDispatchRetry;
class TPassTexts;
class TSettingsPage;
class QTimer;
class RunJournal;
class T1;
class TSkinData;
class TOpenDialog;
class TResultCommands;

// Set once the current run has completed or been stopped; while set, an
// ending worker dispatches nothing.
extern bool RunOver;
// One slot per concurrent worker, holding the worker last dispatched there.
extern QVector<T1*> Workers;
// The tag that every web link carries.
extern QString LinkTag;

// The main window.
class TForm1 : public QWidget, public Ui::Form1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Index of the next domain line to dispatch in the current run; in
    // 继续查询 the count of lines dispatched in it.
    qint32 KestaIndex = 0;
    // The running workers of the current run; absent outside a run.
    std::unique_ptr<QList<TThread*>> Kestalist;
    // Counts the runs started; each worker carries the number of its run.
    qint32 KestaRunNumber = 0;

    // The current run's record, kept until the next 开始.
    RunRecord Record;
    // The current run's journal (made at the first 开始), so that a run
    // killed at any moment can be shown again at the next start; null before.
    RunJournal* Journal() const { return control_->Journal(); }

    TSkinData* SkinData1;
    TOpenDialog* OpenDialog1;
    TResultCommands* ResultCommands1;

    void FormCreate(QObject* Sender);
    void Memo_UrlListChange(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Button6Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Button8Click(QObject* Sender);
    void Label1Click(QObject* Sender);
    void Label7Click(QObject* Sender);

    // The end handler of every worker.
    void KestaRun(TThread* Sender);
    // Ends the current run early, with every wait it has.
    void KestaExit();
    // 继续查询 (全部重新查询 with Ask::All): asks the record's lines that
    // another attempt asks, in list order, adding their outcomes to the same
    // record.
    void KestaContinue(RunRecord::Ask which = RunRecord::Ask::WorthAsking);
    // The pace and retries that the next 开始 or 继续查询 takes: the 设置
    // page's values.
    RunSettings CurrentSettings() const;
    // Writes out every answer the history still holds in memory: the
    // program exits without destroying the window.
    void FlushHistory();

    // Shows the last run again when it did not complete, with its record; says
    // so in status panel 0, or that it cannot be resumed. Called once at
    // start-up, after the window is shown.
    void RestoreLastRun();

private:
    // The worker reports its lookup here, on this thread, while it waits.
    friend class T1;
    // A worker of run number `run` has had its request return: when that is
    // the current run, its domain and answer go into the record at `entry`
    // and the bar advances; the count text is shown either way. A probe's
    // outcome goes to the run's plan alone.
    void KestaLookupDone(qint32 run, qint32 entry, const QString& domain,
                         const Kesta::Result& result, bool probe = false);
    // Checks the thread count for a run over `lines` lines; the count, or
    // nothing once the user has been told what is wrong.
    std::optional<qint32> KestaThreadCount(int lines);
    // What 开始 and 继续查询 share: a new run of `lines` lines with `workerCount`
    // workers at most.
    void KestaBegin(int lines, qint32 workerCount);
    T1* KestaDispatch(const RunPlan::Step& step);
    // Starts a worker for what the plan asks and puts it into the given slot
    // of Workers. False when no thread could be made: the line stays pending.
    bool KestaDispatchNext(qsizetype slot, const RunPlan::Step& step);
    // Starts workers for what the plan asks until the run's count runs, none
    // is left or the plan says wait, the first into the given slot; true if
    // any started. A wait left arms the wait timer.
    bool KestaFill(qsizetype firstSlot);
    // Arms the wait timer for the plan's wait and says so in status panel 0.
    void KestaArmWait(const RunPlan::Step& wait);
    qint64 KestaNowMs() const { return runClock_.elapsed(); }
    void KestaDispatchFailed(const QString& reason);
    void KestaRetry();
    void KestaEndRun();
    void KestaShowDispatched();
    void KestaShowCaption();
    // The note beside the status panels: how many lines a run with a history
    // found changed, once it has ended (nothing while none did).
    void KestaShowChanges();
    // 开始 while the restored run still has lines to ask: whether to start
    // over, once the user has chosen (continuing it is done here).
    bool KestaStartOver();
    void KestaCompleteIfDone();
    // The results caption and the status panels: within one pass of calls
    // the workers handed over, only the last text of each is set.
    void ShowCaption(const QString& text);
    void ShowPanel(int index, const QString& text);
    TPassTexts* passTexts_ = nullptr;

    // Runs a pending line's dispatch again after a failed one.
    TDispatchRetry* dispatchRetry_ = nullptr;
    // Wakes the run when the pace allows the next start or a retry is due.
    QTimer* waitTimer_ = nullptr;
    // Whether status panel 0 shows a wait.
    bool waitShown_ = false;
    // The run itself: its plan, the path of each answer, the history and
    // the journal's completion; made after Record, ended before history_.
    std::unique_ptr<RunControl> control_;
    RunPlan& Plan() { return control_->Plan(); }
    // The monotonic clock of the plan.
    QElapsedTimer runClock_;
    // 继续查询 runs: the record's lines without an answer, not the list's.
    bool continuing_ = false;
    RunRecord::Ask continueWhich_ = RunRecord::Ask::WorthAsking;
    // Lines the current run counts as done from its start: in 继续查询 those
    // it does not ask, so that the bar and the count are the whole list's.
    int doneAtBegin_ = 0;
    // The number of the run that began the current record (its 开始, or the
    // first run after a restore): workers of this run or later report to it.
    qint32 recordFirstRun_ = 0;
    TSettingsPage* settingsPage_ = nullptr;  // 设置

    // ---- The history of answers across runs ----
    // Every answer asked in this window's runs; made at start-up, touching
    // no file until a run needs it.
    std::unique_ptr<AnswerHistory> history_;
    // The previous answers are known: the change columns and 有变化 follow,
    // and a run that waited for them goes on.
    void HistoryFound();
    // What the history does at the beginning of a run; true when the run's
    // first dispatch waits for the previous answers (reuse on).
    bool KestaBeginHistory();
    // The run waits for its previous answers before it asks anything.
    bool waitingForHistory_ = false;
    // An answer from the history shown as a lookup's (RunControl::FillSlots
    // bounds them per pass; the rest come in the next, posted).
    void KestaReused(int entry, const Kesta::Result& result);

    // ---- The pace remembered across runs (beside the history) ----
    int runGiveUpMin_ = 0;  // 无应答N分钟后停止 at the run's 开始
    // At 开始, after the plan's Begin: the pace starts at the remembered rate.
    void KestaStartPace(const RunSettings& settings);
    void OpenLink(const QString& host, const QString& pathAndQuery);
    void BindEvents();
};

extern TForm1* Form1;
