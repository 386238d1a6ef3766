// Whatever the user types into the domain list, and whatever they press while
// a run goes on, the window keeps working and keeps what they typed.
#include <QtTest>

#include "ScriptServer.h"
#include "WindowRun.h"
#include "core/Lookup.h"
#include "widgets/Memo.h"

namespace {

// The service echoes the domain it was asked for inside the filing text, so a
// line that reached the wrong domain, or a domain mangled on the way, shows.
QString FilingFor(const QString& domain) { return QStringLiteral("京ICP备[") + domain + QStringLiteral("]号"); }

QString LineFor(const QString& domain) { return domain + u' ' + FilingFor(domain); }

void Echo(ScriptServer::Conn& c) {
    const QString domain = QString::fromUtf8(QByteArray::fromPercentEncoding(c.Domain()));
    c.WaitReleased(c.Domain());
    c.Send(ScriptServer::Answer(200, "text/html; charset=UTF-8",
                                (QStringLiteral("<td width=\"7%\"><b>详细信息</b></td><a target=\"_blank\">") +
                                 FilingFor(domain) + QStringLiteral("</a>"))
                                    .toUtf8()));
}

}  // namespace

class TestBadInput : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowRun> run_;

private slots:
    void initTestCase() {
        run_ = std::make_unique<WindowRun>();
        // The run's own steps, its first wave of n lookups at once among
        // them: 自动调速 would start one and grow.
        run_->form->Check_AutoPace->setChecked(false);
    }
    void cleanupTestCase() { run_.reset(); }
    void init() { run_->TakeBoxes(); }
    void cleanup() {
        const QStringList boxes = run_->TakeBoxes();
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'|')));
    }

    // Each line is looked up exactly as written and keeps its own answer.
    void oddLines_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("threads");
        QTest::newRow("spaces") << QStringList{QStringLiteral("  lead.test"), QStringLiteral("trail.test  "),
                                               QStringLiteral("mid dle.test"), QStringLiteral(" ")}
                                << 2;
        QTest::newRow("tabs") << QStringList{QStringLiteral("\ttab.test"), QStringLiteral("a\tb.test\t")} << 2;
        QTest::newRow("control characters")
            << QStringList{QStringLiteral("ctl\x01.test"), QStringLiteral("del\x7f.test"),
                           QStringLiteral("esc\x1b[31m.test"), QStringLiteral("bell\x07\x08.test")}
            << 3;
        QTest::newRow("non-ascii") << QStringList{QStringLiteral("例子.中国"), QStringLiteral("bücher.de"),
                                                  QStringLiteral("😀.test"), QStringLiteral("\u200Bzw.test")}
                                   << 4;
        QTest::newRow("empty lines between") << QStringList{QStringLiteral("a.test"), QString(), QString(),
                                                            QStringLiteral("b.test")}
                                             << 2;
        QTest::newRow("100000 characters") << QStringList{QString(100000, u'x'), QStringLiteral("after.test")} << 2;
        QTest::newRow("10000 empty lines") << QStringList(10000, QString()) << 16;
    }
    void oddLines() {
        QFETCH(QStringList, lines);
        QFETCH(int, threads);
#ifdef __SANITIZE_THREAD__
        // The scripted server keeps a thread per connection until it stops;
        // ThreadSanitizer cannot track that many.
        if (lines.size() > 1000) QSKIP("too many threads for ThreadSanitizer");
#endif
        ScriptServer server(&Echo);
        Kesta::SetBaseUrl(server.BaseUrl());

        // A final line break keeps the empty last line in the count.
        const QString typed = lines.join(u'\n') + (lines.last().isEmpty() ? QStringLiteral("\n") : QString());
        QStringList expected;
        for (const QString& line : lines) expected << LineFor(line);

        qint64 ms = 0;
        QVERIFY2(run_->RunToCompletion(typed, threads, 600000, &ms), "the run did not complete");
        qInfo("%s: run of %lld lookups took %lld ms", QTest::currentDataTag(), qlonglong(lines.size()), ms);
        QCOMPARE(Sorted(run_->ResultLines()), Sorted(expected));
        QCOMPARE(run_->form->Memo_UrlList->toPlainText(), typed);
        QCOMPARE(run_->form->XianCheng->text(), QString::number(threads));
    }

    // Editing the list, Start again, 清空 and Stop while lookups are held
    // open: nothing crashes, what was typed stays, every line that does
    // appear is a whole, right line, and the next run is normal.
    void commandsDuringRun() {
        ScriptServer server(&Echo);
        Kesta::SetBaseUrl(server.BaseUrl());
        const QStringList domains = {QStringLiteral("a.test"), QStringLiteral("b.test"), QStringLiteral("c.test"),
                                     QStringLiteral("d.test")};
        for (const QString& d : domains) server.Hold(d.toUtf8());
        TForm1* form = run_->form;
        form->Memo_UrlList->setPlainText(domains.join(u'\n'));
        form->XianCheng->setText(QStringLiteral("2"));
        form->Button3->click();
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), 2, 30000);

        // The user types while a run goes on.
        TMemo* list = form->Memo_UrlList;
        list->setFocus();
        QTest::keyClick(list, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClick(list, Qt::Key_Return);
        QTest::keyClicks(list, QStringLiteral("e.test"));
        QTest::keyClick(list, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClicks(list, QStringLiteral("new-"));
        const QString typed = form->Memo_UrlList->toPlainText();
        QCOMPARE(typed, QStringLiteral("new-a.test\nb.test\nc.test\nd.test\ne.test"));

        server.Release("a.test");
        QTRY_COMPARE_WITH_TIMEOUT(run_->ResultLines(), QStringList{LineFor(QStringLiteral("a.test"))}, 30000);
        form->Button1->click();  // 清空 during the run
        QCOMPARE(run_->ResultLines(), QStringList());
        form->Button3->click();  // Start again during the run
        form->Button1->click();
        server.Release("b.test");
        server.Release("new-a.test");
        QTRY_VERIFY_WITH_TIMEOUT(run_->ResultLines().size() >= 2, 30000);
        form->Button4->click();  // Stop
        form->Button4->click();  // a second Stop does nothing
        const QString statusAtStop = form->StatusBar1->PanelText(0);
        server.ReleaseAll();
        // Every dispatched lookup has had its answer once no request has come
        // for a second; then let the last ones report.
        for (qsizetype seen = -1; seen != server.Requests().size() || server.InFlight() > 0;) {
            seen = server.Requests().size();
            QTest::qWait(1000);
        }
        QTest::qWait(500);

        QCOMPARE(form->Memo_UrlList->toPlainText(), typed);
        QCOMPARE(form->XianCheng->text(), QStringLiteral("2"));
        QCOMPARE(form->StatusBar1->PanelText(0), statusAtStop);
        QVERIFY(statusAtStop != WindowRun::kDone);
        const QStringList lines = run_->ResultLines();
        for (const QString& line : lines) {
            const QString domain = line.left(line.indexOf(u' '));
            QVERIFY2(line == LineFor(domain) && (typed.split(u'\n').contains(domain) || domains.contains(domain)),
                     qPrintable(line));
        }

        qint64 ms = 0;
        QVERIFY2(run_->RunToCompletion(typed, 2, 60000, &ms), "the run after did not complete");
        QStringList expected;
        for (const QString& d : typed.split(u'\n')) expected << LineFor(d);
        QCOMPARE(Sorted(run_->ResultLines()), Sorted(expected));
    }
};

QTEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
