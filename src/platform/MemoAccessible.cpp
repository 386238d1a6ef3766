/*
 * Presents a TMemo to assistive tools as an editable, multi-line text. Qt asks the factory for an
 * interface by class name, and the object made then answers from the live widget, keeping no copy
 * of text, cursor or selection. Points on the screen are converted to and from the viewport's
 * coordinates.
 */
#include "platform/MemoAccessible.h"

#include <QAccessibleWidget>
#include <algorithm>

#include "platform/Memo.h"

namespace {

class TMemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TMemoAccessible(TMemo* memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast matters: the text interface is a second base at its own address, which a void*
        // cannot adjust later.
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return memo()->toPlainText();
        return QAccessibleWidget::text(t);
    }

    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !memo()->HasSelection()) return;
        *start = int(memo()->SelectionStart());
        *end = int(memo()->SelectionEnd());
    }
    int selectionCount() const override { return memo()->HasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    // Setting the cursor where it already stands, without extending, drops the selection but moves
    // nothing.
    void removeSelection(int) override { memo()->SetCursorPosition(memo()->CursorPosition()); }
    void setSelection(int, int start, int end) override {
        // The first call places the anchor and the second extends from it, so the cursor finishes
        // at end.
        memo()->SetCursorPosition(start);
        memo()->SetCursorPosition(end, true);
    }
    int cursorPosition() const override { return int(memo()->CursorPosition()); }
    void setCursorPosition(int position) override { memo()->SetCursorPosition(position); }
    QString text(int start, int end) const override {
        // An end before start gives an empty text; unclamped, start 5 and end 4 would pass -1,
        // which mid takes as everything from start on.
        return memo()->toPlainText().mid(start, std::max(0, end - start));
    }
    int characterCount() const override { return int(memo()->TextLength()); }
    QRect characterRect(int offset) const override {
        const QRect r = memo()->CursorRect(offset);
        if (r.isNull()) return {};
        const QPoint topLeft = memo()->viewport()->mapToGlobal(r.topLeft());
        // The width is the gap to the next cursor position; where that position begins a new line
        // the gap is not positive, and 1 is used.
        const int width = memo()->CursorRect(offset + 1).left() - r.left();
        return QRect(topLeft, QSize(std::max(1, width), r.height()));
    }
    int offsetAtPoint(const QPoint& point) const override {
        return int(memo()->PositionAt(memo()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int) override { memo()->SetCursorPosition(start); }
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

private:
    TMemo* memo() const { return static_cast<TMemo*>(widget()); }
};

QAccessibleInterface* MemoFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("TMemo") && object && object->isWidgetType())
        return new TMemoAccessible(static_cast<TMemo*>(object));
    return nullptr;
}

}  // namespace

void InstallMemoAccessibility() {
    // A static's initializer runs once, so later calls add no second factory.
    static const bool installed = [] {
        QAccessible::installFactory(MemoFactory);
        return true;
    }();
    (void)installed;
}
