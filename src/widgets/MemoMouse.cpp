// The text box's mouse: clicks that place the cursor or select words and
// lines, dragging a selection, text dropped in, and the context menu.

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QInputMethod>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <algorithm>

#include "widgets/Memo.h"
#include "widgets/MemoAccessible.h"

// Grows outwards from the position while the characters are of the same kind, blank or not, as the
// one there; at a line's end the character before it decides. In "ab cd" position 1 gives 0 to 2,
// position 2 gives the gap 2 to 3, and position 5 gives 3 to 5. An empty line gives an empty
// selection. The run is also kept as the unit ExtendByUnit drags from.
void TMemo::SelectWordAt(qsizetype position) {
    // A word here is a run of non-blank characters: a whole domain or URL.
    const int block = lines_.BlockAt(position);
    const QStringView text = lines_.Block(block);
    const qsizetype start = lines_.BlockStart(block);
    qsizetype from = position - start, to = from;
    const bool blank =
        from < text.size() ? text[from].isSpace() : (from > 0 && text[from - 1].isSpace());
    while (from > 0 && text[from - 1].isSpace() == blank) --from;
    while (to < text.size() && text[to].isSpace() == blank) ++to;
    unitStart_ = start + from;
    unitEnd_ = start + to;
    SetPositions(unitStart_, unitEnd_);
}

void TMemo::SelectBlockAt(qsizetype position) {
    const int block = lines_.BlockAt(position);
    unitStart_ = lines_.BlockStart(block);
    // One past the block's end takes in its line break; the last line has none, so the text's size
    // caps it.
    unitEnd_ = std::min(lines_.BlockEnd(block) + 1, lines_.Size());
    SetPositions(unitStart_, unitEnd_);
}

void TMemo::ExtendByUnit(qsizetype position) {
    if (dragUnit_ == Unit::Character) {
        SetPositions(anchor_, position);
        return;
    }
    // The Select calls below overwrite the unit and the selection. The unit first clicked is saved
    // here and put back after, or the drag's origin would move along with the pointer.
    const qsizetype keepStart = unitStart_, keepEnd = unitEnd_;
    if (dragUnit_ == Unit::Word)
        SelectWordAt(position);
    else
        SelectBlockAt(position);
    const qsizetype hereStart = unitStart_, hereEnd = unitEnd_;
    unitStart_ = keepStart;
    unitEnd_ = keepEnd;
    // The first unit stays selected whichever way the drag goes. From a word at 4 to 7, reaching
    // back to one at 0 to 3 anchors at 7 and moves the cursor to 0; reaching on to one at 8 to 12
    // anchors at 4 and ends at 12.
    if (hereStart < keepStart)
        SetPositions(keepEnd, hereStart);
    else
        SetPositions(keepStart, std::max(hereEnd, keepEnd));
}

void TMemo::mousePressEvent(QMouseEvent* e) {
    if (!preedit_.isEmpty()) {
        // A click ends the composition first; what the input method does not
        // commit is dropped rather than left drawn at the old place.
        QGuiApplication::inputMethod()->commit();
        if (!preedit_.isEmpty()) {
            preedit_.clear();
            RelayoutCursorBlock();
        }
    }
    const QPoint point = e->position().toPoint();
    // Found only after the composition has ended, as that can change the text and layout under the
    // pointer.
    const qsizetype position = PositionAt(point);
    history_.EndRun();  // any click, whichever button
    goalX_ = -1;
    if (e->button() == Qt::MiddleButton) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (clipboard->supportsSelection()) {
            SetPositions(position, position);
            InsertText(clipboard->text(QClipboard::Selection));
        }
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    // Qt reports a third click as an ordinary press, so it is known by the timer the double click
    // started and by its distance: dx plus dy must stay below the drag distance.
    if (tripleClick_.isActive() &&
        (point - doubleClickPoint_).manhattanLength() < QApplication::startDragDistance()) {
        dragUnit_ = Unit::Block;
        SelectBlockAt(position);
    } else if (e->modifiers() & Qt::ShiftModifier) {
        dragUnit_ = Unit::Character;
        SetPositions(anchor_, position);
    } else {
        dragUnit_ = Unit::Character;
        SetPositions(position, position);
    }
    tripleClick_.stop();
    dragging_ = true;
    EnsureCursorVisible();
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    doubleClickPoint_ = e->position().toPoint();
    dragUnit_ = Unit::Word;
    SelectWordAt(PositionAt(doubleClickPoint_));
    // This event comes in place of the second press, so it must start the drag itself.
    dragging_ = true;
    tripleClick_.start(QApplication::doubleClickInterval(), this);
}

void TMemo::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_ || !(e->buttons() & Qt::LeftButton)) return;
    const QPoint point = e->position().toPoint();
    if (point.y() < 0 || point.y() >= viewport()->height()) {
        // Restarting on each move would put the tick off for as long as the mouse kept moving.
        if (!autoScroll_.isActive()) autoScroll_.start(50, this);
    } else {
        autoScroll_.stop();
    }
    ExtendByUnit(PositionAt(point));
}

void TMemo::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    dragging_ = false;
    autoScroll_.stop();
    CopyToSelectionClipboard();
}

void TMemo::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasText())
        e->acceptProposedAction();
    else
        e->ignore();
}

void TMemo::dragMoveEvent(QDragMoveEvent* e) {
    if (!e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    dropAt_ = PositionAt(e->position().toPoint());
    viewport()->update();
    e->acceptProposedAction();
}

void TMemo::dragLeaveEvent(QDragLeaveEvent*) {
    dropAt_ = -1;
    viewport()->update();
}

void TMemo::dropEvent(QDropEvent* e) {
    // A drop brings no drag-leave event, so the mark is cleared here too, even when the drop is
    // refused.
    dropAt_ = -1;
    viewport()->update();
    if (!e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    // Dropped text is copied in at the drop point, as one undo step.
    const qsizetype position = PositionAt(e->position().toPoint());
    SetPositions(position, position);
    InsertText(e->mimeData()->text());
    // Reported as a copy whatever was proposed, so a source offering a move does not delete its
    // text.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    setFocus(Qt::MouseFocusReason);
}

void TMemo::contextMenuEvent(QContextMenuEvent* e) {
    // popup returns at once, so the menu lives on the heap and deletes itself when closed.
    QMenu* menu = CreateContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

QMenu* TMemo::CreateContextMenu() {
    auto* menu = new QMenu(this);
    // What is enabled is settled once, here, so a menu must be built afresh for each opening.
    const auto add = [this, menu](const QString& text, QKeySequence::StandardKey key, bool enabled,
                                  auto slot) {
        QAction* action = menu->addAction(text);
        action->setShortcut(QKeySequence(key));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
    };
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    add(QStringLiteral("撤销(&U)"), QKeySequence::Undo, isUndoAvailable(), &TMemo::undo);
    add(QStringLiteral("重做(&R)"), QKeySequence::Redo, isRedoAvailable(), &TMemo::redo);
    menu->addSeparator();
    add(QStringLiteral("剪切(&T)"), QKeySequence::Cut, HasSelection(), &TMemo::cut);
    add(QStringLiteral("复制(&C)"), QKeySequence::Copy, HasSelection(), &TMemo::copy);
    add(QStringLiteral("粘贴(&P)"), QKeySequence::Paste, clip && clip->hasText(), &TMemo::paste);
    add(QStringLiteral("删除(&D)"), QKeySequence::Delete, HasSelection(),
        [this] { RemoveSelection(); });
    menu->addSeparator();
    add(QStringLiteral("全选(&A)"), QKeySequence::SelectAll, !IsEmpty(), &TMemo::selectAll);
    emit contextMenuAboutToShow(menu);
    RenewSharedMenuItems(menu);
    return menu;
}
