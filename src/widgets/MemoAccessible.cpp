#include "widgets/MemoAccessible.h"

#include <QAccessibleWidget>
#include <QMenu>
#include <algorithm>
#include <atomic>

#include "widgets/Memo.h"

namespace {

std::atomic<void (*)(QAccessibleEvent*)> memoListener{nullptr};

// How many lines either side of an offset are searched for a word or line.
constexpr int kWidestAround = 1024;

}  // namespace

// Not in the anonymous namespace: TMemo names it a friend, to read its lines.
class TMemoAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
public:
    explicit TMemoAccessible(TMemo* memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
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
        // Shared with the list, not copied; the Linux bridge reads the text
        // through the text interface instead.
        if (t == QAccessible::Value) return memo()->Lines().Text();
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
    void removeSelection(int) override { memo()->SetCursorPosition(memo()->CursorPosition()); }
    void setSelection(int, int start, int end) override {
        memo()->SetCursorPosition(start);
        memo()->SetCursorPosition(end, true);
    }
    int cursorPosition() const override { return int(memo()->CursorPosition()); }
    void setCursorPosition(int position) override { memo()->SetCursorPosition(position); }
    QString text(int start, int end) const override {
        return memo()->toPlainText().mid(start, std::max(0, end - start));
    }
    int characterCount() const override { return int(memo()->TextLength()); }
    // Characters, words and lines are found in the lines around the offset
    // rather than in the whole text, which Qt's defaults would scan.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                             int* end) const override {
        return Around(offset, type, start, end, &QAccessibleTextInterface::textBeforeOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                            int* end) const override {
        return Around(offset, type, start, end, &QAccessibleTextInterface::textAfterOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start,
                         int* end) const override {
        return Around(offset, type, start, end, &QAccessibleTextInterface::textAtOffset);
    }
    QRect characterRect(int offset) const override {
        const QRect r = memo()->CursorRect(offset);
        if (r.isNull()) return {};
        const QPoint topLeft = memo()->viewport()->mapToGlobal(r.topLeft());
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

    // QAccessibleEditableTextInterface: each call is one change and one undo
    // step, as typing is.
    void deleteText(int start, int end) override { memo()->ReplaceRange(start, end, QString()); }
    void insertText(int offset, const QString& text) override {
        memo()->ReplaceRange(offset, offset, text);
    }
    void replaceText(int start, int end, const QString& text) override {
        memo()->ReplaceRange(start, end, text);
    }

private:
    TMemo* memo() const { return static_cast<TMemo*>(widget()); }

    using Finder = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*,
                                                         int*) const;
    QString Around(int offset, QAccessible::TextBoundaryType type, int* start, int* end,
                   Finder find) const {
        const TextLines& lines = memo()->Lines();
        if (offset == -1) offset = int(lines.Size());  // as Qt's own rules take it
        if (offset < 0 || offset > lines.Size()) {
            *start = *end = -1;
            return {};
        }
        if (type == QAccessible::NoBoundary) {
            // The whole text is asked for: it is shared, not copied.
            return (PlainTextAccess(lines.Text()).*find)(offset, type, start, end);
        }
        // Qt's own word and sentence search never returns from the end of a
        // text; there is no word or sentence at the end, as no character.
        const bool atEnd =
            offset == lines.Size() && find == &QAccessibleTextInterface::textAtOffset;
        if (atEnd && (type == QAccessible::WordBoundary || type == QAccessible::SentenceBoundary)) {
            *start = *end = -1;
            return {};
        }
        // Lines around the offset, breaks included, widened until what is
        // found lies inside them: a word may sit beyond blank or CJK lines.
        const int block = lines.BlockAt(offset);
        QString found;
        for (int around = 1;; around *= 4) {
            const int first = std::max(0, block - around);
            const int last = std::min(lines.BlockCount() - 1, block + around);
            const qsizetype from = lines.BlockStart(first);
            const qsizetype to = std::min(lines.BlockEnd(last) + 1, lines.Size());
            const PlainTextAccess piece(lines.Text().mid(from, to - from));
            found = (piece.*find)(int(offset - from), type, start, end);
            // Found, and not cut short by an edge that is not the text's own.
            const bool inside = *start >= 0 && (*start > 0 || first == 0) &&
                                (*end < piece.characterCount() || to == lines.Size());
            const bool whole = first == 0 && to == lines.Size();
            if (*start >= 0) *start += int(from);
            if (*end >= 0) *end += int(from);
            if (whole || inside || around >= kWidestAround) return found;
        }
    }
};

namespace {

QAccessibleInterface* MemoFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("TMemo") && object && object->isWidgetType())
        return new TMemoAccessible(static_cast<TMemo*>(object));
    return nullptr;
}

}  // namespace

void InstallMemoAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(MemoFactory);
        return true;
    }();
    (void)installed;
}

bool MemoEventsWanted() {
    return memoListener.load() != nullptr || QAccessible::isActive();
}

void SendMemoEvent(QAccessibleEvent* event) {
    if (auto* listener = memoListener.load()) listener(event);
    QAccessible::updateAccessibility(event);
}

void SetMemoEventListener(void (*listener)(QAccessibleEvent*)) {
    memoListener.store(listener);
}

void RenewSharedMenuItems(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        if (action->parent() == menu) continue;  // its interface goes with the menu
        if (QAccessibleInterface* item = QAccessible::queryAccessibleInterface(action))
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(item));
    }
}
