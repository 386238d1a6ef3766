#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "core/RunPlan.h"
#include "core/RunSettings.h"

class LookupPool;
class RunControl;

// The adapter between a run (RunControl: the plan, the record, the journal,
// the history) and the pool of lookups: runs the record's lines without an
// answer through `jobs` concurrent lookups as the plan decides, hands each
// end to the run, and each result line to `onLine`, in finishing order. All
// of it on the thread that owns the run; only the lookups run elsewhere.
class BatchRun : public QObject {
    Q_OBJECT
public:
    BatchRun(RunControl& control, int jobs, const RunSettings& settings, QObject* parent = nullptr);
    ~BatchRun() override;

    std::function<void(const QString& line)> onLine;

    // Before Start: lines with an answer younger than `days` in the history
    // are answered from it without asking (0: every line is asked).
    void SetReuseDays(int days) { reuseDays_ = days; }
    // Before Start: the give-up time (RunPlan::SetGiveUpMs). The pace starts
    // from what the control remembers (RunControl::StartPace).
    void SetGiveUpMs(qint64 giveUpMs) { giveUpMs_ = giveUpMs; }

    // Throws std::system_error when not one worker thread can be made.
    void Start();
    // No more dispatching and no more retries; the lookups out end as they
    // will, and then the run finishes.
    void Stop();
    // Takes into the record the lookups that have come back, without going
    // on: for a process about to leave the rest behind.
    void Collect();

    // The worker threads made, and why fewer than the jobs (nothing else).
    int Workers() const;
    std::error_code ShortBy() const;

    // Lines of this run: those it set out to ask, and those of them done.
    int Total() const { return total_; }
    int Done() const { return done_; }
    int Answers() const { return answers_; }
    int NoAnswers() const { return done_ - answers_; }
    qint64 ElapsedMs() const { return clock_.elapsed(); }
    // What decides the run, for its pace's readings (the time is ElapsedMs).
    const RunPlan& Plan() const;

signals:
    void Finished();

private:
    void Pump();
    void TakeResults();
    // A line answered: the result line out, the counts.
    void Answered(const QString& domain, const Kesta::Result& result);
    // Lookups handed to the pool at most: running and queued.
    int Depth() const;

    RunControl& control_;
    RunPlan& plan_;
    int reuseDays_ = 0;
    // The run waits for the history's previous answers before it asks.
    bool waitingForHistory_ = false;
    const int jobs_;
    const RunSettings settings_;
    std::unique_ptr<LookupPool> pool_;
    QTimer wait_;
    QElapsedTimer clock_;
    int running_ = 0;  // handed to the pool, not yet back
    int total_ = 0;
    int done_ = 0;
    int answers_ = 0;
    bool finished_ = false;
    std::optional<qint64> giveUpMs_;
};
