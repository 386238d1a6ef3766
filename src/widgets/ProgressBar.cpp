/*
 * Keeps the newest step in pending_ until Flush hands it to the base class; reading the value,
 * changing the range and painting all flush first, so none works with a stale value.
 */
#include "widgets/ProgressBar.h"

#include <QAccessible>
#include <algorithm>

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {}

void TProgressBar::StepIt() {
    // Counts from the waiting step: with a step of 5, two steps from 10 before a paint give 20,
    // not 15.
    const int now = pending_ ? *pending_ : QProgressBar::value();
    const int next = std::min(maximum(), now + step_);
    if (next == now) return;
    // A hidden bar gets no paint that would flush the step.
    if (QAccessible::isActive() || !isVisible()) {
        setValue(next);
        return;
    }
    pending_ = next;
    // Marked once per paint: a repaint shows whatever the value is by then.
    if (!paintDue_) {
        paintDue_ = true;
        update();
    }
}

int TProgressBar::value() const {
    Flush();
    return QProgressBar::value();
}

void TProgressBar::setValue(int value) {
    // A waiting step would otherwise overwrite this value at the next flush.
    pending_.reset();
    QProgressBar::setValue(value);
}

void TProgressBar::setRange(int minimum, int maximum) {
    Flush();
    QProgressBar::setRange(minimum, maximum);
}

void TProgressBar::Flush() const {
    if (!pending_) return;
    const int value = *pending_;
    pending_.reset();
    auto* self = const_cast<TProgressBar*>(this);
    // With updates off for the bar alone, setValue's own repaint is dropped.
    const bool wasDisabled = testAttribute(Qt::WA_UpdatesDisabled);
    self->setAttribute(Qt::WA_UpdatesDisabled, true);
    self->QProgressBar::setValue(value);
    self->setAttribute(Qt::WA_UpdatesDisabled, wasDisabled);
}

void TProgressBar::paintEvent(QPaintEvent* event) {
    Flush();
    paintDue_ = false;
    QProgressBar::paintEvent(event);
}
