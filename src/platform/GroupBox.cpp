#include "platform/GroupBox.h"

#include <QGroupBox>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <algorithm>

namespace {

QRect LabelRect(const QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box->isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
    return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel,
                                        box);
}

}  // namespace

void SetGroupBoxTitle(QGroupBox* box, const QString& title) {
    if (box->title() == title) return;
    // A title that comes or goes moves the frame and the contents, and so
    // may a style that sizes the contents by the title: then the whole box is
    // repainted, as QGroupBox does.
    if (!box->isVisible() || !box->updatesEnabled() || box->title().isEmpty() || title.isEmpty()) {
        box->setTitle(title);
        return;
    }
    const QRect before = LabelRect(box);
    const QRect contentsBefore = box->contentsRect();
    // With updates off for the box alone, setTitle's own repaint of the whole
    // box is dropped; nothing else changes on the way, and the children's
    // attributes are left as they are.
    box->setAttribute(Qt::WA_UpdatesDisabled, true);
    box->setTitle(title);
    box->setAttribute(Qt::WA_UpdatesDisabled, false);
    if (box->contentsRect() != contentsBefore) {
        box->update();
        return;
    }
    const QRect after = LabelRect(box);
    const int bottom =
        std::max({box->contentsRect().top(), before.bottom() + 1, after.bottom() + 1});
    box->update(0, 0, box->width(), bottom);
}
