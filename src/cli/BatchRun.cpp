#include "cli/BatchRun.h"

#include "cli/LookupPool.h"
#include "core/RunJournal.h"
#include "core/RunRecord.h"

BatchRun::BatchRun(RunRecord& record, RunJournal* journal, int jobs, const RunSettings& settings,
                   QObject* parent)
    : QObject(parent),
      record_(record),
      journal_(journal),
      jobs_(jobs),
      // Unpaced, the next lookups wait in the pool's queue, so that a worker
      // never waits for this thread between two of them; paced, each starts
      // when the pace lets it.
      depth_(settings.intervalS > 0 ? jobs : 2 * jobs),
      schedule_(settings) {
    wait_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, &BatchRun::Pump);
}

BatchRun::~BatchRun() = default;

void BatchRun::Start() {
    clock_.start();
    total_ = record_.UnansweredCount();
    pool_ = std::make_unique<LookupPool>(std::min(jobs_, std::max(total_, 1)), [this] {
        QMetaObject::invokeMethod(this, &BatchRun::TakeResults, Qt::QueuedConnection);
    });
    // Started from the event loop, so that the caller connects first.
    QMetaObject::invokeMethod(this, &BatchRun::Pump, Qt::QueuedConnection);
}

void BatchRun::Stop() {
    stopped_ = true;
    // Not begun: they stay without an outcome, as lines never asked.
    if (pool_) running_ -= pool_->CancelQueued();
    wait_.stop();
    QMetaObject::invokeMethod(this, &BatchRun::Pump, Qt::QueuedConnection);
}

bool BatchRun::Paced(qint64 now) {
    const qint64 delay = schedule_.StartDelay(now);
    if (delay > 0) wait_.start(int(delay));
    return delay > 0;
}

void BatchRun::Submit(int entry, qint64 now) {
    schedule_.Started(now);
    ++running_;
    pool_->Submit(entry, record_.Domain(entry));
}

void BatchRun::Pump() {
    if (finished_) return;
    while (!stopped_ && running_ < depth_) {
        const qint64 now = clock_.elapsed();
        if (schedule_.NextDueAt() && *schedule_.NextDueAt() <= now) {
            if (Paced(now)) break;
            const int entry = *schedule_.TakeDue(now);
            record_.MarkAsked(entry);
            Submit(entry, now);
            continue;
        }
        const int entry = record_.NextToAsk(cursor_);
        if (entry < 0) {
            // Nothing new to ask: a retry may fall due later.
            if (const auto due = schedule_.NextDueAt()) wait_.start(int(*due - now));
            break;
        }
        if (Paced(now)) break;
        if (entry < record_.Dispatched()) {
            record_.MarkAsked(entry);
        } else {
            record_.Dispatch();
        }
        cursor_ = entry + 1;
        Submit(entry, now);
    }
    if (running_ == 0 &&
        (stopped_ || (record_.NextToAsk(cursor_) < 0 && schedule_.Waiting() == 0))) {
        finished_ = true;
        wait_.stop();
        if (journal_ && !stopped_) journal_->Complete();
        emit Finished();
    }
}

int BatchRun::Workers() const {
    return pool_ ? pool_->Threads() : 0;
}

std::error_code BatchRun::ShortBy() const {
    return pool_ ? pool_->ShortBy() : std::error_code();
}

void BatchRun::TakeResults() {
    Collect();
    Pump();
}

void BatchRun::Collect() {
    if (!pool_) return;
    for (LookupPool::Done& done : pool_->TakeDone()) {
        --running_;
        // The domain asked is the record's own (the list does not change
        // under a run), so it is not stored again.
        record_.SetOutcome(done.entry, done.result);
        if (journal_) journal_->Append(done.entry, done.domain, done.result);
        if (const auto line = Kesta::ResultLine(done.domain, done.result)) {
            ++answers_;
            ++done_;
            if (onLine) onLine(*line);
        } else if (stopped_ || !schedule_.Failed(done.entry, done.result, clock_.elapsed())) {
            ++done_;
        }
    }
}
