#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QString>
#include <algorithm>
#include <map>
#include <memory>

#include "core/EditHistory.h"
#include "core/TextLines.h"

class QMenu;
class QTextLayout;

// A multi-line plain-text box for the two lists: typing, selecting, the
// clipboard, undo, the input method and word wrap, like any text box. The text
// is kept as one string with its line starts, and only the lines on screen
// are laid out, so a list of a million domains is set and shown at once.
//
// Positions are offsets into the text (0..TextLength()). The view scrolls by
// lines: the scroll bar's value is the first line shown.
//
// Memo.cpp holds the text, cursor, undo, layout and painting; MemoKeys.cpp the
// keys and the input method; MemoMouse.cpp the mouse, drag and drop and the
// context menu. The undo steps are an EditHistory.
class TMemo : public QAbstractScrollArea {
    Q_OBJECT
    Q_PROPERTY(bool tabChangesFocus READ tabChangesFocus WRITE setTabChangesFocus)
    Q_PROPERTY(bool undoRedoEnabled READ isUndoRedoEnabled WRITE setUndoRedoEnabled)

public:
    explicit TMemo(QWidget* parent = nullptr);
    ~TMemo() override;

    // The list as the lookup reads and writes it (line rules of TextLines).
    int LineCount() const { return lines_.Count(); }
    QString Line(int k) const { return lines_.At(k); }
    // The line store itself, to keep the list as it is now at little cost (a
    // copy shares its text).
    const TextLines& Lines() const { return lines_; }
    void AddLine(const QString& line);
    // Room for about `chars` more characters in `lines` more lines, so that
    // lines added one by one (a run's results) never move the text already
    // there: at a million lines that is a copy of tens of MB at once, a
    // stall of the window. Costs address space, not memory, until used.
    void Reserve(qsizetype chars, qsizetype lines) { lines_.Reserve(chars, lines); }
    void Clear() { clear(); }
    bool IsEmpty() const { return lines_.IsEmpty(); }

    QString toPlainText() const { return lines_.Text(); }
    qsizetype TextLength() const { return lines_.Size(); }
    // Replaces the whole text (line ends in any form), puts the cursor at the
    // start, forgets the undo history and emits textChanged once.
    void setPlainText(const QString& text);
    void clear() { setPlainText(QString()); }

    bool tabChangesFocus() const { return tabChangesFocus_; }
    void setTabChangesFocus(bool on) { tabChangesFocus_ = on; }
    bool isUndoRedoEnabled() const { return history_.Enabled(); }
    void setUndoRedoEnabled(bool on) { history_.SetEnabled(on); }
    bool isUndoAvailable() const { return history_.CanUndo(); }
    bool isRedoAvailable() const { return history_.CanRedo(); }

    qsizetype CursorPosition() const { return cursor_; }
    qsizetype AnchorPosition() const { return anchor_; }
    bool HasSelection() const { return cursor_ != anchor_; }
    qsizetype SelectionStart() const { return std::min(cursor_, anchor_); }
    qsizetype SelectionEnd() const { return std::max(cursor_, anchor_); }
    QString SelectedText() const;
    // Moves the cursor; with keepAnchor the selection runs from the anchor.
    void SetCursorPosition(qsizetype position, bool keepAnchor = false);
    // Replaces the selection with text as if typed or pasted: one undo step.
    void InsertText(const QString& text);
    // Replaces the text from start to end (a negative end: to the text's end)
    // as one undo step, as assistive tools edit; the cursor and selection keep
    // their place in the text around the change.
    void ReplaceRange(qsizetype start, qsizetype end, const QString& text);

    // Where the cursor is drawn, in viewport coordinates (empty when the
    // position is not on screen).
    QRect CursorRect(qsizetype position) const;
    QRect CursorRect() const { return CursorRect(cursor_); }
    // The text position under a viewport point.
    qsizetype PositionAt(const QPoint& point) const;
    void EnsureCursorVisible();

public slots:
    void selectAll();
    void copy();
    void cut();
    void paste();
    void undo();
    void redo();

signals:
    void textChanged();
    void cursorPositionChanged();
    void selectionChanged();
    // The context menu holds the standard items and is about to show: the
    // owner may add its own after them.
    void contextMenuAboutToShow(QMenu* menu);

protected:
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;

private:
    // Its accessibility interface and the tests read the line store and the
    // layout directly.
    friend class TMemoAccessible;
    friend struct TMemoProbe;
    using Merge = EditHistory::Merge;

    // Every change of the text goes through here, and its line ends are made
    // '\n' here, once; false when the text would stay as it is, which is no
    // edit at all and ends a run of typing or deleting.
    bool ReplaceText(qsizetype position, qsizetype length, const QString& with, Merge merge);
    // `with` has '\n' line ends; `removed` is the text being replaced, when an
    // undo step or an accessibility event needs it.
    void Apply(qsizetype position, qsizetype length, const QString& with, const QString& removed);
    // Replaces the selection and puts the cursor after the new text.
    void Insert(const QString& text, Merge merge);
    void RemoveSelection(Merge merge = Merge::None);
    // Lays out the cursor's line again, after its composition changed.
    void RelayoutCursorBlock();
    void SetPositions(qsizetype anchor, qsizetype cursor);

    QTextLayout* Layout(int block) const;
    void ForgetLayouts(int fromBlock) const;
    void TrimLayouts() const;
    // Rows block k takes on screen at the current width.
    int DisplayRows(int block) const;
    qreal TextWidth() const;
    int RowHeight() const;
    int VisibleRows() const;
    int LastTop() const;
    void UpdateScrollBar();
    // Brings the scroll bar up to date after lines added at the end.
    void SyncScroll() const;
    // Rows from the top of the view down to row `row` of `block`; negative
    // above the view.
    int RowsFromTop(int block, int row) const;

    bool HandleMove(QKeyEvent* e);
    bool HandleEdit(QKeyEvent* e);
    qsizetype NextPosition(qsizetype position, bool words) const;
    qsizetype PreviousPosition(qsizetype position, bool words) const;
    qsizetype VerticalMove(qsizetype position, int rows);
    qsizetype RowStart(qsizetype position) const;
    qsizetype RowEnd(qsizetype position) const;
    void SelectWordAt(qsizetype position);
    void SelectBlockAt(qsizetype position);
    void ExtendByUnit(qsizetype position);
    void CopyToSelectionClipboard();
    void RestartBlink();
    void UpdateCursorArea();
    QMenu* CreateContextMenu();

    TextLines lines_;
    qsizetype cursor_ = 0;
    qsizetype anchor_ = 0;
    qreal goalX_ = -1;  // kept across vertical moves
    int top_ = 0;       // first block shown
    int topRow_ = 0;    // its first row shown
    bool tabChangesFocus_ = false;
    EditHistory history_;
    QString preedit_;
    int preeditCursor_ = 0;
    bool cursorOn_ = true;
    QBasicTimer blink_;
    QBasicTimer autoScroll_;
    bool dragging_ = false;
    enum class Unit { Character, Word, Block } dragUnit_ = Unit::Character;
    qsizetype unitStart_ = 0;
    qsizetype unitEnd_ = 0;
    QBasicTimer tripleClick_;
    qsizetype dropAt_ = -1;  // where dragged text would go, while it hovers
    QPoint doubleClickPoint_;
    // Laid-out lines by block number; only those near the view are kept.
    mutable std::map<int, std::unique_ptr<QTextLayout>> layouts_;
    mutable qreal layoutWidth_ = -1;
    // Lines added at the end that the scroll bar does not count yet, and
    // whether the view follows the end; see AddLine.
    bool deferScroll_ = false;
    mutable bool scrollStale_ = false;
    bool followEnd_ = false;
};
