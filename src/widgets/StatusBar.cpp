#include "widgets/StatusBar.h"

#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>

#include "widgets/MemoAccessible.h"

namespace {
constexpr int kFirstPanelWidth = 200;
constexpr char kPanelProperty[] = "domvelaStatusPanel";
// The note's name while it has nothing to say.
const QString kNoteName = QStringLiteral("备案变化");

QString PanelName(int index) {
    return QStringLiteral("状态栏第%1栏").arg(index + 1);
}

// A panel reads to assistive tools as the lists do: its text through the
// text interface and as its value, besides the name it carries.
class PanelAccessible : public QAccessibleWidget {
public:
    explicit PanelAccessible(QLabel* panel) : QAccessibleWidget(panel, QAccessible::StaticText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type != QAccessible::TextInterface) return QAccessibleWidget::interface_cast(type);
        // Read afresh each time: the text changes with every lookup.
        text_ = PlainTextAccess(Panel()->text());
        return static_cast<QAccessibleTextInterface*>(&text_);
    }
    QString text(QAccessible::Text t) const override {
        // A name given (the panel's place, while it is empty) or the text.
        if (t == QAccessible::Name) {
            const QString name = Panel()->accessibleName();
            return name.isEmpty() ? Panel()->text() : name;
        }
        if (t == QAccessible::Value) return Panel()->text();
        return QAccessibleWidget::text(t);
    }

private:
    QLabel* Panel() const { return static_cast<QLabel*>(widget()); }

    PlainTextAccess text_{QString()};
};

QAccessibleInterface* PanelFactory(const QString&, QObject* object) {
    auto* label = qobject_cast<QLabel*>(object);
    if (!label || !label->property(kPanelProperty).toBool()) return nullptr;
    return new PanelAccessible(label);
}

}  // namespace

TStatusBar::TStatusBar(QWidget* parent) : QStatusBar(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(PanelFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setSizeGripEnabled(false);
    for (int i = 0; i < 2; ++i) {
        auto* panel = new QLabel(this);
        // Before anything asks for its accessible interface.
        panel->setProperty(kPanelProperty, true);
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
    // Looks like a link, reads as a button: a click or Space opens what it
    // tells of.
    note_ = new QToolButton(this);
    note_->setObjectName(QStringLiteral("StatusNote"));
    note_->setAutoRaise(true);
    note_->setCursor(Qt::PointingHandCursor);
    note_->setStyleSheet(
        QStringLiteral("QToolButton { color: #0645ad; text-decoration: underline; border: none; "
                       "padding: 0 4px; }"));
    note_->setAccessibleName(kNoteName);
    note_->hide();
    addPermanentWidget(note_);
    connect(note_, &QToolButton::clicked, this, &TStatusBar::NoteClicked);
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
    FitPanels();
}

void TStatusBar::FitPanels() {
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
    const QString before = panel->text();
    panel->setText(text);
    if (before != text && QAccessible::isActive()) {
        QAccessibleTextUpdateEvent changed(panel, 0, before, text);
        QAccessible::updateAccessibility(&changed);
    }
}

QString TStatusBar::PanelText(int index) const {
    if (index < 0 || index >= panels_.size()) return {};
    return panels_[index]->text();
}

QLabel* TStatusBar::Panel(int index) const {
    return index >= 0 && index < panels_.size() ? panels_[index] : nullptr;
}

void TStatusBar::SetNote(const QString& text) {
    if (note_->text() == text && note_->isHidden() == text.isEmpty()) return;
    note_->setText(text);
    note_->setAccessibleName(text.isEmpty() ? kNoteName : text);
    note_->setVisible(!text.isEmpty());
    // The last panel gives the note its room, or takes it back.
    FitPanels();
}

QString TStatusBar::NoteText() const {
    return note_->isHidden() ? QString() : note_->text();
}
