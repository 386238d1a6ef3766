/*
 * Stateless helpers that set fonts, colours, flags and sizes directly on the widgets passed in.
 * FitLabels measures with the fonts in force when it runs, so SetPixelSize has to come before it.
 */
#include "widgets/WindowLook.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <algorithm>

namespace WindowLook {

void SetFontAndInk(QWidget* window, const QFont& font) {
    window->setFont(font);
    QPalette black = window->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    window->setPalette(black);
}

void FixAndCentre(QWidget* window) {
    window->setFixedSize(window->size());
    window->setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
    // A 400x300 window on a 1920x1040 area goes to (959-199, 519-149) = (760, 370).
    if (const QScreen* desktop = QGuiApplication::primaryScreen())
        window->move(desktop->availableGeometry().center() - window->rect().center());
}

void SetPixelSize(std::initializer_list<QWidget*> widgets, int pixels) {
    for (QWidget* w : widgets) {
        QFont font = w->font();
        font.setPixelSize(pixels);
        w->setFont(font);
    }
}

void FitLabels(QWidget* window, const QFont& base) {
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (qobject_cast<QStatusBar*>(label->parentWidget())) continue;
        // A label given its own font, as SetPixelSize does, is measured with that and not with the
        // base font.
        const QFontMetrics m(label->testAttribute(Qt::WA_SetFont) ? label->font() : base);
        const int wide = m.horizontalAdvance(label->text());
        const int high = std::max(m.height(), m.tightBoundingRect(label->text()).height());
        // Labels only grow: 80 wide with text of 95 becomes 95, with text of 60 stays 80.
        label->resize(std::max(label->width(), wide), std::max(label->height(), high));
    }
}

}  // namespace WindowLook
