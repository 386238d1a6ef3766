#include "widgets/PaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace {

constexpr qint64 kFrameNs = 33'000'000;
constexpr qint64 kLongestNs = 100'000'000;
constexpr qint64 kShare = 8;

}  // namespace

TPaintPacer::TPaintPacer(QWidget* window) : QObject(window), window_(window), intervalNs_(kFrameNs) {
    deferred_.setSingleShot(true);
    deferred_.setTimerType(Qt::PreciseTimer);
    connect(&deferred_, &QTimer::timeout, this, [this] { PaintDeferred(); });
    window_->installEventFilter(this);
}

bool TPaintPacer::eventFilter(QObject* watched, QEvent* event) {
    // An update request makes the window paint everything marked changed; one
    // held back leaves those marks in place for the deferred one to paint.
    if (watched != window_ || event->type() != QEvent::UpdateRequest || painting_) return false;
    if (deferred_.isActive()) return true;
    // Even when a paint is due it waits for the event loop: a request sent
    // from within a change (a synchronous repaint) would show it half done.
    const qint64 wait = sincePaint_.isValid() ? intervalNs_ - sincePaint_.nsecsElapsed() : 0;
    deferred_.start(wait > 0 ? int((wait + 999'999) / 1'000'000) : 0);
    return true;
}

void TPaintPacer::PaintDeferred() {
    QEvent request(QEvent::UpdateRequest);
    QElapsedTimer took;
    took.start();
    painting_ = true;
    QCoreApplication::sendEvent(window_, &request);
    painting_ = false;
    intervalNs_ = std::clamp(took.nsecsElapsed() * kShare, kFrameNs, kLongestNs);
    sincePaint_.start();
}
