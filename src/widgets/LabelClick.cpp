/*
 * Gives a QLabel a click callback through an event filter that watches for the release of the left
 * button.
 */
#include "widgets/LabelClick.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

namespace {

class ClickFilter : public QObject {
public:
    // The label is the filter's parent, so the filter is deleted with it and label_ stays valid.
    ClickFilter(QLabel* label, std::function<void()> clicked)
        : QObject(label), label_(label), clicked_(std::move(clicked)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != label_ || event->type() != QEvent::MouseButtonRelease) return false;
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // A press that is dragged off the label before the release does not count.
        if (mouse->button() != Qt::LeftButton ||
            !label_->rect().contains(mouse->position().toPoint()))
            return false;
        clicked_();
        return true;
    }

private:
    QLabel* label_;
    std::function<void()> clicked_;
};

}  // namespace

void OnLabelClick(QLabel* label, std::function<void()> clicked) {
    label->installEventFilter(new ClickFilter(label, std::move(clicked)));
}
