#include "core/RunControl.h"

#include <QDateTime>
#include <algorithm>

#include "core/AnswerHistory.h"
#include "core/JournalRun.h"
#include "core/PaceKeeper.h"
#include "core/RunJournal.h"
#include "core/TextLines.h"

// A search for the previous answers of one record. Its answers are written
// on the control's thread and read here only after they are posted back.
struct RunControl::Find {
    std::vector<int> unknown;
    bool ok = false;  // the history could be read
    PreviousAnswers answers;
};

RunControl::RunControl(RunRecord& record, QObject* parent)
    : QObject(parent), record_(record), plan_(record) {}

RunControl::~RunControl() {
    StopWork();
}

void RunControl::StopWork() {
    // Its last write is finished: a pace learnt at exit is not lost.
    paceKeeper_.reset();
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// ---- Off this thread ------------------------------------------------------

void RunControl::Background(std::function<void()> work, std::function<void()> done) {
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread(&RunControl::Worker, this);
        work_.push_back([this, work = std::move(work), done = std::move(done)] {
            work();
            if (done) Post(done);
        });
    }
    wake_.notify_all();
}

void RunControl::Worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !work_.empty(); });
        // What was asked is done even at the end: a clear is not lost.
        if (work_.empty()) return;
        const std::function<void()> task = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}

void RunControl::Post(std::function<void()> fn) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = posted_.empty();
        posted_.push_back(std::move(fn));
    }
    // One wake-up for what is queued until it runs. Called by name, so the
    // wake-up carries nothing made on the posting thread: the queue's own
    // lock orders it all.
    if (first) QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

void RunControl::RunPosted() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(mutex_);
        due.swap(posted_);
    }
    for (const std::function<void()>& fn : due) fn();
}

// ---- The journal of the control's own -------------------------------------

void RunControl::KeepJournal(const QString& folder, std::function<void(const QString&)> failed) {
    journalFolder_ = folder;
    journalFailed_ = std::move(failed);
}

RunJournal& RunControl::OwnJournal() {
    if (!ownJournal_) {
        ownJournal_ = std::make_unique<RunJournal>(journalFolder_);
        ownJournal_->SetFailureHandler(journalFailed_);
        journal_ = ownJournal_.get();
    }
    return *ownJournal_;
}

bool RunControl::BeginJournal(const QString& listText, const RunSettings& settings,
                              const QString& path) {
    // A new run supersedes the restored one: its lock goes, so that Begin
    // may remove its journal.
    const QString restored = restored_ ? restored_->Path() : QString();
    restored_.reset();
    return path.isEmpty() ? OwnJournal().Begin(listText, settings, restored)
                          : OwnJournal().BeginAt(path, listText, settings);
}

void RunControl::KeepRestored(std::unique_ptr<JournalRun> run) {
    run->ReleaseContents();
    restored_ = std::move(run);
}

int RunControl::Restore(std::unique_ptr<JournalRun> run, const TextLines& list,
                        const std::function<void(const JournalEntry&)>& onAnswer) {
    record_.Start(list);
    const int withOutcome = record_.Replay(*run, onAnswer);
    KeepRestored(std::move(run));
    return withOutcome;
}

bool RunControl::ContinueJournal(const RunSettings& settings) {
    if (restored_) {
        const std::unique_ptr<JournalRun> run = std::move(restored_);
        if (!ownJournal_) {
            ownJournal_ = std::make_unique<RunJournal>(journalFolder_);
            ownJournal_->SetFailureHandler(journalFailed_);
            journal_ = ownJournal_.get();
        }
        return OwnJournal().Resume(*run, settings);
    }
    return ownJournal_ && ownJournal_->Continue(settings);
}

// ---- The pace remembered across runs -------------------------------------

void RunControl::KeepPace(const QString& path, const QString& service,
                          std::function<void(const std::optional<RememberedPace>&)> shown) {
    paceService_ = service;
    paceShown_ = shown;
    paceKeeper_ = std::make_unique<PaceKeeper>(
        path, [this, shown = std::move(shown)](const std::optional<RememberedPace>& pace) {
            {
                std::lock_guard lock(mutex_);
                remembered_ = pace;
            }
            if (shown) Post([shown, pace] { shown(pace); });
        });
    paceKeeper_->Recall(service);
}

void RunControl::WaitPace() {
    if (paceKeeper_) paceKeeper_->Wait();
}

std::optional<RememberedPace> RunControl::Remembered() const {
    std::lock_guard lock(mutex_);
    return remembered_;
}

void RunControl::ForgetPace() {
    {
        std::lock_guard lock(mutex_);
        remembered_.reset();
    }
    if (paceKeeper_) paceKeeper_->Forget(paceService_);
}

void RunControl::StartPace(bool autoPace, bool keep, qint64 nowSecs) {
    // With the history off the file is not the run's to use.
    if (!autoPace || !keep) return;
    const std::optional<RememberedPace> pace = Remembered();
    if (!pace) return;
    const qint64 age = nowSecs - pace->at;
    if (age >= 0 && age < PaceMemory::kMaxAgeS) plan_.StartFrom(pace->perSecond);
}

std::optional<RememberedPace> RunControl::RememberPace(qint64 nowMs, qint64 nowSecs) {
    const double rate = plan_.Pace().LearntRate(nowMs);
    if (rate <= 0 || !keep_ || !paceKeeper_) return std::nullopt;
    const RememberedPace pace{rate, nowSecs};
    {
        std::lock_guard lock(mutex_);
        remembered_ = pace;
    }
    paceKeeper_->Remember(paceService_, rate, nowSecs);
    // Shown and used at once; the file follows on the keeper's thread.
    if (paceShown_) paceShown_(pace);
    return pace;
}

// ---- The history of answers ---------------------------------------------

void RunControl::NewRecord(bool keep, const TextLines& list, bool restored) {
    runHistory_.Reset();
    // A search of the record before is of no use now; its answers were
    // asked all the same.
    find_.reset();
    AppendHeld();
    keep_ = keep && history_;
    if (!history_) return;
    history_->SetEnabled(keep_);
    // One that failed is off for the session: nothing to look for.
    if (!keep_ || history_->Failed()) return;
    auto find = std::make_shared<Find>();
    if (restored) {
        find->unknown.resize(size_t(record_.AnsweredCount()));
        for (int k = 0; k < record_.AnsweredCount(); ++k)
            find->unknown[size_t(k)] = record_.Answered(k);
    }
    find_ = find;
    AnswerHistory* history = history_;
    // The search waits for a search before it and for the database's lock
    // on this control's thread, never on the caller's.
    Background(
        [history, find, list] {
            PreviousAnswers answers = history->Previous(list);
            // A history off or failed gives no answers, which would call every
            // line new: the run knows nothing of its lines then.
            find->ok = history->Enabled() && !history->Failed();
            find->answers = std::move(answers);
        },
        [this, find] { Found(find); });
}

void RunControl::Found(const std::shared_ptr<Find>& find) {
    // A search of an earlier record is done with.
    if (find != find_) return;
    if (find->ok) {
        runHistory_.SetPrevious(std::move(find->answers));
        for (int entry : find->unknown) runHistory_.SetUnknown(entry);
    }
    find_.reset();
    AppendHeld();
    emit HistoryFound();
    for (const std::function<void()>& fn : std::exchange(whenKnown_, {})) fn();
}

bool RunControl::BeginRunHistory(int reuseDays, qint64 nowSecs) {
    if (!keep_) return false;
    runHistory_.SetReuse(reuseDays, nowSecs);
    plan_.SetHistory(&runHistory_);
    // Without reuse the run asks at once; the answers come when found.
    return runHistory_.MaxAgeDays() > 0 && Searching();
}

void RunControl::WhenHistoryKnown(std::function<void()> fn) {
    if (Searching()) {
        whenKnown_.push_back(std::move(fn));
    } else {
        fn();
    }
}

int RunControl::ChangedCount() const {
    return keep_ && !Searching() ? runHistory_.NotableCount(record_) : 0;
}

void RunControl::AppendHeld() {
    if (history_) {
        for (const Held& held : held_) history_->Append(held.domain, held.result, held.at);
    }
    held_ = {};
}

void RunControl::FinishHistory() {
    // Whatever the thread still does is done first; the search's answers
    // are taken here, not through the queue, which may hold what only a
    // running event loop should run (a count for 清除历史...).
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    Background([&] {
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    {
        std::unique_lock lock(doneMutex);
        doneCv.wait(lock, [&] { return done; });
    }
    if (const std::shared_ptr<Find> find = find_) Found(find);
    AppendHeld();
}

// ---- Filling the slots -----------------------------------------------------

namespace {
// Answers from the history are taken a bounded number at a time, the rest in
// the next pass of the event loop: a million of them keep a window answering
// within a frame or two.
constexpr int kReusePerPass = 4096;
constexpr qint64 kReusePassMs = 12;
}  // namespace

RunControl::Fill RunControl::FillSlots(
    const std::function<qint64()>& nowMs, const std::function<bool()>& slotFree,
    const std::function<bool(const RunPlan::Step&)>& ask,
    const std::function<void(int entry, const Kesta::Result&)>& reused) {
    Fill fill;
    const qint64 passStart = nowMs();
    while (slotFree()) {
        const qint64 now = nowMs();
        const RunPlan::Step step = plan_.Next(now);
        switch (step.kind) {
            case RunPlan::Kind::Reuse:
                if (fill.reused >= kReusePerPass ||
                    (fill.reused % 64 == 63 && now - passStart >= kReusePassMs)) {
                    fill.passSpent = true;
                    return fill;
                }
                reused(step.entry, Reuse(step));
                ++fill.reused;
                continue;
            case RunPlan::Kind::Ask:
                if (!ask(step)) return fill;
                plan_.Started(step, now);
                ++fill.started;
                continue;
            case RunPlan::Kind::Wait:
                fill.wait = step;
                return fill;
            case RunPlan::Kind::Complete:
                fill.complete = true;
                return fill;
            case RunPlan::Kind::Busy:
                return fill;
        }
    }
    return fill;
}

void RunControl::FillLater(QObject* context, std::function<void()> fill) {
    if (std::exchange(fillPosted_, true)) return;
    QMetaObject::invokeMethod(
        context,
        [this, fill = std::move(fill)] {
            fillPosted_ = false;
            fill();
        },
        Qt::QueuedConnection);
}

// ---- The path of an answer ------------------------------------------------

RunPlan::Verdict RunControl::Took(int entry, const QString& domain, const Kesta::Result& result,
                                  qint64 nowMs, bool current, bool recorded) {
    // A line to be asked again has no outcome yet. One the service refused
    // along with every other line keeps none at all (the plan has put it
    // back as not asked), so the journal and the history never hold it.
    if (recorded && !listFixed_) record_.SetDomain(entry, domain);
    RunPlan::Verdict verdict;
    if (current) verdict = plan_.Took(entry, result, nowMs);
    if (!recorded || verdict.refused) return verdict;
    record_.SetOutcome(entry, result);
    // Counted as the answers come, so that a run's end counts nothing.
    if (keep_ && !Searching()) runHistory_.NotableCount(record_);
    if (journal_) journal_->Append(entry, domain, result);
    // Asked now, so kept for later runs (nothing while the history is off).
    if (history_) {
        if (!Searching()) {
            history_->Append(domain, result);
        } else if (result.outcome != Kesta::Outcome::NoAnswer && history_->Enabled()) {
            held_.push_back({domain, result, QDateTime::currentSecsSinceEpoch()});
        }
    }
    return verdict;
}

Kesta::Result RunControl::Reuse(const RunPlan::Step& step) {
    const Kesta::Result result = plan_.Reused(step);
    // The domain the answer was kept for: the line as the run began.
    if (journal_) journal_->Append(step.entry, record_.Domain(step.entry), result);
    return result;
}

void RunControl::Dispatched(int entry, const QString& line) {
    if (journal_ && journal_->IsOpen() &&
        (entry >= record_.Count() || line != record_.Domain(entry)))
        journal_->AddLine(entry, line);
}

void RunControl::Completed() {
    if (journal_ && !plan_.Stopped()) journal_->Complete();
}

// ---- What a run shows -----------------------------------------------------

QString RunControl::WaitStatus(const RunPlan::Step& wait, qint64 nowMs,
                               const std::function<bool(const QString&)>& fits) const {
    // Status panel 0 is 200 px wide: what the pace does is shown, the time
    // left with it where it fits; else what the wait is for, briefly.
    if (const QString pace = plan_.PaceStatus(nowMs); !pace.isEmpty())
        return fits(pace) ? pace : pace.section(u' ', 0, 0);
    const qint64 paceMs = wait.paced ? wait.waitMs : 0;
    const int retries = plan_.WaitingRetries();
    QString text = paceMs > 0
                       ? QStringLiteral("等待间隔 %1秒").arg(double(paceMs) / 1000, 0, 'f', 1)
                       : QStringLiteral("等待重试");
    if (retries > 0) {
        text += paceMs > 0 ? QStringLiteral(" 重试%1个").arg(retries)
                           : QStringLiteral(": %1个网址").arg(retries);
    }
    return text;
}

qint64 RunControl::WakeInMs(const RunPlan::Step& wait, qint64 nowMs) const {
    qint64 waitMs = wait.waitMs;
    // A pause counts down: the run wakes on each whole second left, finds
    // nothing to start and says the new time.
    if (const auto until = plan_.Pace().PausedUntil(nowMs)) {
        const qint64 toNextSecond = (*until - nowMs) % 1000;
        waitMs = std::min(waitMs, toNextSecond > 0 ? toNextSecond : 1000);
    }
    return waitMs;
}
