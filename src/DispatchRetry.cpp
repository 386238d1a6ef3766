/*
 * Paces retries with a single-shot timer, and measures a streak of failures with a clock that its
 * first failure starts.
 */
#include "DispatchRetry.h"

#include <QTimer>

#include "RunLimits.h"

TDispatchRetry::TDispatchRetry(QObject* parent, std::function<void()> retry)
    : QObject(parent), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, std::move(retry));
}

bool TDispatchRetry::Failed() {
    if (!failing_.isValid()) failing_.start();
    if (failing_.elapsed() >= RunLimits::dispatchGiveUpMs.load()) return true;
    // Further failures leave an armed retry's due time alone.
    if (!timer_->isActive()) timer_->start(RunLimits::dispatchRetryMs.load());
    return false;
}

void TDispatchRetry::Stop() {
    timer_->stop();
    failing_.invalidate();
}
