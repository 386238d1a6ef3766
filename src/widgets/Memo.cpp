/*
 * A plain-text edit box that lays out its text block by block, on demand, and caches the layouts.
 * Apart from setPlainText, edits run through ReplaceText, which records the undo step, and Apply,
 * which changes the text, moves cursor and anchor and drops outdated layouts; undo and redo call
 * Apply directly. The scroll bar counts blocks: top_ is the first block shown and topRow_ the
 * wrapped row it starts at. AddLine may put off the bar's update by way of scrollStale_, so code
 * that depends on the view calls SyncScroll first.
 */
#include "widgets/Memo.h"

#include <QAccessible>
#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "widgets/MemoAccessible.h"

namespace {

// Room between the frame and the text, as other text boxes leave.
constexpr int kMargin = 4;
constexpr int kTopMargin = 2;
// Laid-out lines kept around the view: enough for several pages either way.
constexpr int kLayoutsAround = 512;

// Text events carry the changed text for a screen reader to speak. A larger
// change (an imported file, a long list cleared) is reported without its
// text: the bridge would send it whole to every listening tool.
constexpr qsizetype kEventTextLimit = 1 << 16;

QString ForEvent(const QString& text) {
    return text.size() <= kEventTextLimit ? text : QString();
}

// The last place on a row where the cursor still shows on that row: a
// wrapped row ends before the row that follows it begins.
int RowEndOffset(const QTextLayout& layout, const QTextLine& line) {
    const int end = line.textStart() + line.textLength();
    // A row covering offsets 0 to 9 with another row below it ends at 9, since a cursor at 10 is
    // drawn at the start of the next row. The last row has no such neighbour and keeps its full
    // length.
    return line.lineNumber() + 1 < layout.lineCount() ? end - 1 : end;
}

}  // namespace

TMemo::TMemo(QWidget* parent) : QAbstractScrollArea(parent) {
    InstallMemoAccessibility();
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Text dragged from a browser or another editor can be dropped in.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    // One step is one block, since the bar's value is a block number and not a pixel offset.
    verticalScrollBar()->setSingleStep(1);
    UpdateScrollBar();
}

TMemo::~TMemo() = default;

// ---- Text ------------------------------------------------------------------

void TMemo::setPlainText(const QString& text) {
    const QString old = lines_.Text();  // shared, not copied
    lines_.SetText(text);
    cursor_ = anchor_ = 0;
    goalX_ = -1;
    preedit_.clear();
    history_.Clear();
    layouts_.clear();
    // Cleared before the bar moves: setValue can run scrollContentsBy, which would otherwise start
    // a sync in the middle of this reset.
    scrollStale_ = false;
    top_ = topRow_ = 0;
    verticalScrollBar()->setValue(0);
    UpdateScrollBar();
    viewport()->update();
    if (MemoEventsWanted()) {
        QAccessibleTextUpdateEvent changed(this, 0, ForEvent(old), ForEvent(lines_.Text()));
        SendMemoEvent(&changed);
        QAccessibleTextCursorEvent moved(this, 0);
        SendMemoEvent(&moved);
    }
    emit cursorPositionChanged();
    emit textChanged();
}

void TMemo::AddLine(const QString& line) {
    // A list that shows its end keeps showing it as results arrive. The end
    // can be in view with the bar short of its maximum, when the cursor was
    // brought into view with the top line partly scrolled.
    QScrollBar* bar = verticalScrollBar();
    // While a sync is pending, followEnd_ keeps its earlier answer: the bar is out of date, and
    // CursorRect would force the very layout that is being put off.
    if (!scrollStale_)
        followEnd_ = bar->value() >= bar->maximum() || !CursorRect(lines_.Size()).isNull();
    // Counting the new line into the scroll bar means laying it out. Results
    // arrive faster than a screen shows them, so while the bar sits at its
    // end that waits until the list is painted or anything looks at its view
    // (SyncScroll); the bar still reads as being at its end. Not while an
    // assistive client listens, which may read the bar at any time.
    deferScroll_ = followEnd_ && bar->value() >= bar->maximum() && !QAccessible::isActive();
    // Lowers the flag on return and on an exception alike, so that only this call's edit is
    // deferred.
    const auto done = qScopeGuard([this] { deferScroll_ = false; });
    ReplaceText(lines_.Size(), 0, lines_.Appended(line), Merge::None);
    if (!scrollStale_ && followEnd_) bar->setValue(bar->maximum());
}

void TMemo::SyncScroll() const {
    if (!scrollStale_) return;
    // Cleared before the bar is touched: a change of its value runs scrollContentsBy, which takes
    // a set scrollStale_ for a scroll away from the end, drops followEnd_ and calls back into this
    // method.
    scrollStale_ = false;
    // Only ever called on a box that is not itself const.
    auto* self = const_cast<TMemo*>(this);
    self->UpdateScrollBar();
    if (followEnd_) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QString TMemo::SelectedText() const {
    return lines_.Text().mid(SelectionStart(), SelectionEnd() - SelectionStart());
}

// Clamps the range to the text and gives false, with no undo step and no signal, when the text
// would stay the same. In a text of 12 characters, position 8 with length 10 is cut to length 4.
bool TMemo::ReplaceText(qsizetype position, qsizetype length, const QString& with, Merge merge) {
    position = std::clamp<qsizetype>(position, 0, lines_.Size());
    length = std::clamp<qsizetype>(length, 0, lines_.Size() - position);
    // A sync still owed from earlier AddLine calls is settled before the text changes, unless this
    // edit is to be deferred as well and simply joins them.
    if (!deferScroll_) SyncScroll();
    const QString inserted = TextLines::WithBreaks(with);
    if (QStringView(lines_.Text()).sliced(position, length) == inserted) {
        history_.EndRun();
        return false;
    }
    // Only the replaced part is copied, once, for the undo step and the event.
    QString removed;
    if (history_.Enabled() || MemoEventsWanted()) removed = lines_.Text().mid(position, length);
    // Recorded ahead of Apply, while cursor_ and anchor_ still hold the positions that undo has to
    // restore.
    history_.Record(position, removed, inserted, cursor_, anchor_, merge);
    Apply(position, length, inserted, removed);
    return true;
}

// Leaves the history alone, which is what lets undo and redo use it without recording new steps.
// The text in `with` must already have normalised line breaks.
void TMemo::Apply(qsizetype position, qsizetype length, const QString& with,
                  const QString& removed) {
    // Looked up before the change. Blocks ahead of this one keep their number and text, so their
    // layouts can stay; from here on either may differ.
    const int first = lines_.BlockAt(position);
    lines_.ReplaceNormalised(position, length, with);
    // Positions after the change move with their text; inside it, to its end.
    const qsizetype delta = with.size() - length;
    // Replacing 3 characters at 10 with 5 makes delta 2: position 20 becomes 22, 11 becomes 15 and
    // 10 stays. With length 0, a cursor exactly at the insertion point moves behind the new text.
    const auto adjust = [&](qsizetype p) {
        if (p >= position + length) return p + delta;
        return p > position ? position + with.size() : p;
    };
    cursor_ = adjust(cursor_);
    anchor_ = adjust(anchor_);
    // Has to come before UpdateScrollBar, which counts rows through the cached layouts and would
    // otherwise count the old text.
    ForgetLayouts(first);
    if (deferScroll_) {
        scrollStale_ = true;
    } else {
        UpdateScrollBar();
    }
    viewport()->update();
    if (MemoEventsWanted()) {
        QAccessibleTextUpdateEvent changed(this, int(position), ForEvent(removed), ForEvent(with));
        SendMemoEvent(&changed);
    }
    emit textChanged();
}

void TMemo::ReplaceRange(qsizetype start, qsizetype end, const QString& text) {
    // A negative end stands for the end of the text. An end before start is raised to start below,
    // which makes the call a plain insertion.
    if (end < 0) end = lines_.Size();
    start = std::clamp<qsizetype>(start, 0, lines_.Size());
    end = std::clamp<qsizetype>(end, start, lines_.Size());
    const qsizetype anchor = anchor_, cursor = cursor_;
    if (!ReplaceText(start, end - start, text, Merge::None)) return;
    // Apply moved the positions with their text; SetPositions reports the move.
    const qsizetype newAnchor = anchor_, newCursor = cursor_;
    // The old positions are put back for a moment because SetPositions returns without a signal
    // when it finds nothing to change.
    anchor_ = anchor;
    cursor_ = cursor;
    SetPositions(newAnchor, newCursor);
}

void TMemo::InsertText(const QString& text) {
    Insert(text, Merge::None);
}

void TMemo::Insert(const QString& text, Merge merge) {
    const qsizetype start = SelectionStart(), selectionEnd = SelectionEnd();
    const qsizetype before = lines_.Size();
    ReplaceText(start, selectionEnd - start, text, merge);
    // The new text ends where the selection ended, moved by the change in
    // length; no second look at its line ends.
    const qsizetype end = selectionEnd + (lines_.Size() - before);
    SetPositions(end, end);
    EnsureCursorVisible();
}

void TMemo::RemoveSelection(Merge merge) {
    if (!HasSelection()) return;
    const qsizetype start = SelectionStart();
    ReplaceText(start, SelectionEnd() - start, QString(), merge);
    SetPositions(start, start);
}

// ---- Cursor and selection ----------------------------------------------------

void TMemo::SetPositions(qsizetype anchor, qsizetype cursor) {
    anchor = std::clamp<qsizetype>(anchor, 0, lines_.Size());
    cursor = std::clamp<qsizetype>(cursor, 0, lines_.Size());
    const bool hadSelection = HasSelection() || anchor != cursor;
    const bool moved = cursor != cursor_;
    const bool selectionMoved = hadSelection && (anchor != anchor_ || cursor != cursor_);
    if (!moved && !selectionMoved) return;
    // Called both before and after the change, so that the old cursor is wiped and the new one
    // drawn.
    UpdateCursorArea();
    anchor_ = anchor;
    cursor_ = cursor;
    RestartBlink();
    if (selectionMoved) viewport()->update();
    UpdateCursorArea();
    if (moved) {
        if (MemoEventsWanted()) {
            QAccessibleTextCursorEvent event(this, int(cursor_));
            SendMemoEvent(&event);
        }
        emit cursorPositionChanged();
    }
    if (selectionMoved) emit selectionChanged();
}

void TMemo::SetCursorPosition(qsizetype position, bool keepAnchor) {
    // Placing the cursor ends the current undo run and forgets goalX_, so the next vertical move
    // takes its column from the new place.
    history_.EndRun();
    goalX_ = -1;
    SetPositions(keepAnchor ? anchor_ : position, position);
    EnsureCursorVisible();
}

void TMemo::selectAll() {
    history_.EndRun();
    SetPositions(0, lines_.Size());
    CopyToSelectionClipboard();
}

void TMemo::copy() {
    // Without a selection the clipboard keeps what it holds.
    if (HasSelection()) QGuiApplication::clipboard()->setText(SelectedText());
}

void TMemo::cut() {
    if (!HasSelection()) return;
    copy();
    RemoveSelection();
    EnsureCursorVisible();
}

void TMemo::paste() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data && data->hasText()) InsertText(data->text());
}

void TMemo::undo() {
    const EditHistory::Edit* edit = history_.Undo();
    if (!edit) return;
    // The two texts trade places: the inserted text is what stands at the position now, so its
    // length is replaced, and the removed text comes back.
    Apply(edit->position, edit->inserted.size(), edit->removed, edit->inserted);
    SetPositions(edit->anchorBefore, edit->cursorBefore);
    EnsureCursorVisible();
}

void TMemo::redo() {
    const EditHistory::Edit* edit = history_.Redo();
    if (!edit) return;
    Apply(edit->position, edit->removed.size(), edit->inserted, edit->removed);
    // Redo leaves a bare cursor behind the inserted text, whereas undo brings back the recorded
    // cursor and anchor.
    const qsizetype end = edit->position + edit->inserted.size();
    SetPositions(end, end);
    EnsureCursorVisible();
}

void TMemo::CopyToSelectionClipboard() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Applies where the platform has a separate clipboard for selected text, as X11 does;
    // elsewhere nothing is copied.
    if (HasSelection() && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

// ---- Layout ----------------------------------------------------------------

qreal TMemo::TextWidth() const {
    // At least 1, so that a view narrower than its two margins still gives the layout a positive
    // width.
    return std::max(1, viewport()->width() - 2 * kMargin);
}

int TMemo::RowHeight() const {
    return std::max(1, QFontMetrics(font()).lineSpacing());
}

int TMemo::VisibleRows() const {
    // Counts whole rows: a view 100 px high with 18 px rows gives 98 / 18 = 5, and the partly
    // shown sixth is left out. The minimum of 1 keeps scrolling workable in a very low view.
    return std::max(1, (viewport()->height() - kTopMargin) / RowHeight());
}

// Builds a block's layout on first use. The cache owns the result, so the pointer is good only
// until its entry is erased, as a new width, ForgetLayouts or TrimLayouts may do.
QTextLayout* TMemo::Layout(int block) const {
    const qreal width = TextWidth();
    // Row breaks depend on the width, so a new width makes every cached layout useless.
    if (width != layoutWidth_) {
        layouts_.clear();
        layoutWidth_ = width;
    }
    auto& slot = layouts_[block];
    if (slot) return slot.get();

    const qsizetype start = lines_.BlockStart(block);
    auto layout = std::make_unique<QTextLayout>(lines_.Block(block).toString(), font(), viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    // Text still being composed in an input method is not in lines_. It is added, underlined, to
    // the layout of the cursor's block alone, so it shows without being part of the text.
    const bool hasPreedit =
        !preedit_.isEmpty() && cursor_ >= start && cursor_ <= lines_.BlockEnd(block);
    if (hasPreedit) {
        layout->setPreeditArea(int(cursor_ - start), preedit_);
        QTextLayout::FormatRange underline;
        underline.start = int(cursor_ - start);
        underline.length = int(preedit_.size());
        underline.format.setFontUnderline(true);
        layout->setFormats({underline});
    }
    const int height = RowHeight();
    layout->beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        // Rows sit on a fixed grid of RowHeight(), whatever fonts a row mixes, because PositionAt
        // and CursorRect turn rows into pixels and back by plain arithmetic.
        line.setPosition(QPointF(0, row * height));
    }
    layout->endLayout();
    slot = std::move(layout);
    return slot.get();
}

void TMemo::ForgetLayouts(int fromBlock) const {
    layouts_.erase(layouts_.lower_bound(fromBlock), layouts_.end());
}

void TMemo::TrimLayouts() const {
    // Nothing is dropped up to 2048 layouts; beyond that only blocks within 512 of top_ stay, at
    // most 1025. The gap between the two numbers keeps paints from trimming over and over.
    if (layouts_.size() <= size_t(4 * kLayoutsAround)) return;
    layouts_.erase(layouts_.begin(), layouts_.lower_bound(top_ - kLayoutsAround));
    layouts_.erase(layouts_.upper_bound(top_ + kLayoutsAround), layouts_.end());
}

int TMemo::DisplayRows(int block) const {
    return std::max(1, Layout(block)->lineCount());
}

// Finds the smallest top block from which the rest of the text fits the view. Counting from the
// end lays out about one screenful, not the whole list. With 10 visible rows and last blocks of 3,
// 4 and 5 rows, 5 + 4 = 9 fits but 12 does not, so the block of 4 rows is the answer.
int TMemo::LastTop() const {
    const int visible = VisibleRows();
    int rows = 0;
    for (int b = lines_.BlockCount() - 1; b >= 0; --b) {
        rows += DisplayRows(b);
        // If the last block alone is taller than the view, b + 1 would lie past the end, so that
        // block itself becomes the top.
        if (rows > visible) return std::min(b + 1, lines_.BlockCount() - 1);
    }
    return 0;
}

void TMemo::UpdateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const int visible = VisibleRows();
    bar->setPageStep(visible);
    bar->setRange(0, LastTop());
    // The new range may have pulled the value down, and top_ has to name an existing block before
    // DisplayRows is asked about it.
    top_ = bar->value();
    // After an edit or a new width the top block may wrap into fewer rows than topRow_ counts on.
    if (topRow_ >= DisplayRows(top_)) topRow_ = 0;
}

void TMemo::scrollContentsBy(int, int) {
    // The bar was moved while it did not count the newest lines: the view
    // stops following the end, and the bar counts them from here on.
    if (scrollStale_) {
        followEnd_ = false;
        SyncScroll();
    }
    top_ = verticalScrollBar()->value();
    // The bar knows blocks only, so moving it shows a block from its first row.
    topRow_ = 0;
    viewport()->update();
}

// Gives the signed distance in rows from the first row shown. If top_ has 3 rows and topRow_ is 1,
// row 0 of the next block is at 0 - 1 + 3 = 2. Beyond `far` blocks the result is an estimate with
// the right sign, certain to be out of view, which spares laying out all the blocks between.
int TMemo::RowsFromTop(int block, int row) const {
    const int far = VisibleRows() + 1;
    if (block >= top_) {
        if (block - top_ > far) return far + (block - top_);
        int rows = row - topRow_;
        for (int b = top_; b < block; ++b) rows += DisplayRows(b);
        return rows;
    }
    if (top_ - block > far) return -far - (top_ - block);
    int rows = row - topRow_;
    for (int b = block; b < top_; ++b) rows -= DisplayRows(b);
    return rows;
}

QRect TMemo::CursorRect(qsizetype position) const {
    SyncScroll();
    position = std::clamp<qsizetype>(position, 0, lines_.Size());
    const int block = lines_.BlockAt(position);
    QTextLayout* layout = Layout(block);
    int offset = int(position - lines_.BlockStart(block));
    if (!preedit_.isEmpty() && position == cursor_) offset += preeditCursor_;
    const QTextLine line = layout->lineForTextPosition(offset);
    if (!line.isValid()) return {};
    const int rows = RowsFromTop(block, line.lineNumber());
    // A row number equal to VisibleRows() is let through, because that row may still be partly in
    // view at the bottom edge.
    if (rows < 0 || rows > VisibleRows()) return {};
    const int x = kMargin + int(std::floor(line.cursorToX(offset)));
    return QRect(x, kTopMargin + rows * RowHeight(), 1, RowHeight());
}

qsizetype TMemo::PositionAt(const QPoint& point) const {
    SyncScroll();
    const int height = RowHeight();
    const int dy = point.y() - kTopMargin;
    // Rounds down, where plain division would turn -5 / 18 into 0 and take a point above the first
    // row for one on it. With 18 px rows, dy of -5 and -18 both give -1, and -19 gives -2.
    int row = topRow_ + (dy < 0 ? -1 - (-dy - 1) / height : dy / height);
    int block = top_;
    while (row < 0) {
        if (block == 0) return 0;
        --block;
        row += DisplayRows(block);
    }
    while (row >= DisplayRows(block)) {
        row -= DisplayRows(block);
        if (++block == lines_.BlockCount()) return lines_.Size();
    }
    const QTextLayout* layout = Layout(block);
    const QTextLine line = layout->lineAt(row);
    // Right of a wrapped row, xToCursor can give the offset that belongs to the next row; the
    // limit keeps the result on the row pointed at.
    const int offset = std::min(line.xToCursor(point.x() - kMargin), RowEndOffset(*layout, line));
    return lines_.BlockStart(block) + std::max(0, offset);
}

void TMemo::EnsureCursorVisible() {
    SyncScroll();
    const int block = lines_.BlockAt(cursor_);
    const QTextLine line =
        Layout(block)->lineForTextPosition(int(cursor_ - lines_.BlockStart(block)));
    const int row = line.isValid() ? line.lineNumber() : 0;
    const int rows = RowsFromTop(block, row);
    // These values already suit a cursor above the view: its own row becomes the first one shown.
    int newTop = block, newRow = row;
    if (rows >= 0 && rows < VisibleRows()) return;
    if (rows >= VisibleRows()) {
        // The cursor's row becomes the last one shown.
        for (int k = 1; k < VisibleRows(); ++k) {
            // Walks back one row less than the view holds, 9 rows for a view of 10, entering the
            // block above at its last row and stopping at the start of the text.
            if (newRow > 0) {
                --newRow;
            } else if (newTop > 0) {
                --newTop;
                newRow = DisplayRows(newTop) - 1;
            } else {
                break;
            }
        }
    }
    verticalScrollBar()->setValue(newTop);
    // Set after the bar has moved, since setValue can run scrollContentsBy, which resets topRow_
    // to 0.
    top_ = newTop;
    topRow_ = newRow;
    viewport()->update();
}

// ---- Painting --------------------------------------------------------------

void TMemo::paintEvent(QPaintEvent* e) {
    // A pending sync can change top_, so it has to finish before anything is drawn from it.
    SyncScroll();
    TrimLayouts();
    QPainter painter(viewport());
    // A style sheet with a background stops the view filling itself, so that
    // the box's own background shows through; then every change of the text
    // repaints the box and all beneath it too. When that background is one
    // plain colour (the palette's, as the sheet sets it) the view paints it
    // itself and is marked opaque, which keeps later repaints to the view.
    const QBrush background = viewport()->palette().brush(viewport()->backgroundRole());
    const bool fillsItself = !viewport()->autoFillBackground() &&
                             background.style() == Qt::SolidPattern && background.isOpaque();
    if (viewport()->testAttribute(Qt::WA_OpaquePaintEvent)) {
        // What lies beneath was not painted for this pass.
        painter.fillRect(e->rect(), background);
        if (!fillsItself) {
            // The background is no longer one the view can paint alone, so the view stops being
            // opaque and asks for another pass that includes what lies beneath.
            viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);
            viewport()->update();
        }
    } else if (fillsItself) {
        // This pass already has its backdrop; the attribute takes effect from the next paint on.
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent, true);
    }
    const QPalette::ColorGroup group =
        !isEnabled() ? QPalette::Disabled
                     : (isActiveWindow() ? QPalette::Active : QPalette::Inactive);
    const QPalette& pal = palette();
    const QBrush highlight = pal.brush(group, QPalette::Highlight);
    const QBrush highlightedText = pal.brush(group, QPalette::HighlightedText);
    painter.setPen(pal.color(group, QPalette::Text));

    const QRect clip = e->rect();
    const int height = RowHeight();
    const qsizetype selStart = SelectionStart();
    const qsizetype selEnd = SelectionEnd();
    const bool showCursor = hasFocus() && cursorOn_;
    const int breakWidth = QFontMetrics(font()).horizontalAdvance(u' ');

    // The top block starts above the edge when its first rows are scrolled away: with topRow_ at 2
    // and 18 px rows, y is 2 - 36 = -34. The loop then steps over whole blocks.
    int y = kTopMargin - std::min(topRow_, DisplayRows(top_) - 1) * height;
    for (int b = top_; b < lines_.BlockCount() && y <= clip.bottom(); ++b) {
        QTextLayout* layout = Layout(b);
        const int rows = std::max(1, layout->lineCount());
        if (y + rows * height > clip.top()) {
            const qsizetype start = lines_.BlockStart(b);
            const qsizetype end = lines_.BlockEnd(b);
            const QPointF origin(kMargin, y);
            QList<QTextLayout::FormatRange> selections;
            // The <= lets in a selection that begins at the block's end and so covers nothing of
            // it but the line break.
            if (selStart < selEnd && selStart <= end && selEnd > start) {
                QTextLayout::FormatRange range;
                range.start = int(std::max(selStart, start) - start);
                range.length = int(std::min(selEnd, end) - start) - range.start;
                range.format.setBackground(highlight);
                range.format.setForeground(highlightedText);
                selections << range;
                if (selEnd > end) {  // the line break is selected too
                    const QTextLine last = layout->lineAt(rows - 1);
                    painter.fillRect(QRectF(kMargin + last.naturalTextWidth(),
                                            y + (rows - 1) * height, breakWidth, height),
                                     highlight);
                }
            }
            layout->draw(&painter, origin, selections);
            if (showCursor && cursor_ >= start && cursor_ <= end) {
                int offset = int(cursor_ - start);
                if (!preedit_.isEmpty()) offset += preeditCursor_;
                layout->drawCursor(&painter, origin, offset, 1);
            }
            if (dropAt_ >= start && dropAt_ <= end)
                layout->drawCursor(&painter, origin, int(dropAt_ - start), 2);
        }
        y += rows * height;
    }
}

void TMemo::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // Layout notices the new width by itself; the bar does not, and its range depends on how many
    // rows the blocks wrap into.
    UpdateScrollBar();
}

void TMemo::changeEvent(QEvent* e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange) {
        // Layout compares only the width, so without this a new font would leave the old shapes
        // and row breaks in place.
        layouts_.clear();
        UpdateScrollBar();
        viewport()->update();
    }
}

void TMemo::UpdateCursorArea() {
    const QRect rect = CursorRect();
    if (!rect.isNull()) viewport()->update(rect.adjusted(-2, 0, 2, 0));
}

void TMemo::RestartBlink() {
    cursorOn_ = true;
    // The flash time covers a full on-and-off cycle: 1000 ms toggles the cursor every 500. At 0
    // the timer stays off and the cursor is steadily lit.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (hasFocus() && flash > 0) {
        blink_.start(flash / 2, this);
    } else {
        blink_.stop();
    }
}

void TMemo::timerEvent(QTimerEvent* e) {
    if (e->timerId() == blink_.timerId()) {
        cursorOn_ = !cursorOn_;
        UpdateCursorArea();
    } else if (e->timerId() == autoScroll_.timerId()) {
        // A mouse held still outside the view sends no move events, so the timer asks for the
        // pointer's place itself.
        const QPoint point = viewport()->mapFromGlobal(QCursor::pos());
        QScrollBar* bar = verticalScrollBar();
        if (point.y() < 0)
            bar->setValue(bar->value() - 1);
        else if (point.y() >= viewport()->height())
            bar->setValue(bar->value() + 1);
        else
            autoScroll_.stop();
        // Comes after the bar has moved, so that PositionAt counts from the new top row.
        ExtendByUnit(PositionAt(point));
    } else if (e->timerId() == tripleClick_.timerId()) {
        // The timer would go on firing, so a delay meant to run once has to stop itself.
        tripleClick_.stop();
    } else {
        QAbstractScrollArea::timerEvent(e);
    }
}

void TMemo::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    RestartBlink();
    viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    blink_.stop();
    viewport()->update();
}

bool TMemo::viewportEvent(QEvent* e) {
    // Mouse, wheel and paint events of the text area arrive here.
    SyncScroll();
    return QAbstractScrollArea::viewportEvent(e);
}

// ---- Rows and moves ------------------------------------------------------

qsizetype TMemo::RowStart(qsizetype position) const {
    const int block = lines_.BlockAt(position);
    const qsizetype start = lines_.BlockStart(block);
    const QTextLine line = Layout(block)->lineForTextPosition(int(position - start));
    return line.isValid() ? start + line.textStart() : start;
}

qsizetype TMemo::RowEnd(qsizetype position) const {
    const int block = lines_.BlockAt(position);
    const qsizetype start = lines_.BlockStart(block);
    const QTextLayout* layout = Layout(block);
    const QTextLine line = layout->lineForTextPosition(int(position - start));
    if (!line.isValid()) return lines_.BlockEnd(block);
    return start + RowEndOffset(*layout, line);
}

// Moves by wrapped rows, up for a negative count, and stops at the first or last row of the text.
// goalX_ is set by the first of several moves and kept: from x 120 across a row 30 px wide, the
// next long row is entered at 120 again.
qsizetype TMemo::VerticalMove(qsizetype position, int rows) {
    int block = lines_.BlockAt(position);
    int offset = int(position - lines_.BlockStart(block));
    QTextLayout* layout = Layout(block);
    QTextLine line = layout->lineForTextPosition(offset);
    int row = line.isValid() ? line.lineNumber() : 0;
    if (goalX_ < 0) goalX_ = line.isValid() ? line.cursorToX(offset) : 0;
    // k runs towards rows from either side: for -3 it takes 0, -1 and -2, and for 0 the loop does
    // not start.
    const int step = rows > 0 ? 1 : -1;
    for (int k = 0; k != rows; k += step) {
        if (step > 0) {
            if (row + 1 < layout->lineCount()) {
                ++row;
            } else if (block + 1 < lines_.BlockCount()) {
                layout = Layout(++block);
                row = 0;
            } else {
                break;
            }
        } else if (row > 0) {
            --row;
        } else if (block > 0) {
            layout = Layout(--block);
            row = std::max(0, layout->lineCount() - 1);
        } else {
            break;
        }
    }
    line = layout->lineAt(row);
    if (!line.isValid()) return lines_.BlockStart(block);
    return lines_.BlockStart(block) + std::min(line.xToCursor(goalX_), RowEndOffset(*layout, line));
}

// Needed when the composition text changes: it lives in the cached layout and not in lines_, so
// the old layout would go on showing the old text. The block may also wrap into a different number
// of rows, hence the scroll bar update.
void TMemo::RelayoutCursorBlock() {
    ForgetLayouts(lines_.BlockAt(cursor_));
    UpdateScrollBar();
    viewport()->update();
}
