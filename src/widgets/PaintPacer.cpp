#include "widgets/PaintPacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>

namespace {

constexpr qint64 kFrameNs = 33'000'000;
constexpr qint64 kStreamFrameNs = 2 * kFrameNs;
constexpr int kStreamAfter = 8;  // paints in a row, about a quarter of a second
constexpr qint64 kLongestNs = 100'000'000;
constexpr qint64 kShare = 8;

bool IsInput(QEvent::Type type) {
    switch (type) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
            return true;
        default:
            return false;
    }
}

}  // namespace

TPaintPacer::TPaintPacer(QWidget* window)
    : QObject(window), window_(window), intervalNs_(kFrameNs) {
    deferred_.setSingleShot(true);
    deferred_.setTimerType(Qt::PreciseTimer);
    connect(&deferred_, &QTimer::timeout, this, [this] { PaintDeferred(); });
    // Application-wide: input goes to the focused control, not the window.
    QCoreApplication::instance()->installEventFilter(this);
}

bool TPaintPacer::Streaming() const {
    return streak_ >= kStreamAfter;
}

qint64 TPaintPacer::IntervalNs() const {
    return Streaming() ? std::max(intervalNs_, kStreamFrameNs) : intervalNs_;
}

bool TPaintPacer::eventFilter(QObject* watched, QEvent* event) {
    if (IsInput(event->type())) {
        // What the input changes shows after the short interval.
        if (Streaming() && deferred_.isActive()) {
            StartDeferred(intervalNs_ - sincePaint_.nsecsElapsed());
        }
        streak_ = 0;
        return false;
    }
    // An update request makes the window paint everything marked changed; one
    // held back leaves those marks in place for the deferred one to paint.
    if (watched != window_ || event->type() != QEvent::UpdateRequest || painting_) return false;
    if (deferred_.isActive()) return true;
    const qint64 since = sincePaint_.isValid() ? sincePaint_.nsecsElapsed() : kLongestNs;
    streak_ = since < intervalNs_ ? streak_ + 1 : 0;
    // Even when a paint is due it waits for the event loop: a request sent
    // from within a change (a synchronous repaint) would show it half done.
    StartDeferred(IntervalNs() - since);
    return true;
}

void TPaintPacer::StartDeferred(qint64 waitNs) {
    deferred_.start(waitNs > 0 ? int((waitNs + 999'999) / 1'000'000) : 0);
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
