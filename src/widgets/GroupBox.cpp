#include "widgets/GroupBox.h"

#include <QGroupBox>

void SetGroupBoxTitle(QGroupBox* box, const QString& title) {
    if (box->title() == title) return;
    // A title that comes or goes moves the frame and the contents, and so
    // may a style that sizes the contents by the title: then the whole box is
    // repainted, as QGroupBox does.
    if (!box->isVisible() || !box->updatesEnabled() || box->title().isEmpty() || title.isEmpty()) {
        box->setTitle(title);
        return;
    }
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
    // The title sits above the contents in every style. Its place is not
    // asked of the style: under a style sheet that costs more than the paint
    // it saves.
    box->update(0, 0, box->width(), box->contentsRect().top());
}
