/*
 * Runs the main form's batch lookups against a scripted local server and checks what the user
 * would see: result lines, panels, progress bar, caption and message boxes. Each case gets a fresh
 * form, points the lookups at its own server, presses the form's buttons and waits on the event
 * loop for the outcome. Holding a domain on the server keeps its lookup open, which lets a case
 * fix the order of events. Limits, thread-start failures and recorded boxes are process-wide
 * settings, so they are put back before each case.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <QtTest>
#include <utility>

#include "DialogWatch.h"
#include "KestaApp.h"
#include "RunLimits.h"
#include "ScriptServer.h"
#include "Unit1.h"
#include "Unit2.h"
#include "core/HttpLimits.h"
#include "core/Lookup.h"
#include "core/ProcessLimits.h"
#include "core/ResultExport.h"
#include "core/Thread.h"
#include "widgets/Dialogs.h"
#include "widgets/MemoProbe.h"

namespace {

// A search page whose details row carries "ICP-<domain>".
QByteArray PageFor(const QByteArray& domain) {
    // The domain is part of the link text, so a result line shows which page it came from: domain
    // a must give "a ICP-a".
    return "<html><table><tr><td "
           "width=\"7%\"><b>\xE8\xAF\xA6\xE7\xBB\x86\xE4\xBF\xA1\xE6\x81\xAF</b></td>"
           "<td><a href=\"/d\" target=\"_blank\">ICP-" +
           domain + "</a></td></tr></table></html>";
}

// Answers every lookup with its page, after the test releases the domain if
// it holds it, and after an optional pause that lets lookups overlap.
ScriptServer::Script Answering(int pauseMs = 0) {
    return [pauseMs](ScriptServer::Conn& c) {
        // False means the server is stopping; the script then returns without an answer and the
        // connection is closed.
        if (!c.WaitReleased(c.Domain())) return;
        // The pause comes before Send, so the request still counts as in flight while it lasts.
        if (pauseMs > 0 && !c.Sleep(pauseMs)) return;
        c.Send(ScriptServer::Answer(200, "text/html; charset=UTF-8", PageFor(c.Domain())));
    };
}

QString Lines(int count, const QString& prefix = QStringLiteral("d")) {
    QStringList lines;
    // Lines(3) gives "d0", "d1" and "d2" on separate lines; Lines(0) gives an empty string.
    for (int i = 0; i < count; ++i) lines << prefix + QString::number(i);
    return lines.join(u'\n');
}

QStringList LogLines(TForm1& form) {
    QStringList lines;
    for (int i = 0; i < form.Memo_Log->LineCount(); ++i) lines << form.Memo_Log->Line(i);
    return lines;
}

QString Status(TForm1& form, int panel) {
    return form.StatusBar1->PanelText(panel);
}

// What a user sees of a run, taken whenever a part of the window paints:
// results, bar, panels, caption.
class SeenStates : public QObject {
public:
    // Installed on the application, the filter sees the events of every widget, including the
    // children of the form that paint on their own.
    explicit SeenStates(TForm1& form) : form_(form) { qApp->installEventFilter(this); }
    const QList<QStringList>& States() const { return states_; }

    // Builds expected and observed states alike, so the two compare as plain string lists.
    static QStringList State(const QString& log, int bar, const QString& panel0,
                             const QString& panel1, const QString& caption) {
        return {log, QString::number(bar), panel0, panel1, caption};
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Paints of other windows, such as a message box, are left out.
        if (event->type() != QEvent::Paint || !watched->isWidgetType() ||
            static_cast<QWidget*>(watched)->window() != &form_)
            return false;
        // Read at the moment of painting, so texts that were set and replaced between two paints
        // do not appear.
        const QStringList now = State(LogLines(form_).join(u'|'), form_.ProgressBar1->value(),
                                      Status(form_, 0), Status(form_, 1), form_.GroupBox2->title());
        // One change can repaint several widgets; equal states in a row are kept once.
        if (states_.isEmpty() || states_.last() != now) states_ << now;
        // False passes the event on, so the widget still paints.
        return false;
    }

private:
    TForm1& form_;
    QList<QStringList> states_;
};

// The domains the server was asked for, in arrival order.
QStringList AskedDomains(const ScriptServer& server) {
    QStringList domains;
    for (const QByteArray& head : server.Requests()) {
        // For "GET /search/a HTTP/1.1", value(1) is "/search/a". sizeof counts the terminating
        // zero, so 9 - 1 = 8 characters are cut and "a" remains. A head without a target gives an
        // empty string.
        domains << QString::fromLatin1(head.split(' ').value(1).mid(int(sizeof "/search/") - 1));
    }
    return domains;
}

// Used where several workers run at once and the order of arrival is not fixed.
QStringList Sorted(QStringList lines) {
    lines.sort();
    return lines;
}

// The reason is taken from strerror rather than written out, because its wording depends on the C
// library.
const QString kCreationError =
    QStringLiteral("无法创建线程：") + QString::fromLocal8Bit(std::strerror(EAGAIN));

}  // namespace

// The cases share no form, only process-wide state such as Workers, RunOver and the testing
// switches. A case that changes a switch relies on init to restore it for the next one, even when
// it fails halfway.
class TestBatch : public QObject {
    Q_OBJECT
private slots:
    // Done once, before the first form is built.
    void initTestCase() { PrepareApplication(*qApp); }

    void init() {
        HttpLimits::idleTimeoutMs = 30000;
        TThreadTesting::failStarts = 0;
        RunLimits::dispatchGiveUpMs = 30000;
        // With this on, message boxes are recorded in boxes instead of waiting for a user, so a
        // case can read their text, caption, buttons and icon.
        TDialogsTesting::answerBoxes = true;
        TDialogsTesting::boxes.clear();
        form_ = std::make_unique<TForm1>();
        // These cases pin the run's own steps, its first wave of n lookups at
        // once among them: 自动调速 would start one and grow.
        form_->Check_AutoPace->setChecked(false);
        form_->show();
    }
    void cleanup() {
        // The form goes first and the box check comes last: a failing check returns from the
        // function, and by then the form and the switch have been dealt with.
        form_.reset();
        TDialogsTesting::answerBoxes = false;
        // A box the test did not take would have stopped the user.
        QVERIFY2(Boxes().isEmpty(), qPrintable(Boxes().value(0).text));
    }

    // The example run: lines a, b, c and two workers, each text in order,
    // both as set and as painted.
    void wholeRunTextsInOrder() {
        ScriptServer server(Answering());
        Kesta::SetBaseUrl(server.BaseUrl());
        // With all three held, the test alone decides when each lookup finishes.
        for (const char* d : {"a", "b", "c"}) server.Hold(d);
        TForm1& f = *form_;
        // Read before the start, because the first expected states still show the old caption.
        const QString caption = f.GroupBox2->title();
        f.Memo_UrlList->setPlainText(QStringLiteral("a\nb\nc"));
        f.XianCheng->setText(QStringLiteral("2"));
        SeenStates seen(f);
        // Every state the window may paint, in order; a state the test waits
        // for after a release must be painted, the others may be missed (the
        // next release comes first, or a worker's report and its end handler
        // share one visit of the user-interface thread).
        const QString asked = QStringLiteral("正在查询..."),
                      two = QStringLiteral("已经查询完2个网址"),
                      three = QStringLiteral("已经查询完3个网址"),
                      got1 = QStringLiteral("得到1个有排名网址"),
                      got3 = QStringLiteral("得到3个有排名网址");
        // Result lines are joined with a bar, as the event filter does it.
        const QString a = "a ICP-a", ab = "a ICP-a|b ICP-b", abc = "a ICP-a|b ICP-b|c ICP-c";
        // The panel numbers run ahead of the answers: with only a answered, panel 0 already reads
        // 3, since the end of its worker hands out c. The caption is expected to stay at 1 while b
        // and c report and to reach 3 only with completion.
        const QStringList afterStart = SeenStates::State("", 0, asked, "", caption),
                          aReported = SeenStates::State(a, 1, asked, two, caption),
                          aEnded = SeenStates::State(a, 1, three, two, got1),
                          bEnded = SeenStates::State(ab, 2, three, three, got1),
                          cReported = SeenStates::State(abc, 3, three, three, got1),
                          // The caption counts every answer once the run is over.
            cEnded = SeenStates::State(abc, 3, QStringLiteral("查询完成"), three, got3);
        const QList<QStringList> order{afterStart, aReported, aEnded, bEnded, cReported, cEnded};
        // These are the states the test waits for with seen.States().last() before it goes on.
        const QList<QStringList> mustPaint{aEnded, bEnded, cEnded};

        f.Button3->click();
        QCOMPARE(Status(f, 0), QStringLiteral("正在查询..."));
        // Checked without waiting: the click itself hands out the first two lines, one for each
        // worker.
        QCOMPARE(f.KestaIndex, 2);
        QCOMPARE(f.ProgressBar1->maximum(), 3);
        QCOMPARE(f.ProgressBar1->value(), 0);
        // Both lookups have reached the server before a is released, so c cannot be among them.
        QTRY_COMPARE(server.Requests().size(), 2);

        server.Release("a");
        // The third line is handed out when the worker for a ends; the checks below then hold
        // without further waiting.
        QTRY_COMPARE(f.KestaIndex, 3);
        QCOMPARE(LogLines(f), QStringList{"a ICP-a"});
        QCOMPARE(f.GroupBox2->title(), QStringLiteral("得到1个有排名网址"));
        QCOMPARE(Status(f, 0), QStringLiteral("已经查询完3个网址"));
        QCOMPARE(Status(f, 1), QStringLiteral("已经查询完2个网址"));
        QCOMPARE(f.ProgressBar1->value(), 1);
        QTRY_COMPARE(seen.States().last(), aEnded);

        server.Release("b");
        QTRY_COMPARE(f.Memo_Log->LineCount(), 2);
        // Gives the end handler of b's worker time to run. It has no line left to hand out and
        // must not end the run while c is held.
        QTest::qWait(50);
        QCOMPARE(Status(f, 0), QStringLiteral("已经查询完3个网址"));
        QCOMPARE(Status(f, 1), QStringLiteral("已经查询完3个网址"));
        QVERIFY(!RunOver);
        QTRY_COMPARE(seen.States().last(), bEnded);

        server.Release("c");
        QTRY_COMPARE(Status(f, 0), QStringLiteral("查询完成"));
        QCOMPARE(LogLines(f), (QStringList{"a ICP-a", "b ICP-b", "c ICP-c"}));
        QCOMPARE(f.ProgressBar1->value(), 3);
        QVERIFY(RunOver);
        // The list of the run is gone once the run is over.
        QVERIFY(!f.Kestalist);
        QVERIFY(caption != f.GroupBox2->title());
        QTRY_COMPARE(seen.States().last(), cEnded);

        qsizetype step = 0;
        for (const QStringList& state : seen.States()) {
            // Walks the expected order alongside the painted states. If the window painted
            // afterStart and then aEnded, aReported is skipped, which is allowed. Skipping a state
            // from mustPaint fails, and so does a state that is not found further on, which covers
            // repeats and wrong order.
            while (step < order.size() && order[step] != state) {
                QVERIFY2(!mustPaint.contains(order[step]),
                         qPrintable("not painted: " + order[step].join(u',') +
                                    "; painted instead: " + state.join(u',')));
                ++step;
            }
            QVERIFY2(step < order.size(), qPrintable("painted out of order: " + state.join(u',')));
            ++step;
        }
    }

    void concurrencyBound_data() {
        QTest::addColumn<int>("workers");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("expectedAtOnce");
        QTest::newRow("1 over 50") << 1 << 50 << 1;
        QTest::newRow("3 over 50") << 3 << 50 << 3;
        QTest::newRow("8 over 50") << 8 << 50 << 8;
        QTest::newRow("16 over 500") << 16 << 500 << 16;
        // Five lines can occupy only five workers, however many are asked for.
        QTest::newRow("more workers than lines") << 10 << 5 << 5;
    }
    void concurrencyBound() {
        QFETCH(int, workers);
        QFETCH(int, lines);
        QFETCH(int, expectedAtOnce);
        // A 30 ms pause makes lookups overlap, so that the server's maximum means something.
        ScriptServer server(Answering(30));
        Kesta::SetBaseUrl(server.BaseUrl());
        TForm1& f = *form_;
        f.Memo_UrlList->setPlainText(Lines(lines));
        f.XianCheng->setText(QString::number(workers));

        f.Button3->click();
        // Counts the first wave right after the click, before any worker has been replaced.
        QCOMPARE(Workers.size(), expectedAtOnce);
        QTRY_COMPARE_WITH_TIMEOUT(Status(f, 0), QStringLiteral("查询完成"), 120000);
        QCOMPARE(f.Memo_Log->LineCount(), lines);
        // One connection for each line: no line is looked up twice.
        QCOMPARE(server.Accepted(), lines);
        // An upper bound, not an equality, because thread scheduling may keep the lookups from all
        // overlapping.
        QVERIFY2(server.MaxInFlight() <= expectedAtOnce,
                 qPrintable(QString::number(server.MaxInFlight())));
        QCOMPARE(f.ProgressBar1->value(), f.ProgressBar1->maximum());
        QCOMPARE(f.ProgressBar1->maximum(), lines);
        const QStringList log = LogLines(f);
        // The finishing order is open, so lines are looked for in a set. Together with the line
        // count above this also rules out duplicates.
        const QSet<QString> got(log.begin(), log.end());
        for (int i = 0; i < lines; ++i) QVERIFY(got.contains(QStringLiteral("d%1 ICP-d%1").arg(i)));
    }

    void resultsInFinishingOrder() {
        ScriptServer server(Answering());
        Kesta::SetBaseUrl(server.BaseUrl());
        server.Hold("first");
        TForm1& f = StartRun(QStringLiteral("first\nsecond"), QStringLiteral("2"));
        // Only the second domain can answer while the first is held, although the first was handed
        // out earlier.
        QTRY_COMPARE(f.Memo_Log->LineCount(), 1);
        server.Release("first");
        QTRY_COMPARE(Status(f, 0), QStringLiteral("查询完成"));
        QCOMPARE(LogLines(f), (QStringList{"second ICP-second", "first ICP-first"}));
    }

    void stopMidRun() {
        ScriptServer server(Answering());
        Kesta::SetBaseUrl(server.BaseUrl());
        TForm1& f = *form_;
        f.Memo_UrlList->setPlainText(Lines(10));
        // All ten are held, so no worker ends before Stop and no third line is handed out in the
        // meantime.
        for (int i = 0; i < 10; ++i) server.Hold("d" + QByteArray::number(i));
        f.XianCheng->setText(QStringLiteral("2"));
        f.Button3->click();
        // Stop is pressed only when both lookups are known to be open, which makes the later count
        // of 2 exact.
        QTRY_COMPARE(server.Requests().size(), 2);

        f.Button4->click();
        QVERIFY(RunOver);
        QVERIFY(!f.Kestalist);
        f.Button4->click();  // a second Stop does nothing
        server.ReleaseAll();
        // The running lookups still deliver their lines; nothing new starts.
        QTRY_COMPARE(f.Memo_Log->LineCount(), 2);
        // Leaves time for a third lookup to show itself if ending workers still handed out lines.
        QTest::qWait(300);
        QCOMPARE(server.Accepted(), 2);
        QCOMPARE(f.KestaIndex, 2);
        // Stop leaves the text of the first panel as it was.
        QCOMPARE(Status(f, 0), QStringLiteral("正在查询..."));
    }

    void stopBeforeAnyStartDoesNothing() {
        // RunOver outlives the form, so it is set here; a Stop that wrongly ended a run would turn
        // it true.
        RunOver = false;
        form_->Button4->click();
        QVERIFY(!RunOver);
        QVERIFY(!form_->Kestalist);
    }

    void startDuringRunBeginsAgain() {
        ScriptServer server(Answering());
        Kesta::SetBaseUrl(server.BaseUrl());
        server.Hold("a");
        TForm1& f = StartRun(QStringLiteral("a\nb\nc"), QStringLiteral("1"));
        QTRY_COMPARE(server.Requests().size(), 1);

        f.Button3->click();  // the old worker for "a" still waits
        // The new run counts from the beginning: one worker, one line handed out.
        QCOMPARE(f.KestaIndex, 1);
        // The old and the new lookup of a are now both open, and one Release lets both answer.
        QTRY_COMPARE(server.Requests().size(), 2);
        server.Release("a");
        QTRY_COMPARE(Status(f, 0), QStringLiteral("查询完成"));
        // Four lines are expected: a from each run, then b and c. The wait is needed because the
        // old worker may report after the new run has completed.
        QTRY_COMPARE(f.Memo_Log->LineCount(), 4);
        QCOMPARE(LogLines(f).count(QStringLiteral("a ICP-a")), 2);
        QCOMPARE(server.Accepted(), 4);
    }

    // A worker told to stop before its thread runs looks nothing up, reports
    // nothing, and still ends through its end handler.
    void terminatedBeforeRunning() {
        ScriptServer server(Answering());
        Kesta::SetBaseUrl(server.BaseUrl());
        TForm1& f = *form_;
        f.Memo_UrlList->setPlainText(QStringLiteral("a"));
        bool ended = false;
        auto* worker = new T1(f.Memo_UrlList, f.Memo_Log, 0);
        // Compares the sender, so ended becomes true only when the handler is called for this
        // worker.
        worker->OnTerminate = [&](TThread* sender) { ended = sender == worker; };
        worker->Terminate();
        worker->Start();
        QTRY_VERIFY(ended);
        QCOMPARE(server.Accepted(), 0);
        QCOMPARE(f.Memo_Log->LineCount(), 0);
        // The second panel is written when a worker reports, so an empty text shows that none did.
        QCOMPARE(Status(f, 1), QString());
    }

    void threadCount_data() {
        QTest::addColumn<QString>("count");
        QTest::addColumn<int>("workers");  // -1: refused
        QTest::addColumn<QString>("box");
        // The doubled quotes are part of the expected text. The case below also uses them to tell
        // which boxes must carry the critical icon.
        const QString notInteger = QStringLiteral("''%1'' is not a valid integer value.");
        QTest::newRow("empty") << "" << -1 << "请输入查询内容,线程不能为空...";
        // Leading space is accepted but trailing space is refused, as the row for "5 " shows.
        QTest::newRow("leading space") << " 5" << 5 << "";
        QTest::newRow("plus sign") << "+3" << 3 << "";
        // Hexadecimal: 1 * 16 + 15 = 31.
        QTest::newRow("dollar hex") << "$1F" << 31 << "";
        QTest::newRow("0x hex") << "0x10" << 16 << "";
        QTest::newRow("letters") << "abc" << -1 << notInteger.arg("abc");
        QTest::newRow("trailing space") << "5 " << -1 << notInteger.arg("5 ");
        // More than a 32-bit integer can hold (2147483647), so it gets the same message as letters
        // do.
        QTest::newRow("too large") << "99999999999" << -1 << notInteger.arg("99999999999");
        QTest::newRow("zero") << "0" << -1 << "线程数必须是大于0的整数";
        QTest::newRow("negative") << "-1" << -1 << "线程数必须是大于0的整数";
    }
    // A count is read as typed; one that is refused leaves the finished run
    // before it as it was: results, record, bar, panels and caption.
    void threadCount() {
        QFETCH(QString, count);
        QFETCH(int, workers);
        QFETCH(QString, box);
        // gone.com gets no answer: the record holds more than the results list.
        ScriptServer server([](ScriptServer::Conn& c) {
            if (c.Domain() == "gone.com") {
                c.Reset();
                return;
            }
            c.Send(ScriptServer::Answer(200, "text/html; charset=UTF-8", PageFor(c.Domain())));
        });
        Kesta::SetBaseUrl(server.BaseUrl());
        TForm1& f = *form_;
        if (workers > 0) {
            // The earlier text must be gone after the start; if it stayed, the count of 40 lines
            // below would be wrong.
            f.Memo_Log->setPlainText(QStringLiteral("earlier result\n"));
            // Emptied so that the size afterwards counts this run's workers alone.
            Workers.clear();
            // Forty lines exceed the largest accepted count, 31, so the list never limits the
            // first wave.
            StartRun(Lines(40), count);
            QVERIFY(Boxes().isEmpty());
            QCOMPARE(Workers.size(), workers);
            QTRY_COMPARE_WITH_TIMEOUT(Status(f, 0), QStringLiteral("查询完成"), 60000);
            QVERIFY(server.MaxInFlight() <= workers);
            QCOMPARE(f.Memo_Log->LineCount(), 40);
            return;
        }
        // A finished run with six domains, one of them unanswered, gives the refused start
        // something it could spoil.
        StartRun(QStringLiteral("a.com\nb.com\ngone.com\nc.com\nd.com\ne.com\n"),
                 QStringLiteral("2"));
        QTRY_COMPARE_WITH_TIMEOUT(Status(f, 0), QStringLiteral("查询完成"), 60000);
        QCOMPARE(f.Memo_Log->LineCount(), 5);
        const QString log = f.Memo_Log->toPlainText();
        // The whole record is compared as CSV text, which also covers the unanswered domain that
        // the results list does not show.
        const QByteArray record = ResultExport::Csv(f.Record);
        const QStringList texts{Status(f, 0), Status(f, 1), f.GroupBox2->title()};
        const int bar = f.ProgressBar1->value(), barEnd = f.ProgressBar1->maximum();
        // Taken before the refused start, to show that it adds neither a worker nor a request.
        const qsizetype workerSlots = Workers.size();
        const qsizetype asked = server.Requests().size();

        f.XianCheng->setText(count);
        f.Button3->click();
        // Taking the boxes also empties the record, which cleanup requires.
        const QList<TDialogsTesting::Box> boxes = TakeBoxes();
        QCOMPARE(boxes.size(), 1);
        const TDialogsTesting::Box& seen = boxes.first();
        QCOMPARE(seen.text, box);
        QCOMPARE(seen.caption, QStringLiteral("Domvela"));
        QCOMPARE(seen.buttons, QStringList{"OK"});
        QCOMPARE(seen.icon, box.startsWith("''") ? QMessageBox::Critical : QMessageBox::NoIcon);
        // Lets any work begun by mistake reach the window or the server before the comparison.
        QTest::qWait(100);
        QCOMPARE(f.Memo_Log->toPlainText(), log);
        QCOMPARE(ResultExport::Csv(f.Record), record);
        QCOMPARE(f.Record.NoAnswerCount(), 1);
        QCOMPARE((QStringList{Status(f, 0), Status(f, 1), f.GroupBox2->title()}), texts);
        QCOMPARE(f.ProgressBar1->value(), bar);
        QCOMPARE(f.ProgressBar1->maximum(), barEnd);
        QVERIFY(!f.Kestalist);
        QCOMPARE(Workers.size(), workerSlots);
        QCOMPARE(server.Requests().size(), asked);
    }

    // Threads refused now and then: each line still gets exactly one lookup,
    // and the run completes only when every line has been looked up.
    void creationFailsForAWhile_data() {
        QTest::addColumn<int>("threads");
        // The number of thread starts that will be refused before they succeed again.
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("atStart");
        QTest::newRow("mid-run, the only worker") << 1 << 1 << false;
        QTest::newRow("mid-run, another still runs") << 2 << 1 << false;
        QTest::newRow("mid-run, several in a row") << 3 << 4 << false;
        QTest::newRow("at start") << 2 << 2 << true;
    }
    void creationFailsForAWhile() {
        QFETCH(int, threads);
        QFETCH(int, failures);
        QFETCH(bool, atStart);
        ScriptServer server(Answering());
        Kesta::SetBaseUrl(server.BaseUrl());
        // All lines are held, so no worker ends, and no replacement is needed, until the test says
        // so.
        for (int i = 0; i < 8; ++i) server.Hold("d" + QByteArray::number(i));
        TForm1& f = *form_;
        // Set before the start here, so the first wave is hit. The other branch waits until all
        // workers are at the server, so the refusals hit the replacement for d0.
        if (atStart) TThreadTesting::failStarts = failures;
        StartRun(Lines(8), QString::number(threads));
        QCOMPARE(Status(f, 0), QStringLiteral("正在查询..."));
        if (!atStart) {
            QTRY_COMPARE(server.Requests().size(), threads);
            TThreadTesting::failStarts = failures;
            server.Release("d0");
            QTRY_COMPARE(f.Memo_Log->LineCount(), 1);
        }
        // Nothing completes while lines are pending.
        QTest::qWait(100);
        // With a single worker nothing is running at this point, yet the run must not count as
        // complete, because lines are left.
        QVERIFY(!RunOver);
        server.ReleaseAll();
        QTRY_COMPARE_WITH_TIMEOUT(Status(f, 0), QStringLiteral("查询完成"), 20000);
        // Zero shows that the refusals really took place and were used up.
        QCOMPARE(TThreadTesting::failStarts.load(), 0);
        // Comparing sorted lists, duplicates included, shows that each of the eight lines was
        // asked for exactly once.
        QCOMPARE(Sorted(AskedDomains(server)), Sorted(Lines(8).split(u'\n')));
        QCOMPARE(f.Memo_Log->LineCount(), 8);
        QCOMPARE(f.ProgressBar1->value(), 8);
        QVERIFY(server.MaxInFlight() <= threads);
        QCOMPARE(Boxes().size(), 0);
    }

    // No thread at all for the give-up time: the run ends saying so, with the
    // system's reason, and nothing is looked up twice or later.
    void creationFailsForGood_data() {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("from the start") << true;
        QTest::newRow("mid-run") << false;
    }
    void creationFailsForGood() {
        QFETCH(bool, atStart);
        // Shortened from the 30 seconds set in init, so that giving up happens within the test.
        RunLimits::dispatchGiveUpMs = 1000;
        ScriptServer server(Answering());
        Kesta::SetBaseUrl(server.BaseUrl());
        for (int i = 0; i < 6; ++i) server.Hold("d" + QByteArray::number(i));
        TForm1& f = *form_;
        // So many refusals are never used up, so no thread can start until the test resets the
        // number.
        if (atStart) TThreadTesting::failStarts = INT_MAX;
        StartRun(Lines(6), QStringLiteral("2"));
        // Lookups that get under way before threads run out: none from the start, or the first
        // wave of two.
        const int running = atStart ? 0 : 2;
        if (!atStart) {
            QTRY_COMPARE(server.Requests().size(), 2);
            TThreadTesting::failStarts = INT_MAX;
            server.Release("d0");
        }
        // Well under the give-up time of 1000 ms, so the run must still be trying.
        QTest::qWait(300);
        QCOMPARE(Status(f, 0), QStringLiteral("正在查询..."));
        // In the mid-run case d1 is still held; its line must arrive although the run gives up.
        server.ReleaseAll();
        QTRY_COMPARE_WITH_TIMEOUT(Status(f, 0), QStringLiteral("查询中止"), 10000);
        QTRY_COMPARE(Boxes().size(), 1);
        QCOMPARE(Boxes().first().text, kCreationError + u'.');
        QCOMPARE(Boxes().first().icon, QMessageBox::Critical);
        QVERIFY(RunOver);
        QVERIFY(!f.Kestalist);

        // Threads can be made again: the ended run stays ended.
        TThreadTesting::failStarts = 0;
        // Threads could be made again during this wait, so a retry left over from the ended run
        // would show as a new request.
        QTest::qWait(600);
        QCOMPARE(Status(f, 0), QStringLiteral("查询中止"));
        // For 0 running lookups Lines gives an empty string; skipping empty parts turns it into an
        // empty list instead of a list with one empty entry.
        QCOMPARE(Sorted(AskedDomains(server)),
                 Sorted(Lines(running).split(u'\n', Qt::SkipEmptyParts)));
        QCOMPARE(f.Memo_Log->LineCount(), running);
        // Still a single box: giving up is reported once.
        QCOMPARE(TakeBoxes().size(), 1);
    }

    // 结束 or 开始 while a line waits for its retry.
    void commandDuringRetry_data() {
        QTest::addColumn<bool>("restart");
        QTest::newRow("stop") << false;
        QTest::newRow("start again") << true;
    }
    void commandDuringRetry() {
        QFETCH(bool, restart);
        ScriptServer server(Answering());
        Kesta::SetBaseUrl(server.BaseUrl());
        TForm1& f = *form_;
        // For a restart one refusal is enough: the first start uses it up and the second succeeds.
        // For Stop, no retry may succeed before the button is pressed.
        TThreadTesting::failStarts = restart ? 1 : INT_MAX;
        StartRun(QStringLiteral("a\nb"), QStringLiteral("1"));
        // The refused line is not counted as handed out.
        QCOMPARE(f.KestaIndex, 0);
        if (restart) {
            f.Button3->click();
            QTRY_COMPARE(Status(f, 0), QStringLiteral("查询完成"));
        } else {
            f.Button4->click();
            QVERIFY(RunOver);
            // From here a retry would succeed, so one that survived Stop would become visible.
            TThreadTesting::failStarts = 0;
        }
        // Three retry intervals, enough for a leftover retry to come due.
        QTest::qWait(RunLimits::dispatchRetryMs * 3);
        // After a restart each line is expected once; a retry still alive from the first start
        // would ask for one again.
        const QStringList asked = restart ? QStringList{"a", "b"} : QStringList();
        QCOMPARE(Sorted(AskedDomains(server)), asked);
        QCOMPARE(Status(f, 0),
                 restart ? QStringLiteral("查询完成") : QStringLiteral("正在查询..."));
        QCOMPARE(f.KestaIndex, restart ? 2 : 0);
        QCOMPARE(Boxes().size(), 0);
    }

    // 开始 during a run: the earlier run's worker still reports its line and
    // count text, but only the current run's workers step its bar.
    void earlierRunDoesNotStepTheBar() {
        ScriptServer server(Answering());
        Kesta::SetBaseUrl(server.BaseUrl());
        server.Hold("old");
        server.Hold("b");
        TForm1& f = StartRun(QStringLiteral("old"), QStringLiteral("1"));
        // The earlier worker must have its lookup open before the second start.
        QTRY_COMPARE(server.Requests().size(), 1);
        StartRun(QStringLiteral("b\nc"), QStringLiteral("1"));
        QTRY_COMPARE(server.Requests().size(), 2);

        server.Release("old");
        QTRY_COMPARE(LogLines(f), QStringList{"old ICP-old"});
        QCOMPARE(Status(f, 1), QStringLiteral("已经查询完1个网址"));
        // The earlier run's line has arrived, but the current run has finished nothing while b is
        // held.
        QCOMPARE(f.ProgressBar1->value(), 0);
        server.Release("b");
        QTRY_COMPARE(Status(f, 0), QStringLiteral("查询完成"));
        // The lines b and c make two steps; a step from the earlier worker would have shown above.
        QCOMPARE(f.ProgressBar1->value(), 2);
        QCOMPARE(f.ProgressBar1->maximum(), 2);
    }

    // Workers' end handlers go on while the real modal message box is open.
    void runGoesOnUnderModalBox() {
        // The box must really open here and block its caller, so automatic answering is switched
        // off.
        TDialogsTesting::answerBoxes = false;
        ScriptServer server(Answering());
        Kesta::SetBaseUrl(server.BaseUrl());
        server.Hold("a");
        TForm1& f = StartRun(QStringLiteral("a\nb\nc"), QStringLiteral("1"));
        QTRY_COMPARE(server.Requests().size(), 1);

        bool completedUnderBox = false;
        // Set up before the box opens, because ShowMessage does not return until the box is
        // closed. The callback releases a, waits for the whole run while the box is up, then
        // clicks the box's button so that the test can go on.
        DialogWatch watch([&](QDialog* box) {
            server.Release("a");
            completedUnderBox =
                QTest::qWaitFor([&] { return Status(f, 0) == QStringLiteral("查询完成"); }, 20000);
            static_cast<QMessageBox*>(box)->buttons().first()->click();
        });
        ShowMessage(QStringLiteral("modal"));
        // Tells a run that completed under the box from one that completed only after it closed.
        QVERIFY(completedUnderBox);
        QCOMPARE(f.Memo_Log->LineCount(), 3);
    }

    // A count the open-file limit cannot serve is refused, naming the limit.
    void countBeyondOpenFileLimitRefused() {
        rlimit saved{};
        getrlimit(RLIMIT_NOFILE, &saved);
        rlimit low = saved;
        // Only the soft limit is lowered, so the process can raise it again afterwards.
        low.rlim_cur = 200;
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &low), 0);
        TForm1& f = *form_;
        // More lines than the 100 workers asked for, so the list is not what limits the count.
        f.Memo_UrlList->setPlainText(Lines(300));
        f.XianCheng->setText(QStringLiteral("100"));
        f.Button3->click();
        // Restored before the checks, because a failing check returns from the function at once.
        setrlimit(RLIMIT_NOFILE, &saved);
        const QList<TDialogsTesting::Box> boxes = TakeBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().text, QStringLiteral("线程数不能大于24"));
        QVERIFY(!f.Kestalist);
    }

    // Each lookup holds two tasks: a count the task limit cannot serve is
    // refused the same way. The limit holds back neither root nor a process
    // with CAP_SYS_RESOURCE, so root takes another real and effective user
    // for the check, keeping root as its saved one to come back to.
    void countBeyondTaskLimitRefused() {
        // Switches the user for one scope. root is declared before ok because members are
        // initialised in that order and ok depends on it. Without root nothing is switched and ok
        // is true. The destructor can return to root because the saved user id stayed 0.
        struct AsOtherUser {
            const bool root = geteuid() == 0;
            const bool ok = !root || setresuid(65534, 65534, 0) == 0;
            ~AsOtherUser() {
                if (root && ok) setresuid(0, 0, 0);
            }
        };
        rlimit saved{};
        getrlimit(RLIMIT_NPROC, &saved);
        // Measured under the untouched limit, to show below that lowering the limit is what
        // reduces the count.
        const int before = ProcessLimits::MaxConcurrentLookups();
        rlimit low = saved;
        // Room for fewer than 100 lookups, whatever the process runs now.
        low.rlim_cur = 200;
        TForm1& f = *form_;
        f.Memo_UrlList->setPlainText(Lines(300));
        f.XianCheng->setText(QStringLiteral("100"));
        QCOMPARE(setrlimit(RLIMIT_NPROC, &low), 0);
        int allowed = 0;
        {
            const AsOtherUser user;
            QVERIFY(user.ok);
            // Read as the same user and under the same limit as the click, because the number in
            // the box is compared with it.
            allowed = ProcessLimits::MaxConcurrentLookups();
            f.Button3->click();
        }
        setrlimit(RLIMIT_NPROC, &saved);
        // Checks the premise: if the lowered limit still allowed 100 lookups, the refusal would
        // prove nothing.
        QVERIFY2(allowed < 100 && allowed < before, qPrintable(QString::number(allowed)));
        const QList<TDialogsTesting::Box> boxes = TakeBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first().text, QStringLiteral("线程数不能大于%1").arg(allowed));
        QVERIFY(!f.Kestalist);
    }

    // A domain wider than the list wraps on screen but is one line.
    void wrappedDomainLookedUpWhole() {
        ScriptServer server(Answering());
        Kesta::SetBaseUrl(server.BaseUrl());
        TForm1& f = *form_;
        // 300 letters plus ".com" make 304 characters without a break.
        const QString domain = QString(300, u'w') + QStringLiteral(".com");
        f.Memo_UrlList->setPlainText(domain);
        // Makes sure that the domain really wraps; otherwise the case would pass without testing
        // anything.
        QVERIFY(TMemoProbe::DisplayRows(*f.Memo_UrlList, 0) > 1);
        f.Button3->click();
        QTRY_COMPARE(Status(f, 0), QStringLiteral("查询完成"));
        QCOMPARE(server.Accepted(), 1);
        // The request line carries the whole domain, not just its first display row.
        QCOMPARE(QString::fromLatin1(server.Requests().first().split(' ').value(1)),
                 "/search/" + domain);
        QCOMPARE(f.GroupBox1->title(), QStringLiteral("共查询1网址"));
        QCOMPARE(f.ProgressBar1->maximum(), 1);
    }

    void silentServerRunStillCompletes() {
        HttpLimits::idleTimeoutMs = 800;
        // Says nothing for far longer than the 800 ms idle limit, so the client has to give up
        // first. The sleep ends early when the server is destroyed.
        ScriptServer server([](ScriptServer::Conn& c) { c.Sleep(60000); });
        Kesta::SetBaseUrl(server.BaseUrl());
        TForm1& f = *form_;
        f.Memo_UrlList->setPlainText(QStringLiteral("a\nb\nc"));
        f.XianCheng->setText(QStringLiteral("2"));
        QElapsedTimer clock;
        clock.start();
        f.Button3->click();
        QTRY_COMPARE_WITH_TIMEOUT(Status(f, 0), QStringLiteral("查询完成"), 30000);
        QCOMPARE(f.Memo_Log->LineCount(), 0);
        // Lines without an answer step the bar too, while the results list stays empty.
        QCOMPARE(f.ProgressBar1->value(), 3);
        qInfo() << "silent run took" << clock.elapsed() << "ms";
    }

private:
    static const QList<TDialogsTesting::Box>& Boxes() { return TDialogsTesting::boxes; }
    // The boxes so far, seen by the test.
    static QList<TDialogsTesting::Box> TakeBoxes() {
        // Hands over the list and leaves an empty one in its place, so cleanup finds only boxes
        // that the case did not expect.
        return std::exchange(TDialogsTesting::boxes, {});
    }

    // Fills the list and the thread count and presses 开始.
    TForm1& StartRun(const QString& lines, const QString& count) {
        form_->Memo_UrlList->setPlainText(lines);
        form_->XianCheng->setText(count);
        // Nothing is waited for: on return the first wave has been handed out or the start
        // refused. Called while a run goes on, it acts as a second start.
        form_->Button3->click();
        return *form_;
    }

    // Exists from init to cleanup, so a reference to the form holds for one case only.
    std::unique_ptr<TForm1> form_;
};

// Supplies main with an application object and runs the private slots as cases. The class is
// declared in a .cpp file, so its generated moc code has to be included after it.
QTEST_MAIN(TestBatch)
#include "tst_batch.moc"
