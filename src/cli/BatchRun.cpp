#include "cli/BatchRun.h"

#include <QDateTime>
#include <algorithm>
#include <climits>

#include "cli/LookupPool.h"
#include "core/RunControl.h"
#include "core/RunRecord.h"

BatchRun::BatchRun(RunControl& control, int jobs, const RunSettings& settings, QObject* parent)
    : QObject(parent), control_(control), plan_(control.Plan()), jobs_(jobs), settings_(settings) {
    wait_.setSingleShot(true);
    connect(&wait_, &QTimer::timeout, this, &BatchRun::Pump);
    connect(&control_, &RunControl::HistoryFound, this, [this] {
        if (std::exchange(waitingForHistory_, false)) Pump();
    });
}

BatchRun::~BatchRun() = default;

const RunPlan& BatchRun::Plan() const {
    return plan_;
}

int BatchRun::Depth() const {
    // Unpaced, the next lookups wait in the pool's queue, so that a worker
    // never waits for this thread between two of them; paced (the least
    // interval, or the service pushed back), each starts when the pace lets it.
    const bool paced = settings_.intervalS > 0 || (settings_.autoPace && plan_.Pace().Paced());
    return paced ? jobs_ : 2 * jobs_;
}

void BatchRun::Start() {
    clock_.start();
    // The lines the run will ask: a resumed run's lines known to have no
    // answer for good are not asked again.
    total_ = control_.Record().ToAskCount();
    plan_.Begin(settings_, settings_.autoPace, 2 * jobs_, total_);
    waitingForHistory_ = control_.BeginRunHistory(reuseDays_, QDateTime::currentSecsSinceEpoch());
    if (giveUpMs_) plan_.SetGiveUpMs(*giveUpMs_);
    control_.StartPace(settings_.autoPace, control_.KeepsHistory(),
                       QDateTime::currentSecsSinceEpoch());
    pool_ = std::make_unique<LookupPool>(std::min(jobs_, std::max(total_, 1)), [this] {
        QMetaObject::invokeMethod(this, &BatchRun::TakeResults, Qt::QueuedConnection);
    });
    if (settings_.autoPace) pool_->HoldOnPushBack();
    // Started from the event loop, so that the caller connects first.
    QMetaObject::invokeMethod(this, &BatchRun::Pump, Qt::QueuedConnection);
}

void BatchRun::Stop() {
    plan_.Stop();
    // Not begun: they stay without an outcome, as lines never asked.
    if (pool_) {
        for (const int entry : pool_->CancelQueued()) {
            plan_.Dropped(entry);
            --running_;
        }
    }
    wait_.stop();
    QMetaObject::invokeMethod(this, &BatchRun::Pump, Qt::QueuedConnection);
}

void BatchRun::Pump() {
    if (finished_ || waitingForHistory_) return;
    // Once stopped, the plan is asked on until it says Complete.
    const RunControl::Fill fill =
        control_.FillSlots([this] { return clock_.elapsed(); },
                           [this] { return plan_.Stopped() || running_ < Depth(); },
                           [this](const RunPlan::Step& step) {
                               ++running_;
                               pool_->Submit(step.entry, control_.Record().Domain(step.entry));
                               return true;
                           },
                           [this](int entry, const Kesta::Result& result) {
                               Answered(control_.Record().Domain(entry), result);
                               ++done_;
                           });
    // After a pass of answers from the history the event loop gets its
    // turn (signals, the progress line).
    if (fill.passSpent) control_.FillLater(this, [this] { Pump(); });
    if (fill.wait) wait_.start(int(std::clamp<qint64>(fill.wait->waitMs, 1, INT_MAX)));
    if (!fill.complete) return;
    finished_ = true;
    wait_.stop();
    control_.Completed();
    emit Finished();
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

void BatchRun::Answered(const QString& domain, const Kesta::Result& result) {
    if (const auto line = Kesta::ResultLine(domain, result)) {
        ++answers_;
        if (onLine) onLine(*line);
    }
}

void BatchRun::Collect() {
    if (!pool_) return;
    for (LookupPool::Done& done : pool_->TakeDone()) {
        --running_;
        // A probe's outcome is the plan's alone; a line the service refused
        // along with every other keeps none (the plan put it back as not
        // asked).
        const bool probe = plan_.Probing(done.entry);
        const RunPlan::Verdict verdict =
            control_.Took(done.entry, done.domain, done.result, clock_.elapsed(), true, !probe);
        if (probe || verdict.refused) continue;
        Answered(done.domain, done.result);
        if (verdict.done) ++done_;
    }
    // Once the service has pushed back, no lookup may start but when the pace
    // lets it: those still queued (the pool holds them since the push-back)
    // go back to the plan, asked first.
    const bool paused = settings_.autoPace && plan_.Pace().PausedUntil(clock_.elapsed());
    if ((paused || running_ > Depth()) && !plan_.Stopped()) {
        const std::vector<int> queued = pool_->CancelQueued();
        for (auto it = queued.rbegin(); it != queued.rend(); ++it) {
            plan_.Returned(*it);
            --running_;
        }
    }
    pool_->Release();
}
