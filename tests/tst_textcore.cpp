// The text box's widget-free parts: line ends, the line store and the undo
// history, without a widget or a display; and the pool a run's record keeps
// its texts in.

#include <QTest>

#include "core/EditHistory.h"
#include "core/TextImport.h"
#include "core/TextLines.h"
#include "core/Utf8Pool.h"

namespace {

using Merge = EditHistory::Merge;

// A text with a cursor and its history, edited as the text box edits: each
// change is recorded, then made.
struct Doc {
    QString text;
    qsizetype cursor = 0;
    EditHistory history;

    void Edit(qsizetype position, qsizetype length, const QString& with, Merge merge) {
        history.Record(position, text.mid(position, length), with, cursor, cursor, merge);
        text.replace(position, length, with);
        cursor = position + with.size();
    }
    bool Undo() {
        const EditHistory::Edit* edit = history.Undo();
        if (!edit) return false;
        text.replace(edit->position, edit->inserted.size(), edit->removed);
        cursor = edit->cursorBefore;
        return true;
    }
    bool Redo() {
        const EditHistory::Edit* edit = history.Redo();
        if (!edit) return false;
        text.replace(edit->position, edit->removed.size(), edit->inserted);
        cursor = edit->position + edit->inserted.size();
        return true;
    }

    // Steps separated by blanks: tP:S types S at P; dP:N deletes N characters
    // at P (a delete or backspace); rP,N:S replaces N characters at P with S
    // (a paste); sP,N:S types S over N selected characters at P; e ends the
    // run (a move or a click); u undo; y redo; off and on turn the history
    // off and on.
    void Run(const QString& script) {
        for (const QString& step : script.split(u' ', Qt::SkipEmptyParts)) {
            const QString op = step.first(1);
            const QString rest = step.mid(1);
            const QString args = rest.section(u':', 0, 0);
            const QString with = rest.section(u':', 1).replace(QStringLiteral("\\n"), "\n");
            const qsizetype position = args.section(u',', 0, 0).toLongLong();
            const qsizetype length = args.section(u',', 1, 1).toLongLong();
            if (step == u"off" || step == u"on") {
                history.SetEnabled(step == u"on");
            } else if (op == u"t") {
                Edit(position, 0, with, Merge::Typing);
            } else if (op == u"d") {
                Edit(position, with.toLongLong(), QString(), Merge::Deleting);
            } else if (op == u"r") {
                Edit(position, length, with, Merge::None);
            } else if (op == u"s") {
                Edit(position, length, with, Merge::Typing);
            } else if (op == u"e") {
                history.EndRun();
            } else if (op == u"u") {
                Undo();
            } else if (op == u"y") {
                Redo();
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
        }
    }
};

}  // namespace

class TestTextCore : public QObject {
    Q_OBJECT

private slots:
    // ---- Line ends -------------------------------------------------------------

    // One rule for the lists and for imported files: CR, LF and CR LF each end
    // one line; nothing else does.
    void lineEnds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("LF only") << "a\nb\n"
                                 << "a\nb\n";
        QTest::newRow("CR LF") << "a\r\nb\r\n"
                               << "a\nb\n";
        QTest::newRow("lone CR") << "a\rb\r"
                                 << "a\nb\n";
        QTest::newRow("CR then CR LF") << "a\r\r\nb"
                                       << "a\n\nb";
        QTest::newRow("LF CR is two ends") << "a\n\rb"
                                           << "a\n\nb";
        QTest::newRow("CR at the very end") << "\r"
                                            << "\n";
        QTest::newRow("CR LF CR LF") << "\r\n\r\n"
                                     << "\n\n";
        QTest::newRow("mixed") << "a\rb\r\nc\nd"
                               << "a\nb\nc\nd";
        QTest::newRow("U+2028 and U+2029 are no ends")
            << QStringLiteral("a\u2028b\u2029c") << QStringLiteral("a\u2028b\u2029c");
    }
    void lineEnds() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString kept = text;
        QCOMPARE(TextLines::WithBreaks(text), expected);
        // Done in place, yet a string shared with the caller stays as it was.
        QCOMPARE(text, kept);
        // A file read for import ends its lines the same way.
        QCOMPARE(DecodeTextFile(text.toUtf8()), expected);
        TextLines lines;
        lines.SetText(text);
        QCOMPARE(lines.Text(), expected);
        TextLines replaced;
        replaced.SetText(QStringLiteral("<>"));
        replaced.Replace(1, 0, text);
        QCOMPARE(replaced.Text(), u'<' + expected + u'>');
        QCOMPARE(replaced.BlockCount(), int(expected.count(u'\n')) + 1);
    }

    // A million domains without CR are passed on, not copied.
    void lineEndsShareATextWithoutCR() {
        const QString text = QStringLiteral("a.com\nb.com\n").repeated(1000);
        QCOMPARE(TextLines::WithBreaks(text).constData(), text.constData());
    }

    // ---- Line access -----------------------------------------------------------

    void lineAccess_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("blocks");
        QTest::newRow("empty") << "" << QStringList{} << 1;
        QTest::newRow("one line") << "a" << QStringList{"a"} << 1;
        QTest::newRow("a final break adds no line") << "a\n" << QStringList{"a"} << 2;
        QTest::newRow("one empty line") << "\n" << QStringList{""} << 2;
        QTest::newRow("empty lines inside") << "a\n\nb" << QStringList{"a", "", "b"} << 3;
        QTest::newRow("two final breaks") << "a\n\n" << QStringList{"a", ""} << 3;
        QTest::newRow("CR LF file") << "a\r\nb\r\n" << QStringList{"a", "b"} << 3;
    }
    void lineAccess() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QFETCH(int, blocks);
        TextLines store;
        store.SetText(text);
        QCOMPARE(store.Count(), lines.size());
        QCOMPARE(store.BlockCount(), blocks);
        for (int k = 0; k < lines.size(); ++k) QCOMPARE(store.At(k), lines[k]);
        QCOMPARE(store.At(-1), QString());
        QCOMPARE(store.At(int(lines.size())), QString());
        // Every position belongs to the block it lies in, a break to the
        // block it ends.
        for (int b = 0; b < blocks; ++b) {
            for (qsizetype p = store.BlockStart(b); p <= store.BlockEnd(b); ++p)
                QCOMPARE(store.BlockAt(p), b);
        }
        QCOMPARE(store.BlockEnd(blocks - 1), store.Size());
    }

    // Reserved room leaves the lines as they were and is used by lines
    // added later, without moving the text.
    void reserveKeepsTextInPlace() {
        TextLines store;
        store.SetText(QStringLiteral("a.com\n"));
        store.Reserve(1000, 100);
        const QChar* before = store.Text().constData();
        for (int k = 0; k < 50; ++k) store.Append(QStringLiteral("b.com  未备案"));
        QCOMPARE(store.Text().constData(), before);
        QCOMPARE(store.Count(), 51);
        QCOMPARE(store.At(0), QStringLiteral("a.com"));
        QCOMPARE(store.At(50), QStringLiteral("b.com  未备案"));
    }

    // A copy (a run's record keeps one of the list) shares the text and the
    // line starts, and keeps its lines whatever the text box does next.
    void copyKeepsItsLines_data() {
        QTest::addColumn<int>("edit");
        QTest::newRow("a line replaced in place") << 0;
        QTest::newRow("lines inserted in the middle") << 1;
        QTest::newRow("lines joined") << 2;
        QTest::newRow("a line appended") << 3;
        QTest::newRow("room reserved") << 4;
        QTest::newRow("text replaced") << 5;
    }
    void copyKeepsItsLines() {
        QFETCH(int, edit);
        TextLines store;
        store.SetText(QStringLiteral("a.com\nb.com\nc.com\n"));
        const TextLines copy = store;
        QCOMPARE(copy.Text().constData(), store.Text().constData());
        switch (edit) {
        case 0: store.Replace(6, 5, QStringLiteral("x.com")); break;
        case 1: store.Replace(6, 0, QStringLiteral("x.com\ny.com\n")); break;
        case 2: store.Replace(5, 1, QString()); break;
        case 3: store.Append(QStringLiteral("d.com")); break;
        case 4: store.Reserve(100, 10); break;
        case 5: store.SetText(QStringLiteral("z.com")); break;
        }
        QCOMPARE(copy.Count(), 3);
        QCOMPARE(copy.At(0), QStringLiteral("a.com"));
        QCOMPARE(copy.At(1), QStringLiteral("b.com"));
        QCOMPARE(copy.At(2), QStringLiteral("c.com"));
        QCOMPARE(copy.BlockAt(12), 2);
        QCOMPARE(store.Count(), QList<int>({3, 5, 2, 4, 3, 1})[edit]);
    }

    // ---- Text pool --------------------------------------------------------------

    // Texts come back exactly, also those that run over from one chunk into
    // the next, a character split between them included, and empty ones.
    void poolReadsTextsAcrossChunks_data() {
        QTest::addColumn<qsizetype>("chunkBytes");
        QTest::newRow("every text in one chunk") << qsizetype(1 << 20);
        QTest::newRow("chunks of 4 bytes") << qsizetype(4);
        QTest::newRow("chunks of 1 byte") << qsizetype(1);
    }
    void poolReadsTextsAcrossChunks() {
        QFETCH(qsizetype, chunkBytes);
        const QStringList texts{"a.com",        "",  "例子.中国",
                                "京ICP备1号-2", "x", "长长长长长长长长.cn"};
        Utf8Pool pool(chunkBytes);
        std::vector<qsizetype> at;
        for (const QString& t : texts) {
            at.push_back(pool.Size());
            pool.Append(t.toUtf8());
        }
        at.push_back(pool.Size());
        for (int i = 0; i < texts.size(); ++i)
            QCOMPARE(pool.Text(at[i], at[i + 1] - at[i]), texts[i]);
        pool.Clear();
        QCOMPARE(pool.Size(), 0);
        QCOMPARE(pool.Text(0, 0), QString());
        pool.Append("b.com");
        QCOMPARE(pool.Text(0, 5), QStringLiteral("b.com"));
    }

    // ---- Undo history ----------------------------------------------------------

    void history_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("after");
        // The text after each undo, down to the first step.
        QTest::addColumn<QStringList>("undone");
        QTest::addColumn<bool>("canRedo");

        QTest::newRow("a typing run is one step") << ""
                                                  << "t0:a t1:b t2:c"
                                                  << "abc" << QStringList{""} << false;
        QTest::newRow("typing elsewhere starts a step") << ""
                                                        << "t0:a t1:b t0:c"
                                                        << "cab" << QStringList{"ab", ""} << false;
        QTest::newRow("a move ends the run") << ""
                                             << "t0:a e t1:b"
                                             << "ab" << QStringList{"a", ""} << false;
        QTest::newRow("a typed break starts a step") << ""
                                                     << "t0:a t1:\\n t2:b"
                                                     << "a\nb" << QStringList{"a", ""} << false;
        QTest::newRow("a paste starts a step and ends the run")
            << "ab"
            << "t2:c r3,0:xy t5:z"
            << "abcxyz" << QStringList{"abcxy", "abc", "ab"} << false;
        QTest::newRow("typing over a selection is a step of its own")
            << "ab"
            << "t2:c s0,3:x t1:y"
            << "xy" << QStringList{"abc", "ab"} << false;
        QTest::newRow("backspaces merge backwards") << "abcd"
                                                    << "d3:1 d2:1 d1:1"
                                                    << "a" << QStringList{"abcd"} << false;
        QTest::newRow("deletes merge forwards") << "abcd"
                                                << "d1:1 d1:1"
                                                << "ad" << QStringList{"abcd"} << false;
        QTest::newRow("a delete that does not touch starts a step")
            << "abcd"
            << "d3:1 d0:1"
            << "bc" << QStringList{"abc", "abcd"} << false;
        QTest::newRow("typing then deleting are two steps")
            << ""
            << "t0:a t1:b d1:1"
            << "a" << QStringList{"ab", ""} << false;
        QTest::newRow("deleting then typing are two steps")
            << "ab"
            << "d1:1 t1:c"
            << "ac" << QStringList{"a", "ab"} << false;
        QTest::newRow("a move ends a deleting run") << "abc"
                                                    << "d2:1 e d1:1"
                                                    << "a" << QStringList{"ab", "abc"} << false;
        QTest::newRow("undo keeps redo") << ""
                                         << "t0:a e t1:b u"
                                         << "a" << QStringList{""} << true;
        QTest::newRow("undo ends the run") << ""
                                           << "t0:a e t1:b u t1:c"
                                           << "ac" << QStringList{"a", ""} << false;
        QTest::newRow("a new edit drops redo") << ""
                                               << "t0:a u u t0:b"
                                               << "b" << QStringList{""} << false;
        QTest::newRow("redo ends the run") << ""
                                           << "t0:a e t1:b u y t2:c"
                                           << "abc" << QStringList{"ab", "a", ""} << false;
        QTest::newRow("redo past the last step") << ""
                                                 << "t0:a u y y"
                                                 << "a" << QStringList{""} << false;
        QTest::newRow("undo past the first step") << "x"
                                                  << "t1:a u u"
                                                  << "x" << QStringList{} << true;
        QTest::newRow("off records nothing") << ""
                                             << "off t0:a t1:b"
                                             << "ab" << QStringList{} << false;
        QTest::newRow("off forgets the steps") << ""
                                               << "t0:a e t1:b u off on t1:c"
                                               << "ac" << QStringList{"a"} << false;
    }
    void history() {
        QFETCH(QString, before);
        QFETCH(QString, script);
        QFETCH(QString, after);
        QFETCH(QStringList, undone);
        QFETCH(bool, canRedo);
        Doc doc;
        doc.text = before;
        doc.Run(script);
        QCOMPARE(doc.text, after);
        QCOMPARE(doc.history.CanRedo(), canRedo);
        QCOMPARE(doc.history.CanUndo(), !undone.isEmpty());
        QStringList texts;
        while (doc.Undo()) texts << doc.text;
        QCOMPARE(texts, undone);
        // Redone step by step, the same texts come back in order.
        if (canRedo) return;
        QStringList redone;
        while (doc.Redo()) redone.prepend(doc.text);
        if (!undone.isEmpty())
            QCOMPARE(redone, QStringList{after} + undone.first(undone.size() - 1));
    }

    // An undone run puts the cursor back where the run began, however far it
    // went; a backspace run's step starts where the last backspace was.
    void undoPlacesTheCursor() {
        Doc doc;
        doc.text = QStringLiteral("abcdef");
        doc.cursor = 6;
        doc.Run(QStringLiteral("d5:1 d4:1 d3:1"));
        QCOMPARE(doc.text, QStringLiteral("abc"));
        const EditHistory::Edit* edit = doc.history.Undo();
        QVERIFY(edit);
        QCOMPARE(edit->position, 3);
        QCOMPARE(edit->removed, QStringLiteral("def"));
        QCOMPARE(edit->cursorBefore, 6);
        QVERIFY(!doc.history.CanUndo());
    }
};

QTEST_GUILESS_MAIN(TestTextCore)
#include "tst_textcore.moc"
