// The text box's keys and input method: moving the cursor, editing, and the
// composition of an input method.

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>

#include "widgets/Memo.h"

// Turns key presses and input method events into cursor moves and text changes on the shared
// `cursor_`, `anchor_`, `goalX_` and `lines_`. A key first passes through `event()`, which claims
// editing keys before window shortcuts can; `keyPressEvent` then offers it to `HandleMove`, next
// to `HandleEdit`, and last takes its text as typing. Moves compute a target offset and set both
// positions; edits go through the methods that record undo steps. A composition stays in
// `preedit_`, outside the text, until the input method commits it.
bool TMemo::focusNextPrevChild(bool next) {
    // Without tabChangesFocus a Tab is typed into the text.
    return tabChangesFocus_ && QAbstractScrollArea::focusNextPrevChild(next);
}

// Accepting a ShortcutOverride makes Qt deliver the key as an ordinary press to this widget
// instead of firing a matching shortcut. Nothing is edited here; that happens when the press
// arrives.
bool TMemo::event(QEvent* e) {
    // Lines added at the end may not be counted by the scroll bar yet, so it is brought up to date
    // before any event is handled.
    SyncScroll();
    if (e->type() == QEvent::ShortcutOverride) {
        // Editing keys belong to the text box, not to shortcuts of the window.
        auto* key = static_cast<QKeyEvent*>(e);
        const Qt::KeyboardModifiers mods = key->modifiers();
        const bool typed = !key->text().isEmpty() && key->text().at(0).isPrint() &&
                           !(mods & (Qt::ControlModifier | Qt::MetaModifier));
        if (typed || key == QKeySequence::Copy || key == QKeySequence::Cut ||
            key == QKeySequence::Paste || key == QKeySequence::Undo || key == QKeySequence::Redo ||
            key == QKeySequence::SelectAll || key == QKeySequence::Delete ||
            key == QKeySequence::MoveToStartOfDocument ||
            key == QKeySequence::MoveToEndOfDocument || key == QKeySequence::MoveToNextWord ||
            key == QKeySequence::MoveToPreviousWord || key->key() == Qt::Key_Home ||
            key->key() == Qt::Key_End || key->key() == Qt::Key_Backspace) {
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

// Inside a line the layout finds the step, in offsets relative to the line's start. At a line's
// end the step is over the break alone, even by words: in "ab\ncd", 2 goes to 3. At the end of the
// text the position stays.
qsizetype TMemo::NextPosition(qsizetype position, bool words) const {
    const int block = lines_.BlockAt(position);
    const qsizetype start = lines_.BlockStart(block);
    if (position >= lines_.BlockEnd(block)) return std::min(position + 1, lines_.Size());
    const QTextLayout* layout = Layout(block);
    return start +
           layout->nextCursorPosition(int(position - start),
                                      words ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
}

// Mirror of `NextPosition`: from a line's start it steps back over the break, so in "ab\ncd" 3
// goes to 2, and 0 stays 0.
qsizetype TMemo::PreviousPosition(qsizetype position, bool words) const {
    const int block = lines_.BlockAt(position);
    const qsizetype start = lines_.BlockStart(block);
    if (position <= start) return std::max<qsizetype>(position - 1, 0);
    const QTextLayout* layout = Layout(block);
    return start +
           layout->previousCursorPosition(
               int(position - start), words ? QTextLayout::SkipWords : QTextLayout::SkipCharacters);
}

// Returns false, with nothing changed, when the key is no move, so that the caller can try it as
// an edit.
bool TMemo::HandleMove(QKeyEvent* e) {
    enum What {
        NextChar,
        PrevChar,
        NextWord,
        PrevWord,
        Down,
        Up,
        PageDown,
        PageUp,
        RowHome,
        RowEndKey,
        BlockHome,
        BlockEndKey,
        DocStart,
        DocEnd
    };
    struct Binding {
        QKeySequence::StandardKey move, select;
        What what;
    };
    static const Binding bindings[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, NextChar},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, PrevChar},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, NextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, PrevWord},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, Down},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, Up},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, PageDown},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, PageUp},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, RowHome},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, RowEndKey},
        {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, BlockHome},
        {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, BlockEndKey},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, DocStart},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, DocEnd},
    };
    for (const Binding& binding : bindings) {
        const bool select = e->matches(binding.select);
        if (!select && !e->matches(binding.move)) continue;
        const bool vertical = binding.what == Down || binding.what == Up ||
                              binding.what == PageDown || binding.what == PageUp;
        // Only vertical moves keep the goal column; any other move drops it, so the next Up or
        // Down starts from where the cursor then is.
        if (!vertical) goalX_ = -1;
        qsizetype to = cursor_;
        switch (binding.what) {
            case NextChar:
                // A plain move with a selection collapses it to the edge on that side: with 2 to 5
                // selected, Right lands on 5, not 6, and Left on 2.
                to = !select && HasSelection() ? SelectionEnd() : NextPosition(cursor_, false);
                break;
            case PrevChar:
                to =
                    !select && HasSelection() ? SelectionStart() : PreviousPosition(cursor_, false);
                break;
            case NextWord:
                to = NextPosition(cursor_, true);
                break;
            case PrevWord:
                to = PreviousPosition(cursor_, true);
                break;
            case Down:
                to = VerticalMove(cursor_, 1);
                break;
            case Up:
                to = VerticalMove(cursor_, -1);
                break;
            case PageDown:
            case PageUp: {
                // The cursor moves by screen rows but the scroll bar counts lines, so the view is
                // moved separately, by the bar's own page step; `setValue` keeps it within range
                // at either end.
                const int rows = VisibleRows() * (binding.what == PageDown ? 1 : -1);
                to = VerticalMove(cursor_, rows);
                QScrollBar* bar = verticalScrollBar();
                bar->setValue(bar->value() + (rows > 0 ? bar->pageStep() : -bar->pageStep()));
                break;
            }
            case RowHome:
                to = RowStart(cursor_);
                break;
            case RowEndKey:
                to = RowEnd(cursor_);
                break;
            case BlockHome:
                to = lines_.BlockStart(lines_.BlockAt(cursor_));
                break;
            case BlockEndKey:
                to = lines_.BlockEnd(lines_.BlockAt(cursor_));
                break;
            case DocStart:
                to = 0;
                break;
            case DocEnd:
                to = lines_.Size();
                break;
        }
        // A move ends the run of typing or deleting, so what is typed next is undone apart from
        // what came before.
        history_.EndRun();
        SetPositions(select ? anchor_ : to, to);
        EnsureCursorVisible();
        if (select) CopyToSelectionClipboard();
        return true;
    }
    return false;
}

bool TMemo::HandleEdit(QKeyEvent* e) {
    if (e == QKeySequence::Undo)
        undo();
    else if (e == QKeySequence::Redo)
        redo();
    else if (e == QKeySequence::Copy)
        copy();
    else if (e == QKeySequence::Cut)
        cut();
    else if (e == QKeySequence::Paste)
        paste();
    else if (e == QKeySequence::SelectAll)
        selectAll();
    else if (e == QKeySequence::InsertParagraphSeparator || e == QKeySequence::InsertLineSeparator)
        InsertText(QStringLiteral("\n"));
    else if (e == QKeySequence::DeleteStartOfWord || e == QKeySequence::DeleteEndOfWord ||
             e == QKeySequence::Delete || e->key() == Qt::Key_Backspace) {
        // With a selection, each of the deleting keys removes just that, by words or not.
        if (HasSelection()) {
            RemoveSelection();
        } else {
            qsizetype from = cursor_, to = cursor_;
            // The word keys are tested first: Ctrl+Backspace also has `Key_Backspace` as its key
            // and would otherwise take a single character.
            if (e == QKeySequence::DeleteStartOfWord) {
                from = PreviousPosition(cursor_, true);
            } else if (e == QKeySequence::DeleteEndOfWord) {
                to = NextPosition(cursor_, true);
            } else if (e == QKeySequence::Delete) {
                to = NextPosition(cursor_, false);
            } else if (cursor_ > 0) {
                // Backspace takes one character, a surrogate pair whole.
                const QString& text = lines_.Text();
                // With a pair at offsets 3 and 4 and the cursor at 5, `from` becomes 4, then 3, so
                // no half of the pair is left behind. Delete instead steps by the layout's cursor
                // positions.
                from = cursor_ - 1;
                if (from > 0 && text[from].isLowSurrogate() && text[from - 1].isHighSurrogate())
                    --from;
            }
            // Nothing to delete, as with Backspace at the start of the text; the key still counts
            // as handled and does not travel on to the parent.
            if (from == to) return true;
            ReplaceText(from, to - from, QString(), Merge::Deleting);
            SetPositions(from, from);
        }
        goalX_ = -1;
        EnsureCursorVisible();
    } else {
        return false;
    }
    return true;
}

void TMemo::keyPressEvent(QKeyEvent* e) {
    if (HandleMove(e) || HandleEdit(e)) {
        e->accept();
        return;
    }
    const QString text = e->text();
    const Qt::KeyboardModifiers mods = e->modifiers();
    // Ctrl with Alt is how Windows reports AltGr, which types characters on many layouts, so only
    // Ctrl without Alt rules out typing.
    const bool control = (mods & Qt::ControlModifier) && !(mods & Qt::AltModifier);
    // Decoded to a whole code point, since half of a surrogate pair would not count as printable.
    const char32_t first = text.isEmpty() ? 0 : QStringView(text).toUcs4().value(0);
    if (!text.isEmpty() && !control && (QChar::isPrint(first) || first == U'\t')) {
        // Typing over a selection starts a step of its own (the step replaces
        // text, which no run continues).
        Insert(text, Merge::Typing);
        goalX_ = -1;
        e->accept();
        return;
    }
    // Left to the parent widget, which may have a use for the key.
    e->ignore();
}

// ---- Input method ------------------------------------------------------------

void TMemo::inputMethodEvent(QInputMethodEvent* e) {
    const qsizetype block = lines_.BlockAt(cursor_);
    if (!e->commitString().isEmpty() || e->replacementLength() > 0) {
        // The range to replace is given relative to the cursor and kept within its line. It is
        // selected so that `InsertText` swaps it for the commit in one step: cursor 15, start -3
        // and length 3 select 12 to 15. An existing selection is replaced instead.
        if (e->replacementLength() > 0 && !HasSelection()) {
            const qsizetype from =
                std::clamp<qsizetype>(cursor_ + e->replacementStart(),
                                      lines_.BlockStart(int(block)), lines_.BlockEnd(int(block)));
            const qsizetype to =
                std::min(from + e->replacementLength(), lines_.BlockEnd(int(block)));
            SetPositions(from, to);
        }
        // Dropped before the commit goes in, so that the composition and its final text never
        // stand in the line together.
        preedit_.clear();
        InsertText(e->commitString());
    }
    // Composing replaces a selection, as typing does.
    if (!e->preeditString().isEmpty() && HasSelection()) RemoveSelection();
    preedit_ = e->preeditString();
    // The composition's cursor sits at its end unless an attribute places it; that place is
    // clamped, so 9 in a composition of 5 becomes 5.
    preeditCursor_ = int(preedit_.size());
    for (const QInputMethodEvent::Attribute& a : e->attributes()) {
        if (a.type == QInputMethodEvent::Cursor)
            preeditCursor_ = std::clamp(a.start, 0, int(preedit_.size()));
    }
    // Needed for an empty composition too, to take the ended one off the line.
    RelayoutCursorBlock();
    e->accept();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const {
    // The input method is shown the cursor's line as the surrounding text, not the whole list, so
    // cursor and anchor are given relative to that line: with the line at 100 and the cursor at
    // 104, the answer is 4, while the absolute position stays 104.
    const int block = lines_.BlockAt(cursor_);
    const qsizetype start = lines_.BlockStart(block);
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImHints:
            return int(Qt::ImhMultiLine);
        case Qt::ImCursorRectangle:
            return CursorRect();
        case Qt::ImFont:
            return font();
        case Qt::ImCursorPosition:
            return int(cursor_ - start);
        case Qt::ImAnchorPosition:
            // The anchor may lie in another line; it is then reported at the nearer end of this
            // one, so that it always falls inside the surrounding text.
            return int(std::clamp(anchor_, start, lines_.BlockEnd(block)) - start);
        case Qt::ImSurroundingText:
            return lines_.Block(block).toString();
        case Qt::ImCurrentSelection:
            return SelectedText();
        case Qt::ImAbsolutePosition:
            return qlonglong(cursor_);
        default:
            return QAbstractScrollArea::inputMethodQuery(query);
    }
}
