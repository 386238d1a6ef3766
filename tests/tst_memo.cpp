// The lists' text box and its line store, driven as the user drives them: real
// keys, mouse clicks, the clipboard and the input method on a memo on screen.
#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QInputMethodEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>
#include <cstdlib>
#include <functional>

#include "core/TextLines.h"
#include "widgets/Memo.h"
#include "widgets/MemoAccessible.h"
#include "widgets/MemoProbe.h"

namespace {

// A memo on screen at a known size and with focus, as the user meets it.
bool Show(TMemo& memo, QSize size = {320, 200}) {
    memo.resize(size);
    memo.show();
    memo.activateWindow();
    memo.setFocus();
    // False if the window is not exposed in time, so callers wrap this in QVERIFY. Wrapping,
    // scrolling and caret rectangles depend on the size given here, and the tests read them only
    // after this returns.
    return QTest::qWaitForWindowExposed(&memo);
}

// The first call drops the old selection and sets both ends; the second moves the cursor alone.
// The order of arguments matters: Select(memo, 3, 1) gives a backward selection whose cursor is at
// its start.
void Select(TMemo& memo, qsizetype anchor, qsizetype cursor) {
    memo.SetCursorPosition(anchor);
    memo.SetCursorPosition(cursor, true);
}

// A point on the caret line of a text position, where a click lands on it.
QPoint PointAt(const TMemo& memo, qsizetype position) {
    // Works for positions in view. The scrolling tests expect a null rectangle for a cursor
    // scrolled out of sight, and a point made from that would click somewhere else.
    const QRect r = memo.CursorRect(position);
    return {r.left(), r.center().y()};
}

// What the input method asks the focus widget, asked the way it asks.
QVariant Query(TMemo& memo, Qt::InputMethodQuery query) {
    // sendEvent delivers at once, so the memo has filled in the answer by the time it is read back
    // from the same event.
    QInputMethodQueryEvent event(query);
    QApplication::sendEvent(&memo, &event);
    return event.value(query);
}

// Joined without a final break, so count lines make count blocks and the last one is not empty.
// The number in the name tells a test which line it is looking at.
QString Domains(int count) {
    QStringList lines;
    lines.reserve(count);
    for (int k = 0; k < count; ++k) lines << QStringLiteral("line%1.example.com").arg(k);
    return lines.join(u'\n');
}

// Adds up the differences of the three colour channels and ignores alpha. A tolerance of 0 asks
// for the exact colour.
bool Near(QRgb a, QColor b, int tolerance) {
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) +
               std::abs(qBlue(a) - b.blue()) <=
           tolerance;
}

// Counts the image's own pixels, which grow in number with the screen's scale factor. Tests should
// therefore compare the count with a minimum and not with an exact figure.
int CountPixels(const QImage& image, const std::function<bool(QRgb)>& match) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += match(image.pixel(x, y)) ? 1 : 0;
    return n;
}

// Pixels drawn in the text colour, give or take antialiasing.
int TextPixels(const TMemo& memo, const QImage& image) {
    // For black text a grey of (30, 30, 30) still counts, at a distance of 90, while (31, 31, 31)
    // is 93 away and does not. A selection colour close to the text colour would be counted as
    // well.
    const QColor text = memo.palette().color(QPalette::Text);
    return CountPixels(image, [&](QRgb p) { return Near(p, text, 90); });
}

// One step of a key script: a key with modifiers, or text typed key by key.
struct Key {
    // Left implicit so that a script can write {Qt::Key_Left, Shift} for a step. The modifiers
    // default to none, which makes {Qt::Key_Return} a step too.
    Key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) : key(k), mods(m) {}
    // Explicit, so a bare string in a script does not compile as a step; Typed() is the way to
    // write one. A non-empty typed text is what marks a step as typing.
    explicit Key(const QString& text) : typed(text) {}
    Qt::Key key = Qt::Key_unknown;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    QString typed;
};

// Builds the events without sending them, so a data row can hold a script before there is a memo.
// The test replays it later with simulate(). A typed text becomes one key click per character,
// which is why typing "abc" is expected to signal three changes.
QTestEventList Keys(std::initializer_list<Key> keys) {
    QTestEventList list;
    for (const Key& k : keys) {
        if (!k.typed.isEmpty())
            list.addKeyClicks(k.typed);
        else
            list.addKeyClick(k.key, k.mods);
    }
    return list;
}

Key Typed(const QString& text) {
    return Key(text);
}

constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Ctrl = Qt::ControlModifier;

// One character outside the basic plane, hence two UTF-16 units. Memo positions count units, so
// 'a', this and 'b' make a text of length 4 with 'b' at position 3.
const QString kEmoji = QString::fromUcs4(U"\U0001F600");

// The text changes a memo reports to assistive tools while this lives.
class TextEvents {
public:
    struct Change {
        int position;
        QString removed;
        QString inserted;
    };
    // The listener is a static function with no pointer to an instance, so current_ leads it back
    // to this object. One instance may live at a time: a second would take over current_, and the
    // first to be destroyed would end the listening for both. Create it after setPlainText, unless
    // the event of that call is itself under test.
    explicit TextEvents(TMemo& memo) : memo_(&memo) {
        current_ = this;
        SetMemoEventListener(&TextEvents::Listen);
    }
    ~TextEvents() {
        // The listener goes first, so that no event arrives between the two lines for an object
        // that is being destroyed.
        SetMemoEventListener(nullptr);
        current_ = nullptr;
    }
    // Counts changes of either form, so a test that expects one change also fails if the memo
    // sends an additional event of another type. At() reaches just the TextUpdated ones.
    int Changes() const { return int(changes_.size()) + others_; }
    const Change& At(int k) const { return changes_.at(size_t(k)); }

private:
    static void Listen(QAccessibleEvent* e) {
        // Other widgets and child objects can raise events as well; those of the watched memo
        // alone are counted.
        if (!current_ || e->object() != current_->memo_) return;
        if (e->type() == QAccessible::TextUpdated) {
            // TextUpdated carries removed and inserted text in one event, so a replacement counts
            // as a single change. The texts are copied because the event does not outlive the
            // call.
            const auto* update = static_cast<QAccessibleTextUpdateEvent*>(e);
            current_->changes_.push_back(
                {update->changePosition(), update->textRemoved(), update->textInserted()});
        } else if (e->type() == QAccessible::TextInserted ||
                   e->type() == QAccessible::TextRemoved ||
                   e->type() == QAccessible::ValueChanged) {
            ++current_->others_;  // a change in a form the bridge does not read
        }
    }
    static inline TextEvents* current_ = nullptr;
    TMemo* memo_;
    std::vector<Change> changes_;
    int others_ = 0;
};

}  // namespace

class TestMemo : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test function and data row, so text left on the clipboard cannot reach the
    // next one.
    void cleanup() { QGuiApplication::clipboard()->clear(); }

    // ---- The line store ----------------------------------------------------

    // After any replacement the blocks are the text split at its breaks,
    // BlockAt agrees with them at every position, and lines follow the rule:
    // an empty last block is not a line.
    void replaceKeepsLineStarts_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("with");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("lines");
        // The columns are the text, the position and length to replace, the new text, and what
        // must result. "lines" is the count by the rule above, which differs from the number of
        // blocks when the text ends in a break.
        QTest::newRow("insert in a line") << "abc\ndef" << 1 << 0 << "X"
                                          << "aXbc\ndef" << 2;
        QTest::newRow("remove in a line") << "abc\ndef" << 5 << 1 << ""
                                          << "abc\ndf" << 2;
        QTest::newRow("replace in a line") << "abc\ndef" << 5 << 1 << "XY"
                                           << "abc\ndXYf" << 2;
        QTest::newRow("remove a break") << "abc\ndef" << 3 << 1 << ""
                                        << "abcdef" << 1;
        // Position 1 and length 4 cover "\nb\nc", so two of the three breaks go and the last one
        // stays: "a", "-", "\nd".
        QTest::newRow("across breaks") << "a\nb\nc\nd" << 1 << 4 << "-"
                                       << "a-\nd" << 2;
        // As many breaks come as go, so the number of blocks stays the same although the blocks'
        // contents change. A store that updates its line starts in place has to get this case
        // right too.
        QTest::newRow("breaks for as many breaks") << "a\nb\nc" << 1 << 3 << "\nX\n"
                                                   << "a\nX\nc" << 3;
        QTest::newRow("breaks for fewer breaks") << "a\nb" << 1 << 1 << "\n\n\n"
                                                 << "a\n\n\nb" << 4;
        QTest::newRow("at the start") << "abc" << 0 << 0 << "x\n"
                                      << "x\nabc" << 2;
        QTest::newRow("at the end") << "abc" << 3 << 0 << "\nd"
                                    << "abc\nd" << 2;
        // "abc\n" splits into two blocks, "abc" and an empty one, and the empty last block is not
        // a line: one line. In the next row "a\n\n" has three blocks and two lines, since just the
        // last empty one is left out.
        QTest::newRow("a final break") << "abc" << 3 << 0 << "\n"
                                       << "abc\n"
                                       << 1;
        QTest::newRow("two final breaks") << "a" << 1 << 0 << "\n\n"
                                          << "a\n\n"
                                          << 2;
        QTest::newRow("CR LF") << "ab" << 1 << 0 << "1\r\n2"
                               << "a1\n2b" << 2;
        QTest::newRow("lone CR") << "ab" << 1 << 0 << "1\r2\r"
                                 << "a1\n2\nb" << 3;
        // The first CR stands alone and the second belongs to the LF after it, so three characters
        // make two breaks, not three.
        QTest::newRow("CR then CR LF") << "" << 0 << 0 << "a\r\r\nb"
                                       << "a\n\nb" << 3;
        // Only CR and LF end a line, as in a domain list file.
        QTest::newRow("U+2029 is no break")
            << "ab" << 1 << 0 << QStringLiteral("x\u2029y") << QStringLiteral("ax\u2029yb") << 1;
        // Position 10 becomes 3, the end, where nothing is left to remove, so the 5 is cut to 0
        // and "Z" is appended.
        QTest::newRow("clamped past the end") << "abc" << 10 << 5 << "Z"
                                              << "abcZ" << 1;
        // The position is clamped before the length is applied: -3 becomes 0 and one character is
        // then removed, giving "Zbc". Working out the end first, -3 + 1 = -2, would remove nothing
        // and give "Zabc".
        QTest::newRow("clamped below zero") << "abc" << -3 << 1 << "Z"
                                            << "Zbc" << 1;
        // The length is cut to the 4 characters there are. An empty text has one empty block and
        // therefore no lines.
        QTest::newRow("everything") << "a\nb\n"
                                    << 0 << 100 << ""
                                    << "" << 0;
    }
    void replaceKeepsLineStarts() {
        QFETCH(QString, before);
        QFETCH(int, position);
        QFETCH(int, length);
        QFETCH(QString, with);
        QFETCH(QString, after);
        QFETCH(int, lines);

        TextLines text;
        text.SetText(before);
        text.Replace(position, length, with);
        QCOMPARE(text.Text(), after);
        // split() keeps empty parts, so it yields the blocks by definition, including the empty
        // one after a final break and the single one of an empty text.
        const QStringList blocks = after.split(u'\n');
        QCOMPARE(text.BlockCount(), blocks.size());
        for (int k = 0; k < blocks.size(); ++k) QCOMPARE(text.Block(k).toString(), blocks[k]);
        // The block of a position is the number of breaks before it, so a position just in front
        // of a break still belongs to the line that the break ends. The loop includes the position
        // after the last character, where a cursor can stand.
        for (qsizetype p = 0; p <= after.size(); ++p)
            QCOMPARE(text.BlockAt(p), int(after.first(p).count(u'\n')));
        QCOMPARE(text.Count(), lines);
        for (int k = 0; k < lines; ++k) QCOMPARE(text.At(k), blocks[k]);
        // One past the last line and -1 both give an empty string, so a caller may ask out of
        // range. For "abc\n" the first of these is the empty last block.
        QCOMPARE(text.At(lines), QString());
        QCOMPARE(text.At(-1), QString());
    }

    void append_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("after");
        // Append keeps the text's own style of ending. After a final break, or on an empty text,
        // the line is added with a break of its own; after an unfinished line a break goes in
        // front and none behind, so "a" and "b" give "a\nb".
        QTest::newRow("empty") << ""
                               << "a"
                               << "a\n";
        QTest::newRow("no final break") << "a"
                                        << "b"
                                        << "a\nb";
        QTest::newRow("final break") << "a\n"
                                     << "b"
                                     << "a\nb\n";
        // "a\n\n" already has two lines, the second one empty, and the new line becomes the third.
        // It must not fill the empty one.
        QTest::newRow("empty last line") << "a\n\n"
                                         << "b"
                                         << "a\n\nb\n";
        QTest::newRow("CR LF in the list") << "a\r\n"
                                           << "b"
                                           << "a\nb\n";
    }
    void append() {
        QFETCH(QString, before);
        QFETCH(QString, line);
        QFETCH(QString, after);
        TextLines text;
        text.SetText(before);
        // The count before the call is the index where the new line must appear, whichever way the
        // break was placed.
        const int count = text.Count();
        text.Append(line);
        QCOMPARE(text.Text(), after);
        QCOMPARE(text.Count(), count + 1);
        QCOMPARE(text.At(count), line);
    }

    // ---- Keys ----------------------------------------------------------------

    void keys_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QTestEventList>("keys");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("cursorAfter");
        QTest::addColumn<int>("anchorAfter");
        // The number of textChanged signals over the whole script: one per key that alters the
        // text and none for keys that only move the cursor or find nothing to delete.
        QTest::addColumn<int>("changes");

        // The lines start at 0, 7 and 10. From column 5 of the first line, one step down lands at
        // 9, the end of "ab"; a second reaches 15, column 5 again, because the wanted column
        // outlives the short line. Up from 15 retraces this to 5.
        const QString three = QStringLiteral("abcdef\nab\nabcdef");
        // The emoji fills positions 1 and 2, so the cursor belongs at 1 or 3 and never at 2,
        // between its halves.
        const QString pair = u'a' + kEmoji + u'b';
        QTest::newRow("typing") << "" << 0 << 0 << Keys({Typed("abc")}) << "abc" << 3 << 3 << 3;
        QTest::newRow("typing in a line")
            << "ab\ncd" << 4 << 4 << Keys({Typed("X")}) << "ab\ncXd" << 5 << 5 << 1;
        QTest::newRow("return splits a line")
            << "abcd" << 2 << 2 << Keys({{Qt::Key_Return}}) << "ab\ncd" << 3 << 3 << 1;
        QTest::newRow("return twice on nothing")
            << "" << 0 << 0 << Keys({{Qt::Key_Return}, {Qt::Key_Enter}}) << "\n\n"
            << 2 << 2 << 2;
        QTest::newRow("backspace at a line start joins")
            << "ab\ncd" << 3 << 3 << Keys({{Qt::Key_Backspace}}) << "abcd" << 2 << 2 << 1;
        QTest::newRow("backspace at the start")
            << "ab" << 0 << 0 << Keys({{Qt::Key_Backspace}}) << "ab" << 0 << 0 << 0;
        QTest::newRow("delete at a line end joins")
            << "ab\ncd" << 2 << 2 << Keys({{Qt::Key_Delete}}) << "abcd" << 2 << 2 << 1;
        QTest::newRow("delete at the end")
            << "ab" << 2 << 2 << Keys({{Qt::Key_Delete}}) << "ab" << 2 << 2 << 0;
        // The cursor moves from 3 to 1 while the anchor stays at 3, so the selection runs
        // backwards and cursorAfter is the smaller number.
        QTest::newRow("shift+left keeps the anchor")
            << "abcd" << 3 << 3 << Keys({{Qt::Key_Left, Shift}, {Qt::Key_Left, Shift}}) << "abcd"
            << 1 << 3 << 0;
        // Replacing the selected "bc" is one edit, so there is one signal and not a removal
        // followed by an insertion.
        QTest::newRow("shift+right then typing")
            << "abcd" << 1 << 1
            << Keys({{Qt::Key_Right, Shift}, {Qt::Key_Right, Shift}, Typed("X")}) << "aXd" << 2 << 2
            << 1;
        QTest::newRow("shift+left then typing")
            << "abcd" << 3 << 3 << Keys({{Qt::Key_Left, Shift}, {Qt::Key_Left, Shift}, Typed("X")})
            << "aXd" << 2 << 2 << 1;
        // Without Shift the arrow goes to the selection's edge and not one step from the cursor:
        // from cursor 3 the result is 1, not 2. The next row selects backwards and expects 3 from
        // cursor 1, so it is the edge that counts, not which end the cursor is at.
        QTest::newRow("left leaves a selection at its start")
            << "abcd" << 1 << 3 << Keys({{Qt::Key_Left}}) << "abcd" << 1 << 1 << 0;
        QTest::newRow("right leaves a selection at its end")
            << "abcd" << 3 << 1 << Keys({{Qt::Key_Right}}) << "abcd" << 3 << 3 << 0;
        QTest::newRow("typing over a selection across a break")
            << "ab\ncd" << 1 << 4 << Keys({Typed("X")}) << "aXd" << 2 << 2 << 1;
        QTest::newRow("backspace removes the selection")
            << "ab\ncd" << 1 << 4 << Keys({{Qt::Key_Backspace}}) << "ad" << 1 << 1 << 1;
        QTest::newRow("ctrl+home")
            << "ab\ncd" << 4 << 4 << Keys({{Qt::Key_Home, Ctrl}}) << "ab\ncd" << 0 << 0 << 0;
        QTest::newRow("ctrl+end") << "ab\ncd" << 0 << 0 << Keys({{Qt::Key_End, Ctrl}}) << "ab\ncd"
                                  << 5 << 5 << 0;
        QTest::newRow("ctrl+shift+end")
            << "ab\ncd" << 1 << 1 << Keys({{Qt::Key_End, Ctrl | Shift}}) << "ab\ncd" << 5 << 1 << 0;
        QTest::newRow("home on a line")
            << "ab\ncd" << 4 << 4 << Keys({{Qt::Key_Home}}) << "ab\ncd" << 3 << 3 << 0;
        QTest::newRow("end on a line")
            << "ab\ncd" << 3 << 3 << Keys({{Qt::Key_End}}) << "ab\ncd" << 5 << 5 << 0;
        QTest::newRow("shift+home")
            << "ab\ncd" << 5 << 5 << Keys({{Qt::Key_Home, Shift}}) << "ab\ncd" << 3 << 5 << 0;
        QTest::newRow("down to a shorter line")
            << three << 5 << 5 << Keys({{Qt::Key_Down}}) << three << 9 << 9 << 0;
        QTest::newRow("down keeps the column past it")
            << three << 5 << 5 << Keys({{Qt::Key_Down}, {Qt::Key_Down}}) << three << 15 << 15 << 0;
        QTest::newRow("up keeps the column past it")
            << three << 15 << 15 << Keys({{Qt::Key_Up}, {Qt::Key_Up}}) << three << 5 << 5 << 0;
        QTest::newRow("shift+down selects")
            << "abc\ndef" << 1 << 1 << Keys({{Qt::Key_Down, Shift}}) << "abc\ndef" << 5 << 1 << 0;
        QTest::newRow("ctrl+backspace takes a word")
            << "www example" << 11 << 11 << Keys({{Qt::Key_Backspace, Ctrl}}) << "www " << 4 << 4
            << 1;
        // At a line start the break alone is taken. The word before it, "ab", stays.
        QTest::newRow("ctrl+backspace at a line start joins")
            << "ab\ncd" << 3 << 3 << Keys({{Qt::Key_Backspace, Ctrl}}) << "abcd" << 2 << 2 << 1;
        // Select all changes nothing, and the typed key replaces the five characters in a single
        // change.
        QTest::newRow("ctrl+a then typing")
            << "ab\ncd" << 0 << 0 << Keys({{Qt::Key_A, Ctrl}, Typed("z")}) << "z" << 1 << 1 << 1;
        // Tab goes into the text instead of moving the focus to another widget.
        QTest::newRow("tab is typed")
            << "ab" << 1 << 1 << Keys({{Qt::Key_Tab}}) << "a\tb" << 2 << 2 << 1;
        // Both halves go with one key. Removing one unit would leave half a character in the text.
        QTest::newRow("backspace takes a surrogate pair")
            << pair << 3 << 3 << Keys({{Qt::Key_Backspace}}) << "ab" << 1 << 1 << 1;
        QTest::newRow("delete takes a surrogate pair")
            << pair << 1 << 1 << Keys({{Qt::Key_Delete}}) << "ab" << 1 << 1 << 1;
        QTest::newRow("right steps over a surrogate pair")
            << pair << 1 << 1 << Keys({{Qt::Key_Right}}) << pair << 3 << 3 << 0;
    }
    void keys() {
        QFETCH(QString, text);
        QFETCH(int, anchor);
        QFETCH(int, cursor);
        QFETCH(QTestEventList, keys);
        QFETCH(QString, after);
        QFETCH(int, cursorAfter);
        QFETCH(int, anchorAfter);
        QFETCH(int, changes);

        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(text);
        Select(memo, anchor, cursor);
        // Created after the text and selection are set, so that it counts just what the keys do.
        QSignalSpy changed(&memo, &TMemo::textChanged);
        keys.simulate(&memo);
        QCOMPARE(memo.toPlainText(), after);
        QCOMPARE(memo.CursorPosition(), cursorAfter);
        QCOMPARE(memo.AnchorPosition(), anchorAfter);
        QCOMPARE(changed.count(), changes);
        // Compares the line store with the text it produces, to catch an edit that left its line
        // starts out of step.
        QCOMPARE(TMemoProbe::Lines(memo).BlockCount(), int(after.count(u'\n')) + 1);
    }

    // Home and End act on the row of a wrapped line, not on the whole line;
    // Up and Down step through its rows.
    void wrappedRows() {
        TMemo memo;
        QVERIFY(Show(memo));
        // 300 characters without a blank, far wider than the 320 pixel window, so the wrap has to
        // fall inside a word.
        const QString line = QStringLiteral("www.") + QString(296, u'a');
        memo.setPlainText(line + QStringLiteral("\nnext"));
        QCOMPARE(memo.LineCount(), 2);
        QVERIFY2(TMemoProbe::DisplayRows(memo, 0) > 1,
                 qPrintable(QString::number(TMemoProbe::DisplayRows(memo, 0))));
        QCOMPARE(TMemoProbe::DisplayRows(memo, 1), 1);
        // The top of the caret rectangle identifies a row: two positions on the same row share it,
        // and later rows have larger values.
        const int rowTop = memo.CursorRect(0).top();
        QVERIFY(memo.CursorRect(line.size()).top() > rowTop);

        QTest::keyClick(&memo, Qt::Key_End);
        const qsizetype rowEnd = memo.CursorPosition();
        // End stops somewhere inside the line, at the end of its first row. The exact position
        // depends on the font, so the test checks the range and then that the caret is still drawn
        // on that row.
        QVERIFY2(rowEnd > 0 && rowEnd < line.size(), qPrintable(QString::number(rowEnd)));
        QCOMPARE(memo.CursorRect().top(), rowTop);
        QTest::keyClick(&memo, Qt::Key_Home);
        QCOMPARE(memo.CursorPosition(), 0);

        QTest::keyClick(&memo, Qt::Key_Down);
        const int secondRow = memo.CursorRect().top();
        QVERIFY(secondRow > rowTop);
        QVERIFY(memo.CursorPosition() < line.size());
        QTest::keyClick(&memo, Qt::Key_Home);
        const qsizetype secondStart = memo.CursorPosition();
        // The position at the wrap is the start of the second row, and End on the first row stops
        // before it. If both keys gave the same position, the caret could not be drawn on two
        // rows, and End would appear to jump down.
        QVERIFY(secondStart > rowEnd);
        QCOMPARE(memo.CursorRect().top(), secondRow);
        // Up from the start of the second row keeps column 0 and so reaches the start of the text.
        QTest::keyClick(&memo, Qt::Key_Up);
        QCOMPARE(memo.CursorPosition(), 0);

        // The line's own end is reached from its last row.
        memo.SetCursorPosition(line.size() - 1);
        QTest::keyClick(&memo, Qt::Key_End);
        QCOMPARE(memo.CursorPosition(), line.size());
    }

    // ---- Undo ----------------------------------------------------------------

    void undoTypedWord_data() {
        QTest::addColumn<int>("redoKey");
        QTest::addColumn<int>("redoMods");
        // Both shortcuts have to redo the same step. Key and modifiers travel as int and are cast
        // back in the test.
        QTest::newRow("ctrl+shift+z") << int(Qt::Key_Z) << int(Ctrl | Shift);
        QTest::newRow("ctrl+y") << int(Qt::Key_Y) << int(Ctrl);
    }
    void undoTypedWord() {
        QFETCH(int, redoKey);
        QFETCH(int, redoMods);
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(QStringLiteral("x "));
        // Loading a text is not a step the user can undo, and it drops older history.
        QVERIFY(!memo.isUndoAvailable());
        memo.SetCursorPosition(2);
        QTest::keyClicks(&memo, QStringLiteral("word"));
        // Created after typing, so the counts below start with the first undo and leave out the
        // four typed characters.
        QSignalSpy changed(&memo, &TMemo::textChanged);

        QTest::keyClick(&memo, Qt::Key_Z, Ctrl);
        QCOMPARE(memo.toPlainText(), QStringLiteral("x "));
        QCOMPARE(memo.CursorPosition(), 2);
        QCOMPARE(changed.count(), 1);
        // Nothing older: setPlainText began the history.
        QTest::keyClick(&memo, Qt::Key_Z, Ctrl);
        // A second undo finds an empty history: the text stays and no signal is sent.
        QCOMPARE(memo.toPlainText(), QStringLiteral("x "));
        QCOMPARE(changed.count(), 1);

        QTest::keyClick(&memo, Qt::Key(redoKey), Qt::KeyboardModifiers(redoMods));
        QCOMPARE(memo.toPlainText(), QStringLiteral("x word"));
        QCOMPARE(memo.CursorPosition(), 6);
        QCOMPARE(changed.count(), 2);

        memo.setPlainText(QStringLiteral("new"));
        // Redo has to be cleared along with undo, as older steps hold positions of the text that
        // was replaced.
        QVERIFY(!memo.isUndoAvailable() && !memo.isRedoAvailable());
        QTest::keyClick(&memo, Qt::Key_Z, Ctrl);
        QCOMPARE(memo.toPlainText(), QStringLiteral("new"));
        // The three signals are the undo, the redo and the loading of "new". The last Ctrl+Z adds
        // none.
        QCOMPARE(changed.count(), 3);
    }

    // Each script is one undo step: the text before it comes back whole.
    void oneUndoStep_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QTestEventList>("keys");
        QTest::addColumn<QString>("after");
        // The first character replaces the selection and the next two join that step, so one undo
        // brings back "abc" with its selection.
        QTest::newRow("typing over a selection")
            << "abc" << 0 << 3 << Keys({Typed("xyz")}) << "xyz";
        // Three deletions in a row at adjoining positions merge into one step, whichever key made
        // them; the next row does the same with Delete.
        QTest::newRow("backspaces")
            << "abcdef" << 6 << 6
            << Keys({{Qt::Key_Backspace}, {Qt::Key_Backspace}, {Qt::Key_Backspace}}) << "abc";
        QTest::newRow("deletes") << "abcdef" << 0 << 0
                                 << Keys({{Qt::Key_Delete}, {Qt::Key_Delete}, {Qt::Key_Delete}})
                                 << "def";
        // The pasted text is the one set on the clipboard in oneUndoStep(), with its CR LF turned
        // into a plain break.
        QTest::newRow("paste") << "ab" << 1 << 1 << Keys({{Qt::Key_V, Ctrl}}) << "a1\n2\n3b";
        QTest::newRow("return") << "ab" << 1 << 1 << Keys({{Qt::Key_Return}}) << "a\nb";
    }
    void oneUndoStep() {
        QFETCH(QString, text);
        QFETCH(int, anchor);
        QFETCH(int, cursor);
        QFETCH(QTestEventList, keys);
        QFETCH(QString, after);
        QGuiApplication::clipboard()->setText(QStringLiteral("1\r\n2\n3"));
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(text);
        Select(memo, anchor, cursor);
        keys.simulate(&memo);
        QCOMPARE(memo.toPlainText(), after);
        const qsizetype end = memo.CursorPosition();

        QTest::keyClick(&memo, Qt::Key_Z, Ctrl);
        QCOMPARE(memo.toPlainText(), text);
        // Undo restores the selection as well as the text, so a replaced selection comes back
        // selected.
        QCOMPARE(memo.AnchorPosition(), anchor);
        QCOMPARE(memo.CursorPosition(), cursor);
        // The script left exactly one step: had it made two, another undo would still be available
        // here.
        QVERIFY(!memo.isUndoAvailable());
        QTest::keyClick(&memo, Qt::Key_Z, Ctrl | Shift);
        QCOMPARE(memo.toPlainText(), after);
        // Redo puts the cursor where the keys had left it, not where it stood before them.
        QCOMPARE(memo.CursorPosition(), end);
    }

    // Steps split where the user moved, or turned from deleting to typing.
    void undoStepsSplit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QTestEventList>("keys");
        QTest::addColumn<QStringList>("undone");
        // undone lists the text after the script and then after each undo. Here Left moves the
        // cursor to 1, so "cd" goes between 'a' and 'b' and forms a step of its own: "acdb", then
        // "ab", then empty.
        QTest::newRow("typing after a move")
            << "" << 0 << Keys({Typed("ab"), {Qt::Key_Left}, Typed("cd")})
            << QStringList{"acdb", "ab", ""};
        // The two backspaces form one step and the typing another, even though the cursor did not
        // move between them.
        QTest::newRow("typing after backspaces")
            << "abc" << 3 << Keys({{Qt::Key_Backspace}, {Qt::Key_Backspace}, Typed("xy")})
            << QStringList{"axy", "a", "abc"};
        QTest::newRow("backspace after typing")
            << "" << 0 << Keys({Typed("ab"), {Qt::Key_Backspace}}) << QStringList{"a", "ab", ""};
    }
    void undoStepsSplit() {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QTestEventList, keys);
        QFETCH(QStringList, undone);
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(text);
        memo.SetCursorPosition(cursor);
        keys.simulate(&memo);
        QCOMPARE(memo.toPlainText(), undone.first());
        for (qsizetype k = 1; k < undone.size(); ++k) {
            QTest::keyClick(&memo, Qt::Key_Z, Ctrl);
            QCOMPARE(memo.toPlainText(), undone[k]);
        }
        // The history must end exactly with the list; a step too many would mean that a run was
        // split more than expected.
        QVERIFY(!memo.isUndoAvailable());
    }

    // An edit that leaves the text as it was is no change: no signal, no undo
    // step, no text event for assistive tools. The cursor still ends where
    // the edit would have left it.
    void noChangeIsNoEdit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("cursor");
        // Names the route by which the edit arrives; noChangeIsNoEdit() picks the call by it. The
        // routes differ, but the result has to be the same for them all.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("with");
        QTest::addColumn<int>("cursorAfter");
        QTest::newRow("paste of an empty clipboard") << "a.com" << 5 << 5 << "paste"
                                                     << "" << 5;
        // Pasting "a.com" over the selected "a.com" leaves the text as it was, but the selection
        // ends and the cursor goes behind the pasted text, at 5.
        QTest::newRow("paste of the selected text") << "a.com\nb.com" << 0 << 5 << "paste"
                                                    << "a.com" << 5;
        QTest::newRow("typing the selected character") << "abc" << 1 << 2 << "type"
                                                       << "b" << 2;
        QTest::newRow("typing the selected line break") << "ab\ncd" << 2 << 3 << "return"
                                                        << "" << 3;
        // The commit asks to remove one character starting one place after the cursor. Counted
        // through the whole text that is position 3, the 'c' of the next line; the replacement has
        // to stay within the cursor's own line, where nothing follows.
        QTest::newRow("input method: nothing, past the line end")
            << "ab\ncd" << 2 << 2 << "imPastEnd"
            << "" << 2;
        // Replaces the 'c' before the cursor with another 'c', so the result is no change although
        // characters were removed and inserted on the way.
        QTest::newRow("input method: the character it replaces") << "abc" << 3 << 3 << "imBefore"
                                                                 << "c" << 3;
        QTest::newRow("inserting nothing") << "abc" << 1 << 1 << "insert"
                                           << "" << 1;
        QTest::newRow("accessible insert of nothing") << "abc" << 1 << 1 << "a11yInsert"
                                                      << "" << 1;
        QTest::newRow("accessible delete of nothing") << "abc" << 1 << 1 << "a11yDelete"
                                                      << "" << 1;
        QTest::newRow("accessible replace with the same") << "abc" << 1 << 1 << "a11yReplace"
                                                          << "abc" << 1;
    }
    void noChangeIsNoEdit() {
        QFETCH(QString, text);
        QFETCH(int, anchor);
        QFETCH(int, cursor);
        QFETCH(QString, how);
        QFETCH(QString, with);
        QFETCH(int, cursorAfter);
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(text);
        Select(memo, anchor, cursor);
        QSignalSpy changed(&memo, &TMemo::textChanged);
        TextEvents events(memo);
        // The interface belongs to Qt's accessibility cache and must not be deleted here. The
        // pointer is checked in the branch that uses it.
        QAccessibleEditableTextInterface* editable =
            QAccessible::queryAccessibleInterface(&memo)->editableTextInterface();
        if (how == u"paste") {
            QGuiApplication::clipboard()->setText(with);
            QTest::keyClick(&memo, Qt::Key_V, Ctrl);
        } else if (how == u"type") {
            QTest::keyClicks(&memo, with);
        } else if (how == u"return") {
            QTest::keyClick(&memo, Qt::Key_Return);
        } else if (how.startsWith(u"im")) {
            // Both numbers of setCommitString are relative: the start counts from the cursor, the
            // length from that start. The text is empty in the first case and "c" in the second.
            QInputMethodEvent event;
            if (how == u"imPastEnd")
                event.setCommitString(with, 1, 1);
            else
                event.setCommitString(with, -1, 1);
            QApplication::sendEvent(&memo, &event);
        } else if (how == u"insert") {
            memo.InsertText(with);
        } else {
            QVERIFY(editable);
            if (how == u"a11yInsert") editable->insertText(cursor, with);
            // Start and end are both the end of the text, an empty range.
            if (how == u"a11yDelete") editable->deleteText(text.size(), text.size());
            if (how == u"a11yReplace") editable->replaceText(0, text.size(), with);
        }
        QCOMPARE(memo.toPlainText(), text);
        QCOMPARE(changed.count(), 0);
        // A step recorded here would make the next undo appear to do nothing.
        QVERIFY(!memo.isUndoAvailable());
        QCOMPARE(events.Changes(), 0);
        QCOMPARE(memo.CursorPosition(), cursorAfter);
        // The selection is gone even where the text did not change, as after any other typing or
        // paste.
        QVERIFY(!memo.HasSelection());
    }

    // ---- Clipboard -----------------------------------------------------------

    void copyCutPaste() {
        TMemo memo;
        QVERIFY(Show(memo));
        // Ends with a break, which has to survive the round trip, and holds three lines with
        // characters outside ASCII among them.
        const QString text = QStringLiteral("a.com\nb.com\n中文.中国\n");
        memo.setPlainText(text);
        QSignalSpy changed(&memo, &TMemo::textChanged);
        QTest::keyClick(&memo, Qt::Key_A, Ctrl);
        QTest::keyClick(&memo, Qt::Key_C, Ctrl);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        // Selecting and copying are not changes; the cut that follows is one, and the paste
        // another.
        QCOMPARE(changed.count(), 0);

        QTest::keyClick(&memo, Qt::Key_X, Ctrl);
        QCOMPARE(memo.toPlainText(), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QCOMPARE(changed.count(), 1);

        QTest::keyClick(&memo, Qt::Key_V, Ctrl);
        QCOMPARE(memo.toPlainText(), text);
        QCOMPARE(memo.CursorPosition(), text.size());
        QCOMPARE(memo.LineCount(), 3);
        QCOMPARE(changed.count(), 2);
    }

    void pasteNormalisesBreaks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("cursorAfter");
        // CR LF and the lone CR each become one break, so the seven characters on the clipboard
        // become five and the cursor ends at 5.
        QTest::newRow("CR LF and CR") << "" << 0 << 0 << "a\r\nb\rc"
                                      << "a\nb\nc" << 5;
        // The cursor follows the normalised text: 1 plus the three characters of "1\n2" is 4.
        // Counting the CR would put it at 5.
        QTest::newRow("over a selection") << "xyz" << 1 << 2 << "1\r\n2"
                                          << "x1\n2z" << 4;
        QTest::newRow("paragraph separator kept")
            << "" << 0 << 0 << QStringLiteral("a\u2029b") << QStringLiteral("a\u2029b") << 3;
    }
    void pasteNormalisesBreaks() {
        QFETCH(QString, text);
        QFETCH(int, anchor);
        QFETCH(int, cursor);
        QFETCH(QString, clip);
        QFETCH(QString, after);
        QFETCH(int, cursorAfter);
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(text);
        Select(memo, anchor, cursor);
        QGuiApplication::clipboard()->setText(clip);
        QSignalSpy changed(&memo, &TMemo::textChanged);
        QTest::keyClick(&memo, Qt::Key_V, Ctrl);
        QCOMPARE(memo.toPlainText(), after);
        QCOMPARE(memo.CursorPosition(), cursorAfter);
        QVERIFY(!memo.HasSelection());
        QCOMPARE(changed.count(), 1);
    }

    // The context menu speaks Chinese and offers only what can be done.
    void contextMenu() {
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(QStringLiteral("abc"));
        // Text on the clipboard is what enables the paste entry. Nothing is selected, so cut, copy
        // and delete stay disabled, and a freshly loaded text has nothing to undo or redo.
        QGuiApplication::clipboard()->setText(QStringLiteral("zz"));
        const QPoint point = PointAt(memo, 1);
        QContextMenuEvent event(QContextMenuEvent::Mouse, point,
                                memo.viewport()->mapToGlobal(point));
        QApplication::sendEvent(memo.viewport(), &event);
        // The menu must be a child of the memo and must be opened without waiting: if it ran its
        // own loop, sendEvent above would not return until it was closed.
        QMenu* menu = memo.findChild<QMenu*>();
        QVERIFY(menu);
        QStringList texts;
        QList<bool> enabled;
        QAction* selectAll = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            texts << action->text();
            enabled << action->isEnabled();
            if (action->text() == QStringLiteral("全选(&A)")) selectAll = action;
        }
        QCOMPARE(texts, (QStringList{QStringLiteral("撤销(&U)"), QStringLiteral("重做(&R)"),
                                     QStringLiteral("剪切(&T)"), QStringLiteral("复制(&C)"),
                                     QStringLiteral("粘贴(&P)"), QStringLiteral("删除(&D)"),
                                     QStringLiteral("全选(&A)")}));
        QCOMPARE(enabled, (QList<bool>{false, false, false, false, true, false, true}));
        // Not null here: the comparison of the texts has already failed the test if the entry was
        // missing.
        selectAll->trigger();
        QCOMPARE(memo.SelectedText(), QStringLiteral("abc"));
        menu->close();
    }

    // Text dragged in from elsewhere is copied in where it is dropped, line
    // ends and all, as one change; other data is refused.
    void dropText() {
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(QStringLiteral("a.com\nc.com"));
        // Leaves a selection away from the drop position. The drop has to insert at its own place
        // and must not replace the selected "a.".
        Select(memo, 0, 2);
        QSignalSpy changed(&memo, &TMemo::textChanged);
        // Sends the events in the order of a real drag: enter, move, drop. A refused enter ends
        // it, as no drop would follow. The caller owns the data, which has to live until the drop
        // has been handled.
        const auto drag = [&](QMimeData& data, qsizetype position) {
            const QPointF at = PointAt(memo, position);
            QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(memo.viewport(), &enter);
            if (!enter.isAccepted()) return false;
            QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(memo.viewport(), &move);
            QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(memo.viewport(), &drop);
            return drop.isAccepted();
        };
        QMimeData image;
        image.setImageData(QImage(4, 4, QImage::Format_RGB32));
        QVERIFY(!drag(image, 6));
        QCOMPARE(changed.count(), 0);

        QMimeData text;
        text.setText(QStringLiteral("b.com\r\n"));
        QVERIFY(drag(text, 6));
        QCOMPARE(memo.toPlainText(), QStringLiteral("a.com\nb.com\nc.com"));
        // The seven dropped characters become six, since CR LF is one break, so the cursor goes
        // from 6 to 12.
        QCOMPARE(memo.CursorPosition(), 12);
        QVERIFY(!memo.HasSelection());
        QCOMPARE(changed.count(), 1);
        QTest::keyClick(&memo, Qt::Key_Z, Ctrl);
        QCOMPARE(memo.toPlainText(), QStringLiteral("a.com\nc.com"));
    }

    // ---- Wrap and scroll -------------------------------------------------------

    void endAndStartOfALongList() {
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(Domains(10000));
        QCOMPARE(memo.LineCount(), 10000);
        QCOMPARE(TMemoProbe::FirstVisibleBlock(memo), 0);

        QTest::keyClick(&memo, Qt::Key_End, Ctrl);
        QCOMPARE(memo.CursorPosition(), memo.TextLength());
        QVERIFY(TMemoProbe::FirstVisibleBlock(memo) > 0);
        QVERIFY(!memo.CursorRect().isNull());
        // The whole caret has to be inside the view, not merely its line partly visible.
        QVERIFY(memo.viewport()->rect().contains(memo.CursorRect()));

        QTest::keyClick(&memo, Qt::Key_Home, Ctrl);
        QCOMPARE(TMemoProbe::FirstVisibleBlock(memo), 0);
        QVERIFY(!memo.CursorRect().isNull());

        QTest::keyClick(&memo, Qt::Key_PageDown);
        // How far a page goes depends on the font, so the test asks for some movement down and an
        // exact return.
        const int paged = TMemoProbe::FirstVisibleBlock(memo);
        QVERIFY(paged > 0);
        QVERIFY(memo.viewport()->rect().contains(memo.CursorRect()));
        QTest::keyClick(&memo, Qt::Key_PageUp);
        QCOMPARE(TMemoProbe::FirstVisibleBlock(memo), 0);
        QVERIFY(memo.viewport()->rect().contains(memo.CursorRect()));

        // Typing with the cursor scrolled out of view brings it back.
        memo.verticalScrollBar()->setValue(5000);
        // A null rectangle is how the memo says that the cursor is not in view. The cursor itself
        // has not moved: scrolling leaves it near the top.
        QVERIFY(memo.CursorRect().isNull());
        QTest::keyClicks(&memo, QStringLiteral("x"));
        QVERIFY(TMemoProbe::FirstVisibleBlock(memo) < 5000);
        QVERIFY(memo.viewport()->rect().contains(memo.CursorRect()));
    }

    // Narrowing the box wraps lines into more rows and lengthens the scroll.
    void resizeRewraps() {
        TMemo memo;
        // At this width the lines of 48 characters fit on one row; at 150 pixels they do not.
        QVERIFY(Show(memo, {700, 200}));
        QStringList lines;
        for (int k = 0; k < 50; ++k)
            lines << QStringLiteral("www.%1.com").arg(QString(40, QChar(u'a' + k % 26)));
        memo.setPlainText(lines.join(u'\n'));
        QCOMPARE(TMemoProbe::DisplayRows(memo, 0), 1);
        const int wide = memo.verticalScrollBar()->maximum();
        memo.resize(150, 200);
        // The new layout may follow the resize with a delay, so the check is repeated until it
        // holds or times out.
        QTRY_VERIFY(TMemoProbe::DisplayRows(memo, 0) > 1);
        // The scroll range has to count rows, or the end of the list would be out of reach after
        // narrowing.
        QVERIFY(memo.verticalScrollBar()->maximum() > wide);
        QTest::keyClick(&memo, Qt::Key_End, Ctrl);
        QVERIFY(memo.viewport()->rect().contains(memo.CursorRect()));
    }

    // Row by row and page by page through wrapped lines, the cursor never
    // leaves the view, and the whole way down and back up is walked.
    void cursorStaysInViewThroughWrappedLines_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("back");
        QTest::newRow("rows") << int(Qt::Key_Down) << int(Qt::Key_Up);
        QTest::newRow("pages") << int(Qt::Key_PageDown) << int(Qt::Key_PageUp);
    }
    void cursorStaysInViewThroughWrappedLines() {
        QFETCH(int, key);
        QFETCH(int, back);
        TMemo memo;
        QVERIFY(Show(memo));
        QStringList lines;
        for (int k = 0; k < 40; ++k)
            lines << (k % 3 ? QStringLiteral("short%1.com").arg(k)
                            : QStringLiteral("www.%1.com").arg(QString(150, QChar(u'a' + k % 26))));
        memo.setPlainText(lines.join(u'\n'));
        const QRect view = memo.viewport()->rect();
        // Ends when the cursor reaches the last line. The limit of 500 steps keeps a cursor that
        // is stuck from looping forever, and the check after the loop tells the two endings apart.
        for (int step = 0;
             step < 500 && memo.CursorPosition() < TMemoProbe::Lines(memo).BlockStart(39); ++step) {
            QTest::keyClick(&memo, Qt::Key(key));
            QVERIFY2(
                view.contains(memo.CursorRect()),
                qPrintable(
                    QStringLiteral("down, step %1 at %2").arg(step).arg(memo.CursorPosition())));
        }
        QVERIFY(memo.CursorPosition() >= TMemoProbe::Lines(memo).BlockStart(39));
        // Walks back until the cursor is within the first line. It may stop on a lower row of it,
        // so the comparison uses the line's end and not position 0.
        for (int step = 0;
             step < 500 && memo.CursorPosition() > TMemoProbe::Lines(memo).BlockEnd(0); ++step) {
            QTest::keyClick(&memo, Qt::Key(back));
            QVERIFY2(view.contains(memo.CursorRect()),
                     qPrintable(
                         QStringLiteral("up, step %1 at %2").arg(step).arg(memo.CursorPosition())));
        }
        QVERIFY(memo.CursorPosition() <= TMemoProbe::Lines(memo).BlockEnd(0));
        QCOMPARE(TMemoProbe::FirstVisibleBlock(memo), 0);
    }

    // Results added to a list that shows its end stay in view; a list the
    // user scrolled up stays where it is.
    void addLineFollowsTheEnd_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("short lines") << QStringLiteral("www.example.com 京ICP备12345678号");
        QTest::newRow("wrapped lines")
            << QStringLiteral("www.") + QString(200, u'x') + QStringLiteral(".com");
    }
    void addLineFollowsTheEnd() {
        QFETCH(QString, line);
        TMemo memo;
        QVERIFY(Show(memo));
        QScrollBar* bar = memo.verticalScrollBar();
        QSignalSpy changed(&memo, &TMemo::textChanged);
        for (int k = 0; k < 100; ++k) {
            // The number makes the lines differ. Lines are added through the same call that later
            // has to leave a scrolled list alone, so the memo must decide by where the view stands
            // before the line goes in.
            memo.AddLine(QString::number(k) + line);
            // Lets layout and painting run now and then, so the list is followed both when
            // additions come in a burst and when the screen was updated between them.
            if (k % 10 == 0) QCoreApplication::processEvents();
        }
        QCOMPARE(memo.LineCount(), 100);
        QCOMPARE(changed.count(), 100);
        QVERIFY(TMemoProbe::FirstVisibleBlock(memo) > 0);
        QCOMPARE(bar->value(), bar->maximum());
        // Read again after further lines are added, so this has to be the memo's live store and
        // not a copy.
        const TextLines& lines = TMemoProbe::Lines(memo);
        // With a wrapped last line its start alone might be visible. Checking both ends shows that
        // the complete line is in view.
        QVERIFY(!memo.CursorRect(lines.BlockStart(99)).isNull());
        QVERIFY(!memo.CursorRect(lines.BlockEnd(99)).isNull());

        // The user goes to the end with the keyboard: results follow again.
        QTest::keyClick(&memo, Qt::Key_Home, Ctrl);
        QTest::keyClick(&memo, Qt::Key_End, Ctrl);
        memo.AddLine(QStringLiteral("after ctrl+end ") + line);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(!memo.CursorRect(lines.BlockEnd(memo.LineCount() - 1)).isNull());

        // Moves the view and not the cursor, which is still at the old end. The view's place is
        // therefore what has to decide whether results are followed.
        bar->setValue(0);
        memo.AddLine(line);
        QCOMPARE(bar->value(), 0);
        QCOMPARE(TMemoProbe::FirstVisibleBlock(memo), 0);
        QVERIFY(!memo.CursorRect(0).isNull());
    }

    // ---- Mouse -----------------------------------------------------------------

    void clickPlacesTheCursor_data() {
        QTest::addColumn<int>("position");
        // The lines start at 0, 16 and 28. Position 15 is the end of the first line in front of
        // its break, 19 lies inside "second", and 31 is between the dot and the character after
        // it, where the glyphs are wider than Latin ones.
        QTest::newRow("start") << 0;
        QTest::newRow("inside a domain") << 5;
        QTest::newRow("end of a line") << 15;
        QTest::newRow("second line") << 19;
        QTest::newRow("among Chinese") << 31;
    }
    void clickPlacesTheCursor() {
        QFETCH(int, position);
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(QStringLiteral("abc.example.com\nsecond line\n中文.中国"));
        // Gives the click a selection to clear.
        Select(memo, 0, 3);
        QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, PointAt(memo, position));
        QCOMPARE(memo.CursorPosition(), position);
        QVERIFY(!memo.HasSelection());
    }

    void clickBesideTheText() {
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(QStringLiteral("abc.example.com\nsecond line"));
        // Five pixels from the right edge at the height of the first row: past the end of a short
        // line, but level with a row of a wrapped one. It is used again below for the long line.
        const QPoint right(memo.viewport()->width() - 5, PointAt(memo, 0).y());
        QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, right);
        QCOMPARE(memo.CursorPosition(), 15);
        // Below the last line, in the empty part of the view, a click goes to the end of the text
        // and not to the column under the mouse.
        QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, {10, memo.viewport()->height() - 5});
        QCOMPARE(memo.CursorPosition(), memo.TextLength());

        // Beside the first row of a wrapped line: the end of that row.
        memo.setPlainText(QString(300, u'w'));
        QVERIFY(TMemoProbe::DisplayRows(memo, 0) > 1);
        QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, right);
        QVERIFY(memo.CursorPosition() > 0);
        // The position at the wrap would be drawn at the start of the second row, so a click
        // beside the first row has to stop before it.
        QCOMPARE(memo.CursorRect().top(), memo.CursorRect(0).top());
        QTest::keyClick(&memo, Qt::Key_End);
        // End gives the same answer by another way; the keyboard and the mouse must agree on where
        // a row ends.
        const qsizetype rowEnd = memo.CursorPosition();
        QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, right);
        QCOMPARE(memo.CursorPosition(), rowEnd);
    }

    // A double click takes a whole domain or URL: a run of non-blank
    // characters.
    void doubleClickSelectsADomain_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("selected");
        // Position 9 is inside "example". The usual word rules would stop at the dots and select
        // that part alone.
        QTest::newRow("domain") << "foo www.example.com bar" << 9 << "www.example.com";
        // A line break ends the run like a blank, so "b.com" on the next line is left out.
        QTest::newRow("line start") << "www.example.com\nb.com" << 0 << "www.example.com";
        // Position 5 is the dot itself, which has to count as part of the domain.
        QTest::newRow("Chinese domain")
            << QStringLiteral("查询 中文.中国 完成") << 5 << QStringLiteral("中文.中国");
        QTest::newRow("URL") << "http://a.example.com/x?y=1 next" << 10
                             << "http://a.example.com/x?y=1";
    }
    void doubleClickSelectsADomain() {
        QFETCH(QString, text);
        QFETCH(int, position);
        QFETCH(QString, selected);
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(text);
        QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, PointAt(memo, position));
        QCOMPARE(memo.SelectedText(), selected);
    }

    void tripleClickSelectsTheLine_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("selected");
        // The line runs from 10 to 33 and its break is selected with it, so that deleting the
        // selection removes the line completely. The last line, in the next row, has no break to
        // take.
        QTest::newRow("middle line") << 15 << "foo www.example.com bar\n";
        QTest::newRow("last line") << 36 << "last.com";
    }
    void tripleClickSelectsTheLine() {
        QFETCH(int, position);
        QFETCH(QString, selected);
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(QStringLiteral("first.com\nfoo www.example.com bar\nlast.com"));
        const QPoint point = PointAt(memo, position);
        // The third click has to follow within the double-click time and at the same point, so
        // nothing slow may come between these two calls.
        QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, point);
        QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, point);
        QCOMPARE(memo.SelectedText(), selected);
    }

    void shiftClickAndDragSelect() {
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(QStringLiteral("abc.example.com\nsecond line"));
        QWidget* view = memo.viewport();
        QTest::mouseClick(view, Qt::LeftButton, {}, PointAt(memo, 2));
        // The first click sets the anchor at 2, and clicks with Shift move the cursor alone. The
        // second one crosses to the other side of the anchor, which still does not move.
        QTest::mouseClick(view, Qt::LeftButton, Shift, PointAt(memo, 20));
        QCOMPARE(memo.AnchorPosition(), 2);
        QCOMPARE(memo.CursorPosition(), 20);
        QTest::mouseClick(view, Qt::LeftButton, Shift, PointAt(memo, 0));
        QCOMPARE(memo.AnchorPosition(), 2);
        QCOMPARE(memo.CursorPosition(), 0);

        // A press without Shift starts a new selection at 4. The range 4 to 18 is "example.com",
        // the break and "se".
        QTest::mousePress(view, Qt::LeftButton, {}, PointAt(memo, 4));
        QTest::mouseMove(view, PointAt(memo, 18));
        QTest::mouseRelease(view, Qt::LeftButton, {}, PointAt(memo, 18));
        QCOMPARE(memo.SelectedText(), QStringLiteral("example.com\nse"));
    }

    // Dragging after a double or triple click extends by whole domains or
    // whole lines.
    void dragByUnit_data() {
        QTest::addColumn<int>("clicks");
        QTest::addColumn<QString>("selected");
        // Text positions 4 and 22 are the ends of the drag. By characters the selection is exactly
        // that range; by domains it grows to 0 and 26, the outer edges of the two runs touched; by
        // lines to 0 and 36, which takes in the second line's break.
        QTest::newRow("characters") << 1 << "example.com foo\nse";
        QTest::newRow("domains") << 2 << "abc.example.com foo\nsecond";
        QTest::newRow("lines") << 3 << "abc.example.com foo\nsecond line.net\n";
    }
    void dragByUnit() {
        QFETCH(int, clicks);
        QFETCH(QString, selected);
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(QStringLiteral("abc.example.com foo\nsecond line.net\nthird"));
        QWidget* view = memo.viewport();
        const QPoint from = PointAt(memo, 4), to = PointAt(memo, 22);
        // Sends raw events, because the button must stay down after the last press of a multiple
        // click, which the click helpers of QTest do not allow.
        const auto send = [view](QEvent::Type type, QPoint point, Qt::MouseButtons buttons) {
            QMouseEvent event(type, point, view->mapToGlobal(point), Qt::LeftButton, buttons, {});
            QApplication::sendEvent(view, &event);
        };
        for (int click = 1; click <= clicks; ++click) {
            send(QEvent::MouseButtonPress, from, Qt::LeftButton);
            // The second press is followed by a double-click event, as QTest does for a double
            // click. A third click is again a plain press, and it is up to the memo to count it.
            if (click == 2) send(QEvent::MouseButtonDblClick, from, Qt::LeftButton);
            // The last click is not released here, so the move below is a drag.
            if (click < clicks) send(QEvent::MouseButtonRelease, from, Qt::NoButton);
        }
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
        QCOMPARE(memo.SelectedText(), selected);
    }

    // Dragging below the view scrolls the list and carries the selection on.
    void dragBelowTheViewScrolls() {
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(Domains(1000));
        QWidget* view = memo.viewport();
        const QPoint below(20, view->height() + 30);
        QTest::mousePress(view, Qt::LeftButton, {}, PointAt(memo, 0));
        // Moves the real pointer as well, so that code which asks for the pointer's position
        // between events finds it at the same place as the event says.
        QCursor::setPos(view->mapToGlobal(below));
        QMouseEvent move(QEvent::MouseMove, below, view->mapToGlobal(below), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(view, &move);
        // A single move event is sent, so the scrolling has to go on by itself while the button is
        // held.
        QTRY_VERIFY(TMemoProbe::FirstVisibleBlock(memo) > 3);
        QTest::mouseRelease(view, Qt::LeftButton, {}, below);
        const int top = TMemoProbe::FirstVisibleBlock(memo);
        QCOMPARE(memo.AnchorPosition(), 0);
        // The cursor has to be carried along with the view; if it stayed behind, the selection
        // would end above the visible lines.
        QVERIFY(TMemoProbe::Lines(memo).BlockAt(memo.CursorPosition()) > top);
        // Released: the list stays put.
        QTest::qWait(200);
        QCOMPARE(TMemoProbe::FirstVisibleBlock(memo), top);
    }

    void wheelScrolls() {
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(Domains(1000));
        const QPoint point = memo.viewport()->rect().center();
        // An angle of -120 is one notch of a common mouse wheel, turned towards the user.
        QWheelEvent down(point, memo.viewport()->mapToGlobal(point), {}, {0, -120}, Qt::NoButton,
                         {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(memo.viewport(), &down);
        const int top = TMemoProbe::FirstVisibleBlock(memo);
        QVERIFY(top > 0);
        // What is drawn follows: the click lands on the line now at the top.
        QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, {10, 8});
        // The click near the top edge must land on the first visible line, so painting, hit
        // testing and the scroll position have to agree.
        QCOMPARE(TMemoProbe::Lines(memo).BlockAt(memo.CursorPosition()), top);
    }

    // ---- Input method ----------------------------------------------------------

    void inputMethodCommit_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("commit");
        QTest::addColumn<int>("replaceFrom");
        QTest::addColumn<int>("replaceLength");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("cursorAfter");
        QTest::newRow("Chinese") << "" << 0 << QStringLiteral("中文.中国") << 0 << 0
                                 << QStringLiteral("中文.中国") << 5;
        // The cursor at 4 is in the second line. The result must go in there and count from the
        // start of the text, not from the start of the line.
        QTest::newRow("inside a line")
            << "ab\ncd" << 4 << QStringLiteral("中") << 0 << 0 << QStringLiteral("ab\nc中d") << 5;
        // The start of -1 is relative to the cursor, so position 2 is replaced. Removing 'c' and
        // inserting "X" has to be signalled as one change.
        QTest::newRow("replacing the character before")
            << "abc" << 3 << "X" << -1 << 1 << "abX" << 3;
    }
    void inputMethodCommit() {
        QFETCH(QString, text);
        QFETCH(int, cursor);
        QFETCH(QString, commit);
        QFETCH(int, replaceFrom);
        QFETCH(int, replaceLength);
        QFETCH(QString, after);
        QFETCH(int, cursorAfter);
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(text);
        memo.SetCursorPosition(cursor);
        QSignalSpy changed(&memo, &TMemo::textChanged);
        QInputMethodEvent event;
        event.setCommitString(commit, replaceFrom, replaceLength);
        QApplication::sendEvent(&memo, &event);
        QCOMPARE(memo.toPlainText(), after);
        QCOMPARE(memo.CursorPosition(), cursorAfter);
        QCOMPARE(changed.count(), 1);
    }

    // A composition in progress shows at the cursor but is not yet text.
    void inputMethodPreedit() {
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(QStringLiteral("ab"));
        memo.SetCursorPosition(2);
        // Taken before the composition starts, for comparison with the caret while it runs.
        const QRect before = Query(memo, Qt::ImCursorRectangle).toRect();
        QSignalSpy changed(&memo, &TMemo::textChanged);

        QInputMethodEvent preedit(QStringLiteral("zhong"), {});
        QApplication::sendEvent(&memo, &preedit);
        QCOMPARE(memo.toPlainText(), QStringLiteral("ab"));
        QCOMPARE(changed.count(), 0);
        // The input method is told the committed text without the composition; otherwise it would
        // take its own unfinished input for text already there.
        QCOMPARE(Query(memo, Qt::ImSurroundingText).toString(), QStringLiteral("ab"));
        // The caret is drawn behind the composition, to the right of where it was, although the
        // text position is the same.
        QVERIFY(Query(memo, Qt::ImCursorRectangle).toRect().left() > before.left());
        (void)memo.grab();

        // An event with a commit text and no composition text does both: it ends the composition
        // and inserts the result, which must not leave "zhong" behind.
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("中"));
        QApplication::sendEvent(&memo, &commit);
        QCOMPARE(memo.toPlainText(), QStringLiteral("ab中"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(Query(memo, Qt::ImCursorPosition).toInt(), 3);
    }

    // A click ends the composition before the cursor moves: no half-typed
    // text is left drawn at the old place, and the caret is where the click was.
    void clickDuringComposition() {
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(QStringLiteral("ab\ncd"));
        memo.SetCursorPosition(2);
        // Measured before the composition, so the comparison below shows that nothing of it still
        // shifts the caret.
        const QRect target = memo.CursorRect(4);
        QInputMethodEvent preedit(QStringLiteral("zhong"), {});
        QApplication::sendEvent(&memo, &preedit);
        QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, PointAt(memo, 4));
        QCOMPARE(memo.CursorPosition(), 4);
        QCOMPARE(memo.CursorRect(), target);
        QCOMPARE(Query(memo, Qt::ImCursorRectangle).toRect(), target);
        // The unfinished input is dropped, not inserted.
        QCOMPARE(memo.toPlainText(), QStringLiteral("ab\ncd"));
        // The first line is drawn as it is, without the composition.
        QCOMPARE(TMemoProbe::DisplayRows(memo, 0), 1);
        // A point at the right edge, one line above the clicked one. It has to map to 2, the end
        // of "ab", as it would without a composition.
        QCOMPARE(
            memo.PositionAt({memo.viewport()->width() - 5, target.center().y() - target.height()}),
            2);
    }

    // ---- Painting --------------------------------------------------------------

    void paintsTextAndSelection() {
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(QStringLiteral("www.example.com\nsecond.example.com\n中文.中国\nlast"));
        Select(memo, 16, 35);  // the second line and its break
        const QImage image = memo.grab().toImage();
        // Keeps the picture beside the test program so that it can be looked at. The test fails if
        // that directory cannot be written.
        const QString path = QDir(QCoreApplication::applicationDirPath())
                                 .filePath(QStringLiteral("tst_memo_paint.png"));
        QVERIFY(image.save(path));

        const QPalette& pal = memo.palette();
        // Whether the window is active depends on the desktop, so either highlight colour is
        // accepted. The match is exact, because antialiased edges are not needed to reach the
        // minimum.
        const QColor active = pal.color(QPalette::Active, QPalette::Highlight);
        const QColor inactive = pal.color(QPalette::Inactive, QPalette::Highlight);
        const int highlighted =
            CountPixels(image, [&](QRgb p) { return Near(p, active, 0) || Near(p, inactive, 0); });
        QVERIFY2(highlighted > 200, qPrintable(QString::number(highlighted)));
        const int text = TextPixels(memo, image);
        QVERIFY2(text > 100, qPrintable(QString::number(text)));
    }

    void paintsEmptyAndHugeLists() {
        TMemo memo;
        QVERIFY(Show(memo));
        QVERIFY(!memo.grab().isNull());

        memo.setPlainText(Domains(1000000));
        QCOMPARE(memo.LineCount(), 1000000);
        QScrollBar* bar = memo.verticalScrollBar();
        bar->setValue(500000);
        QCOMPARE(TMemoProbe::FirstVisibleBlock(memo), 500000);
        const QImage image = memo.grab().toImage();
        // Shows that lines deep in the list really are drawn, not just that the scroll position is
        // right.
        QVERIFY(TextPixels(memo, image) > 100);
        QCOMPARE(memo.Line(500000), QStringLiteral("line500000.example.com"));
        QTest::keyClick(&memo, Qt::Key_End, Ctrl);
        QVERIFY(!memo.CursorRect().isNull());
        QVERIFY(!memo.grab().isNull());
    }

    // ---- Accessibility ---------------------------------------------------------

    // Assistive tools edit through the editable-text interface: each call is
    // one change, one undo step and one text event, and the user's cursor
    // keeps its place in the text.
    void accessibleEdits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("with");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("anchorAfter");
        QTest::addColumn<int>("cursorAfter");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("inserted");
        // The cursor at 2 lies before the insertion at 6 and stays. In the next row it lies behind
        // and moves from 8 to 9, so it keeps its place between the same characters.
        QTest::newRow("insert a line after the cursor")
            << "a.com\nc.com" << 2 << 2 << "insert" << 6 << 6 << "b.com\n"
            << "a.com\nb.com\nc.com" << 2 << 2 << ""
            << "b.com\n";
        QTest::newRow("insert before the cursor")
            << "a.com\nc.com" << 8 << 8 << "insert" << 0 << 0 << "x"
            << "xa.com\nc.com" << 9 << 9 << ""
            << "x";
        // The cursor stands exactly at the insertion point and goes behind the new text. The event
        // reports the text with its break normalised, three characters and not four.
        QTest::newRow("insert with CR LF") << "" << 0 << 0 << "insert" << 0 << 0 << "a\r\nb"
                                           << "a\nb" << 3 << 3 << ""
                                           << "a\nb";
        // A start past the end is cut to the text's length, 2, and the event has to report that
        // position and not 99.
        QTest::newRow("insert past the end") << "ab" << 0 << 0 << "insert" << 99 << 99 << "c"
                                             << "abc" << 0 << 0 << ""
                                             << "c";
        // The cursor at 8 is inside the removed range 6 to 12 and falls back to the range's start.
        QTest::newRow("delete a line holding the cursor")
            << "a.com\nb.com\nc.com" << 8 << 8 << "delete" << 6 << 12 << ""
            << "a.com\nc.com" << 6 << 6 << "b.com\n"
            << "";
        // An end of -1 means the end of the text; the next row shows that a value beyond the end
        // is cut to it.
        QTest::newRow("delete to the end") << "a.com\nb.com" << 0 << 0 << "delete" << 5 << -1 << ""
                                           << "a.com" << 0 << 0 << "\nb.com"
                                           << "";
        QTest::newRow("delete, end past the text") << "abc" << 3 << 3 << "delete" << 1 << 50 << ""
                                                   << "a" << 1 << 1 << "bc"
                                                   << "";
        // A selection that covers exactly the replaced range covers the replacement afterwards,
        // from 0 to 5.
        QTest::newRow("replace the selection")
            << "a.com\nb.com" << 0 << 5 << "replace" << 0 << 5 << "x.org"
            << "x.org\nb.com" << 0 << 5 << "a.com"
            << "x.org";
        // The cursor at the end of the replaced range goes to the end of the new text, from 11 to
        // 4.
        QTest::newRow("replace everything")
            << "a.com\nb.com" << 11 << 11 << "replace" << 0 << 11 << "z.cn"
            << "z.cn" << 4 << 4 << "a.com\nb.com"
            << "z.cn";
    }
    void accessibleEdits() {
        QFETCH(QString, text);
        QFETCH(int, anchor);
        QFETCH(int, cursor);
        QFETCH(QString, how);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, with);
        QFETCH(QString, after);
        QFETCH(int, anchorAfter);
        QFETCH(int, cursorAfter);
        QFETCH(QString, removed);
        QFETCH(QString, inserted);
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(text);
        Select(memo, anchor, cursor);
        QSignalSpy changed(&memo, &TMemo::textChanged);
        // The signal may come once at most, and not at all when the edit leaves the cursor's
        // number the same.
        QSignalSpy moved(&memo, &TMemo::cursorPositionChanged);
        TextEvents events(memo);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&memo);
        QVERIFY(iface->state().editable);
        QAccessibleEditableTextInterface* editable = iface->editableTextInterface();
        QVERIFY(editable);
        if (how == u"insert") editable->insertText(start, with);
        if (how == u"delete") editable->deleteText(start, end);
        if (how == u"replace") editable->replaceText(start, end, with);

        QCOMPARE(memo.toPlainText(), after);
        QCOMPARE(memo.AnchorPosition(), anchorAfter);
        QCOMPARE(memo.CursorPosition(), cursorAfter);
        QCOMPARE(moved.count(), cursorAfter == cursor ? 0 : 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(events.Changes(), 1);
        // Removed and inserted text come in the one event counted above, so a replacement reports
        // both together.
        QCOMPARE(events.At(0).removed, removed);
        QCOMPARE(events.At(0).inserted, inserted);
        // The reported position is the one actually used, after clamping.
        QCOMPARE(events.At(0).position, std::min<int>(start, text.size()));
        QCOMPARE(iface->textInterface()->text(0, iface->textInterface()->characterCount()), after);

        // One undo step takes it back whole, with the cursor where it was.
        QVERIFY(memo.isUndoAvailable());
        // The cursor returns to where the user had it, not to the place of the assistive tool's
        // edit.
        memo.undo();
        QCOMPARE(memo.toPlainText(), text);
        QCOMPARE(memo.AnchorPosition(), anchor);
        QCOMPARE(memo.CursorPosition(), cursor);
        QVERIFY(!memo.isUndoAvailable());
        QCOMPARE(changed.count(), 2);
    }

    // Characters, words and lines found around an offset are those Qt's own
    // rules find in the whole text.
    void accessibleBoundaries() {
        // Mixes what could upset the boundaries: empty lines, dots inside words, a sentence end
        // within a line, Chinese, a surrogate pair at a line start and a last line without a
        // break.
        const QString all =
            QStringLiteral("a.com\n\nwww.b.com and more words. Next one\n中文.中国\n") + kEmoji +
            QStringLiteral("x.org\n\nlast line");
        // Qt's own rules over the whole text are the reference.
        const PlainTextAccess whole(all);
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(all);
        QAccessibleTextInterface* text =
            QAccessible::queryAccessibleInterface(&memo)->textInterface();
        using Find = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*,
                                                           int*) const;
        // Pointers to members of the common interface, so the same call goes to the reference and
        // to the memo and the two can be compared directly.
        const std::pair<const char*, Find> finders[] = {
            {"before", &QAccessibleTextInterface::textBeforeOffset},
            {"at", &QAccessibleTextInterface::textAtOffset},
            {"after", &QAccessibleTextInterface::textAfterOffset}};
        for (const auto type :
             {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
              QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary}) {
            for (const auto& [name, find] : finders) {
                // Begins at -1 and runs two past the end, so the special and invalid offsets have
                // to give what Qt gives too.
                for (int offset = -1; offset <= all.size() + 2; ++offset) {
                    // The starting values differ on purpose. Where nothing is found the reference
                    // leaves or sets -1, and the memo has to write -1 itself; if it left its
                    // outputs alone, -9 would remain and the comparison would fail.
                    int s1 = -1, e1 = -1, s2 = -9, e2 = -9;
                    // There Qt's own search never returns; nothing is found, as for a character.
                    const bool endless = (offset == all.size() || offset == -1) &&
                                         find == &QAccessibleTextInterface::textAtOffset &&
                                         (type == QAccessible::WordBoundary ||
                                          type == QAccessible::SentenceBoundary);
                    const QString expected =
                        endless ? QString() : (whole.*find)(offset, type, &s1, &e1);
                    const QString found = (text->*find)(offset, type, &s2, &e2);
                    // Names the finder, the boundary type and the offset, without which a failure
                    // among so many combinations could not be placed.
                    const QString where =
                        QStringLiteral("%1, type %2, offset %3: [%4] %5-%6, expected [%7] %8-%9")
                            .arg(name)
                            .arg(int(type))
                            .arg(offset)
                            .arg(found)
                            .arg(s2)
                            .arg(e2)
                            .arg(expected)
                            .arg(s1)
                            .arg(e1);
                    QVERIFY2(found == expected && s1 == s2 && e1 == e2, qPrintable(where));
                }
            }
        }
    }

    // On a million-line list nothing an assistive tool asks, and no event, takes
    // a copy of the whole text; an import is reported without the text itself.
    void accessibleLongList() {
        TMemo memo;
        QVERIFY(Show(memo));
        // Created before the text is set, since the event of the import is part of what is tested.
        TextEvents events(memo);
        memo.setPlainText(Domains(1000000));
        QCOMPARE(events.Changes(), 1);
        // The event says that the text changed and leaves both strings empty, as listeners can ask
        // for the parts they want.
        QVERIFY(events.At(0).inserted.isEmpty() && events.At(0).removed.isEmpty());

        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&memo);
        QAccessibleTextInterface* text = iface->textInterface();
        // Compares addresses, not contents. QString shares its data between copies, so equal
        // addresses prove that the value is the store's own string and that no second one was
        // built.
        QCOMPARE(iface->text(QAccessible::Value).constData(),
                 TMemoProbe::Lines(memo).Text().constData());
        // Three characters into the line, at the 'e' of "line500000".
        const qsizetype at = TMemoProbe::Lines(memo).BlockStart(500000) + 3;
        int start = -1, end = -1;
        // A line includes its break, while the word two checks below is just the 10 characters
        // before the first dot.
        QCOMPARE(text->textAtOffset(int(at), QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("line500000.example.com\n"));
        QCOMPARE(start, TMemoProbe::Lines(memo).BlockStart(500000));
        QCOMPARE(text->textAtOffset(int(at), QAccessible::WordBoundary, &start, &end).size(), 10);
        QCOMPARE(text->text(int(at), int(at) + 4), QStringLiteral("e500"));

        // An edit's event carries the edit, and a whole-list edit no text.
        iface->editableTextInterface()->insertText(text->characterCount(),
                                                   QStringLiteral("\nz.cn"));
        QCOMPARE(events.Changes(), 2);
        QCOMPARE(events.At(1).inserted, QStringLiteral("\nz.cn"));
        QCOMPARE(memo.LineCount(), 1000001);
        // Removes everything, 0 to the end. As with the import, the event reports the change but
        // not the million lines it took away.
        iface->editableTextInterface()->deleteText(0, -1);
        QVERIFY(memo.IsEmpty());
        QCOMPARE(events.Changes(), 3);
        QVERIFY(events.At(2).removed.isEmpty());
        // The removed text still has to come back by undo, including the line inserted last.
        memo.undo();
        QCOMPARE(memo.LineCount(), 1000001);
    }

    void accessibleText() {
        TMemo memo;
        QVERIFY(Show(memo));
        memo.setPlainText(QStringLiteral("a.com\nb.com"));
        Select(memo, 2, 8);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&memo);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QVERIFY(iface->state().editable && iface->state().multiLine);
        QCOMPARE(iface->text(QAccessible::Value), memo.toPlainText());
        QAccessibleTextInterface* text = iface->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 11);
        QCOMPARE(text->text(0, 11), memo.toPlainText());
        QCOMPARE(text->text(6, 11), QStringLiteral("b.com"));
        QCOMPARE(text->cursorPosition(), 8);
        // The selection from 2 to 8 crosses the break and still counts as one.
        QCOMPARE(text->selectionCount(), 1);
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(start, 2);
        QCOMPARE(end, 8);

        text->setSelection(0, 1, 3);
        QCOMPARE(memo.SelectedText(), QStringLiteral(".c"));
        // Setting the cursor through the interface ends the selection, like a click without Shift.
        text->setCursorPosition(6);
        QCOMPARE(memo.CursorPosition(), 6);
        QCOMPARE(text->selectionCount(), 0);

        // The rectangle and the point looked up below use the same screen coordinates, so the
        // round trip has to return the character it began with. One pixel inside the left edge is
        // nearer to 6 than to 7.
        const QRect box = text->characterRect(6);
        QVERIFY(!box.isEmpty());
        QCOMPARE(text->offsetAtPoint(box.topLeft() + QPoint(1, box.height() / 2)), 6);
    }
};

QTEST_MAIN(TestMemo)
#include "tst_memo.moc"
