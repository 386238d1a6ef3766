#include "widgets/StatusBar.h"

#include <QBoxLayout>
#include <QLabel>
#include <QResizeEvent>

namespace {
constexpr int kFirstPanelWidth = 200;

QString PanelName(int index) {
    return QStringLiteral("状态栏第%1栏").arg(index + 1);
}
}  // namespace

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    for (int i = 0; i < 2; ++i) {
        auto* panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setAccessibleDescription(PanelName(i));
        panel->setAccessibleName(PanelName(i));
        panels_.append(panel);
    }
    panels_[0]->setFixedWidth(kFirstPanelWidth);
    addWidget(panels_[0]);
    addWidget(panels_[1], 1);
    // QStatusBar keeps a 3-pixel gap above its items; in a bar 19 pixels
    // high that leaves too little for a 15-pixel line. The panels take it.
    if (auto* box = qobject_cast<QBoxLayout*>(layout())) {
        if (QLayoutItem* first = box->itemAt(0); first && first->spacerItem()) {
            first->spacerItem()->changeSize(0, 0);
            box->invalidate();
        }
    }
}

void TStatusBar::resizeEvent(QResizeEvent* event) {
    QStatusBar::resizeEvent(event);
    // Panels of a fixed size take a new text without making the bar lay
    // itself out again: during a run they change with every lookup.
    for (QLabel* panel : panels_) {
        panel->setMinimumSize(0, 0);
        panel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    panels_[0]->setFixedWidth(kFirstPanelWidth);
    layout()->activate();
    for (QLabel* panel : panels_) panel->setFixedSize(panel->size());
}

void TStatusBar::SetPanelText(int index, const QString& text) {
    if (index < 0 || index >= panels_.size()) return;
    QLabel* panel = panels_[index];
    // A screen reader names a panel by its text; an empty panel by its place.
    // The name is cleared before the text is set so the label announces the
    // change of its text itself.
    const QString name = text.isEmpty() ? PanelName(index) : QString();
    if (panel->accessibleName() != name) panel->setAccessibleName(name);
    panel->setText(text);
}

QString TStatusBar::PanelText(int index) const {
    if (index < 0 || index >= panels_.size()) return {};
    return panels_[index]->text();
}

QLabel* TStatusBar::Panel(int index) const {
    return index >= 0 && index < panels_.size() ? panels_[index] : nullptr;
}
