// The window's run under a pace and retries, and 继续查询, against the
// scripted service.
#include <QMenu>
#include <QSettings>
#include <QtTest>
#include <chrono>
#include <map>
#include <mutex>

#include "ResultCommands.h"
#include "RunLimits.h"
#include "ScriptServer.h"
#include "WindowRun.h"
#include "core/AnswerHistory.h"
#include "core/Lookup.h"
#include "core/PaceMemory.h"
#include "core/ResultExport.h"

namespace {

using Clock = std::chrono::steady_clock;

QByteArray Page(const QByteArray& linkText) {
    return "<html><table><tr><td "
           "width=\"7%\"><b>\xE8\xAF\xA6\xE7\xBB\x86\xE4\xBF\xA1\xE6\x81\xAF</b></td>"
           "<td><a href=\"/d\" target=\"_blank\">" +
           linkText + "</a></td></tr></table></html>";
}

// Answers each domain by its script: the n-th request of a domain gets the
// n-th step, the last step repeating. Steps: a status ("503"), "200" (a filed
// page), "429ra2" (429 with Retry-After: 2), "reset", "nodetails",
// "notfiled". Domains without a script get their page. Keeps when each
// request arrived.
class StepServer {
public:
    explicit StepServer(std::map<QByteArray, QList<QByteArray>> steps = {})
        : steps_(std::move(steps)), server_([this](ScriptServer::Conn& c) { Serve(c); }) {
        Kesta::SetBaseUrl(server_.BaseUrl());
    }

    int RequestsOf(const QByteArray& domain) {
        std::lock_guard lock(mutex_);
        return int(arrivals_[domain].size());
    }
    QList<qint64> ArrivalsMs() {
        std::lock_guard lock(mutex_);
        QList<qint64> all;
        for (const auto& [domain, times] : arrivals_) all += times;
        std::sort(all.begin(), all.end());
        return all;
    }
    QList<qint64> ArrivalsOf(const QByteArray& domain) {
        std::lock_guard lock(mutex_);
        return arrivals_[domain];
    }
    ScriptServer& Server() { return server_; }

private:
    void Serve(ScriptServer::Conn& c) {
        const QByteArray domain = c.Domain();
        QByteArray step = "200";
        {
            std::lock_guard lock(mutex_);
            QList<qint64>& times = arrivals_[domain];
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                Clock::now().time_since_epoch());
            times << ms.count();
            const auto it = steps_.find(domain);
            if (it != steps_.end()) step = it->second.value(times.size() - 1, it->second.last());
        }
        if (!c.WaitReleased(domain)) return;
        const QByteArray html = "text/html; charset=UTF-8";
        if (step == "200") {
            c.Send(ScriptServer::Answer(200, html, Page("ICP-" + domain)));
        } else if (step == "notfiled") {
            c.Send(ScriptServer::Answer(200, html,
                                        Page("\xE6\x9A\x82\xE6\x97\xA0\xE5\xA4\x87\xE6\xA1\x88"
                                             "\xE4\xBF\xA1\xE6\x81\xAF")));  // 暂无备案信息
        } else if (step == "nodetails") {
            c.Send(ScriptServer::Answer(200, html, "<html><p>nothing</p></html>"));
        } else if (step == "reset") {
            c.Reset();
        } else if (step == "429ra2") {
            c.Send(
                "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 2\r\nContent-Length: 0\r\n"
                "Connection: close\r\n\r\n");
        } else {
            c.Send(ScriptServer::Answer(step.toInt(), html, "busy"));
        }
    }

    std::map<QByteArray, QList<QByteArray>> steps_;
    std::mutex mutex_;
    std::map<QByteArray, QList<qint64>> arrivals_;
    ScriptServer server_;
};

// A service that allows `perSecond` lookups a second with a burst of
// `burst` (a token bucket) and answers past it 429 with Retry-After: 1, or
// with a page of its own, status 200, that has no details row. Keeps when
// each request arrived and whether it was refused.
class ThrottleServer {
public:
    struct Arrival {
        qint64 ms = 0;
        bool refused = false;
    };
    ThrottleServer(double perSecond, double burst, int retryAfterS = 1, bool blockPage = false)
        : perSecond_(perSecond),
          burst_(burst),
          retryAfter_(QByteArray::number(retryAfterS)),
          blockPage_(blockPage),
          tokens_(burst),
          server_([this](ScriptServer::Conn& c) { Serve(c); }) {
        Kesta::SetBaseUrl(server_.BaseUrl());
    }
    QList<Arrival> Arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    void Serve(ScriptServer::Conn& c) {
        bool refused = false;
        {
            std::lock_guard lock(mutex_);
            const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   Clock::now().time_since_epoch())
                                   .count();
            if (last_ > 0) tokens_ = std::min(burst_, tokens_ + (now - last_) * perSecond_ / 1000);
            last_ = now;
            refused = tokens_ < 1;
            if (!refused) tokens_ -= 1;
            arrivals_.append({now, refused});
        }
        if (refused && blockPage_) {
            c.Send(ScriptServer::Answer(
                200, "text/html; charset=UTF-8",
                QStringLiteral("<html><body>访问过于频繁,请稍后再试</body></html>").toUtf8()));
        } else if (refused) {
            c.Send("HTTP/1.1 429 Too Many Requests\r\nRetry-After: " + retryAfter_ +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else {
            c.Send(
                ScriptServer::Answer(200, "text/html; charset=UTF-8", Page("ICP-" + c.Domain())));
        }
    }

    const double perSecond_;
    const double burst_;
    const QByteArray retryAfter_;
    const bool blockPage_;
    double tokens_;
    qint64 last_ = 0;
    std::mutex mutex_;
    QList<Arrival> arrivals_;
    ScriptServer server_;
};

void SetPace(TForm1& form, double intervalS, int retries, int retryWaitS, bool autoPace) {
    form.Check_AutoPace->setChecked(autoPace);
    form.Spin_Interval->setValue(intervalS);
    form.Spin_Retries->setValue(retries);
    form.Spin_RetryWait->setValue(retryWaitS);
}

QMenu* OpenMenu(TMemo* memo) {
    const QPoint point(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, memo->viewport()->mapToGlobal(point));
    QApplication::sendEvent(memo->viewport(), &event);
    for (QMenu* menu : memo->findChildren<QMenu*>()) {
        if (menu->isVisible()) return menu;
    }
    return nullptr;
}

// Keeps a picture of a widget for a person to look at, beside the test.
void Keep(QWidget* widget, const QString& name) {
    const QString dir = qEnvironmentVariable("DOMVELA_SHOTS");
    if (!dir.isEmpty()) widget->grab().save(dir + u'/' + name + QStringLiteral(".png"));
}

const QString kWaitForRetry = QStringLiteral("等待重试: 1个网址");

}  // namespace

class TestRunPace : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        // Each case starts from the defaults; they are kept between windows.
        QSettings(QCoreApplication::applicationName(), QCoreApplication::applicationName()).clear();
    }

    // The 设置 page starts at the defaults, and what the user sets comes back
    // in the next window.
    void settingsKept() {
        {
            WindowRun run;
            TForm1& f = *run.form;
            QCOMPARE(f.PageControl1->indexOf(f.TabSheet3), 1);
            QCOMPARE(f.PageControl1->tabText(1), QStringLiteral("设置"));
            QCOMPARE(f.CurrentSettings(), RunSettings{});
            f.PageControl1->setCurrentWidget(f.TabSheet3);
            QCoreApplication::processEvents();
            Keep(&f, QStringLiteral("settings-page"));
            QVERIFY(f.Check_AutoPace->isChecked());
            SetPace(f, 2.5, 3, 60, false);
            f.Spin_Interval->setValue(0.04);  // below the step: rounds to 0.0
        }
        WindowRun again;
        QVERIFY(!again.form->Check_AutoPace->isChecked());
        const RunSettings expected{0.0, 3, 60, false};
        QCOMPARE(again.form->CurrentSettings(), expected);
    }

    // A service that refuses every request: with 无应答N分钟后停止 the run
    // stops by itself, says so in panel 0, and leaves its lines to 继续查询.
    // The give-up time is shortened for the test; the text keeps the minutes.
    void givesUpOnAServiceThatRefusesAll() {
        StepServer server({{"g0", {"503"}}, {"g1", {"503"}}, {"g2", {"503"}}});
        WindowRun run;
        TForm1& f = *run.form;
        QCOMPARE(f.Spin_GiveUp->value(), 30);
        QCOMPARE(f.Spin_GiveUp->maximum(), RunSettings::kMaxGiveUpMin);
        f.Spin_GiveUp->setValue(0);
        QCOMPARE(f.Spin_GiveUp->text(), QStringLiteral("不停止"));
        f.Spin_GiveUp->setValue(2);
        RunLimits::giveUpMs = 2000;
        f.Memo_UrlList->setPlainText(QStringLiteral("g0\ng1\ng2"));
        f.Button3->click();
        const bool gaveUp = QTest::qWaitFor(
            [&] { return f.StatusBar1->PanelText(0) == PaceText::GaveUp(2); }, 8000);
        RunLimits::giveUpMs = 0;
        QVERIFY2(gaveUp, qPrintable(f.StatusBar1->PanelText(0)));
        QVERIFY(RunOver);
        QCOMPARE(f.Record.AnsweredCount(), 0);
        QVERIFY(!ResultExport::Csv(f.Record).contains(QStringLiteral("503").toUtf8()));
        QMenu* menu = OpenMenu(f.Memo_Log);
        QVERIFY(menu);
        QCOMPARE(f.ResultCommands1->ContinueAction->text(), QStringLiteral("继续查询 (3)"));
        menu->close();
        // Kept with the other settings.
        WindowRun again;
        QCOMPARE(again.form->Spin_GiveUp->value(), 2);
    }

    // The 设置 page shows the pace remembered for the service, read off the
    // window's thread; 忘记 forgets it, in the file too.
    void rememberedPaceShownAndForgotten() {
        StepServer server;
        const QString path = AnswerHistory::DefaultPath();
        const qint64 at = QDateTime::currentSecsSinceEpoch() - 60;
        QVERIFY(PaceMemory(path).Remember(server.Server().BaseUrl(), 5.6, at));
        WindowRun run;
        TForm1& f = *run.form;
        const QString shown =
            QStringLiteral("上次测得: 每秒5.6个, ") +
            QDateTime::fromSecsSinceEpoch(at).toString(QStringLiteral("MM-dd HH:mm"));
        QTRY_COMPARE(f.Label_Pace->text(), shown);
        QVERIFY(f.Button_ForgetPace->isEnabled());
        f.PageControl1->setCurrentWidget(f.TabSheet3);
        QCoreApplication::processEvents();
        Keep(&f, QStringLiteral("settings-remembered-pace"));
        for (QWidget* w :
             {static_cast<QWidget*>(f.Label_Pace), static_cast<QWidget*>(f.Button_ForgetPace),
              static_cast<QWidget*>(f.Label16), static_cast<QWidget*>(f.Spin_GiveUp),
              static_cast<QWidget*>(f.Label17)})
            QVERIFY2(f.GroupBox5->rect().contains(w->geometry()), qPrintable(w->objectName()));
        f.Button_ForgetPace->click();
        QCOMPARE(f.Label_Pace->text(), QStringLiteral("尚未测得"));
        QTRY_VERIFY(!PaceMemory(path).Recall(server.Server().BaseUrl(),
                                             QDateTime::currentSecsSinceEpoch()));
        QVERIFY(!f.Button_ForgetPace->isEnabled());
    }

    // The starts of a run's requests keep the interval across its workers,
    // and while a slot waits for it, status panel 0 says so.
    void intervalBetweenStarts() {
        StepServer server;
        WindowRun run;
        TForm1& f = *run.form;
        // The first wave of 2 waits for the interval (自动调速 starts one).
        SetPace(f, 0.3, 0, 10, false);
        f.Memo_UrlList->setPlainText(QStringLiteral("a\nb\nc"));
        f.XianCheng->setText(QStringLiteral("2"));
        const qint64 clickMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                .count();
        f.Button3->click();
        QVERIFY2(f.StatusBar1->PanelText(0).startsWith(QStringLiteral("等待间隔 0.")),
                 qPrintable(f.StatusBar1->PanelText(0)));
        QTRY_COMPARE_WITH_TIMEOUT(f.StatusBar1->PanelText(0), WindowRun::kDone, 10000);
        const QList<qint64> starts = server.ArrivalsMs();
        QCOMPARE(starts.size(), 3);
        // The k-th request starts k intervals after the click at the
        // earliest: a lower bound that a slow machine cannot break (the gap
        // between two arrivals can, when the earlier request was slow to
        // arrive). A few ms for the clocks' resolution.
        for (int k = 1; k < starts.size(); ++k) {
            QVERIFY2(starts[k] - clickMs >= k * 300 - 5,
                     qPrintable(QString::number(starts[k] - clickMs)));
        }
        QCOMPARE(f.ProgressBar1->value(), 3);
        QCOMPARE(run.ResultLines().size(), 3);
    }

    // One line per row, retries 2 and a retry wait of 1 s: how often it is
    // asked, how far apart the first and last requests are at least, and
    // what the record keeps.
    void retries_data() {
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("leastSpanMs");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("status");
        using O = Kesta::Outcome;
        using R = Kesta::Reason;
        QTest::newRow("503 then 200")
            << QList<QByteArray>{"503", "200"} << 2 << 1000 << int(O::Filed) << int(R::None) << 0;
        QTest::newRow("429 with Retry-After 2") << QList<QByteArray>{"429ra2", "200"} << 2 << 2000
                                                << int(O::Filed) << int(R::None) << 0;
        QTest::newRow("reset twice then 200") << QList<QByteArray>{"reset", "reset", "200"} << 3
                                              << 3000 << int(O::Filed) << int(R::None) << 0;
        QTest::newRow("always reset") << QList<QByteArray>{"reset"} << 3 << 3000 << int(O::NoAnswer)
                                      << int(R::ConnectionLost) << 0;
        QTest::newRow("404 is final") << QList<QByteArray>{"404", "200"} << 1 << 0
                                      << int(O::NoAnswer) << int(R::HttpStatus) << 404;
        QTest::newRow("no details row is final") << QList<QByteArray>{"nodetails", "200"} << 1 << 0
                                                 << int(O::NoAnswer) << int(R::NoDetailsRow) << 0;
        QTest::newRow("not filed")
            << QList<QByteArray>{"notfiled"} << 1 << 0 << int(O::NotFiled) << int(R::None) << 0;
    }
    void retries() {
        QFETCH(QList<QByteArray>, steps);
        QFETCH(int, requests);
        QFETCH(int, leastSpanMs);
        QFETCH(int, outcome);
        QFETCH(int, reason);
        QFETCH(int, status);
        StepServer server({{"x.com", steps}});
        WindowRun run;
        TForm1& f = *run.form;
        // The retry schedule alone: 自动调速 would take a 503 or 429 for the
        // service refusing everyone and ask the line again without a retry.
        SetPace(f, 0, 2, 1, false);
        qint64 ms = 0;
        QVERIFY(run.RunToCompletion(QStringLiteral("x.com"), 1, 15000, &ms));
        QCOMPARE(server.RequestsOf("x.com"), requests);
        const QList<qint64> at = server.ArrivalsOf("x.com");
        QVERIFY2(at.last() - at.first() >= leastSpanMs - 5,
                 qPrintable(QString::number(at.last() - at.first())));
        QCOMPARE(int(*f.Record.OutcomeOf(0)), outcome);
        QCOMPARE(int(f.Record.ReasonOf(0)), reason);
        QCOMPARE(f.Record.HttpStatusOf(0), status);
        // The bar counts the line once, when its outcome is final.
        QCOMPARE(f.ProgressBar1->value(), 1);
        QCOMPARE(run.ResultLines().size(), outcome == int(Kesta::Outcome::NoAnswer) ? 0 : 1);
    }

    // 结束 while a line waits for its retry ends the run there: no request
    // follows and the wait is no longer shown.
    void stopDuringRetryWait() {
        StepServer server({{"x.com", QList<QByteArray>{"503"}}});
        WindowRun run;
        TForm1& f = *run.form;
        // The retry schedule alone: 自动调速 would take a 503 or 429 for the
        // service refusing everyone and ask the line again without a retry.
        SetPace(f, 0, 2, 1, false);
        f.Memo_UrlList->setPlainText(QStringLiteral("x.com"));
        f.Button3->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.StatusBar1->PanelText(0), kWaitForRetry, 10000);
        Keep(&f, QStringLiteral("retry-wait"));
        QCOMPARE(f.ProgressBar1->value(), 0);
        f.Button4->click();
        QVERIFY(!f.Kestalist);
        QTest::qWait(1500);
        QCOMPARE(server.RequestsOf("x.com"), 1);
        QVERIFY(f.StatusBar1->PanelText(0) != kWaitForRetry);
        QVERIFY(f.StatusBar1->PanelText(0) != WindowRun::kDone);
    }

    // 自动调速 (the default) against a service that throttles: the run
    // pauses for the Retry-After at the first refusal, goes on at a pace,
    // says so in status panel 0, and every line is answered in one pass,
    // with no retries set.
    // A longer Retry-After counts down in panel 0, a second at a time.
    void autoPaceThrottled_data() {
        QTest::addColumn<int>("retryAfterS");
        QTest::newRow("Retry-After: 1") << 1;
        QTest::newRow("Retry-After: 3") << 3;
    }
    void autoPaceThrottled() {
        QFETCH(int, retryAfterS);
        constexpr double kPerSecond = 10;
        ThrottleServer server(kPerSecond, 5, retryAfterS);
        WindowRun run;
        TForm1& f = *run.form;
        QVERIFY(f.Check_AutoPace->isChecked());
        QStringList list;
        for (int i = 0; i < 16; ++i) list << QStringLiteral("d%1.cn").arg(i);
        f.Memo_UrlList->setPlainText(list.join(u'\n'));
        f.XianCheng->setText(QStringLiteral("4"));
        f.Button3->click();
        QStringList paceTexts;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QString text = f.StatusBar1->PanelText(0);
                if (text.startsWith(QStringLiteral("服务限流")) && !paceTexts.contains(text)) {
                    const bool paused = text.contains(QStringLiteral("暂停"));
                    if (std::none_of(paceTexts.begin(), paceTexts.end(), [&](const QString& t) {
                            return t.contains(QStringLiteral("暂停")) == paused;
                        }))
                        Keep(&f,
                             paused ? QStringLiteral("pace-paused") : QStringLiteral("pace-paced"));
                    paceTexts << text;
                }
                return text == WindowRun::kDone;
            },
            60000));
        QCOMPARE(run.ResultLines().size(), list.size());
        QCOMPARE(f.Record.UnansweredCount(), 0);
        QCOMPARE(f.ProgressBar1->value(), list.size());
        QVERIFY2(!paceTexts.isEmpty(), "the pace was never shown");
        for (int left = retryAfterS; left >= 1; --left) {
            const QString paused = QStringLiteral("服务限流,暂停%1秒后继续").arg(left);
            QVERIFY2(paceTexts.contains(paused),
                     qPrintable(paceTexts.join(u'|') + " lacks " + paused));
        }

        // Requests already out when the first refusal came arrive with it;
        // nothing starts during its Retry-After, and from then on the starts
        // keep at least the service's own interval and none is refused.
        const QList<ThrottleServer::Arrival> at = server.Arrivals();
        int first = 0;
        while (first < at.size() && !at[first].refused) ++first;
        QVERIFY(first < at.size());
        int k = first + 1;
        while (k < at.size() && at[k].ms - at[first].ms < 100) ++k;
        QVERIFY(k < at.size());
        QVERIFY2(at[k].ms - at[first].ms >= retryAfterS * 1000 - 5,
                 qPrintable(QString::number(at[k].ms - at[first].ms)));
        for (++k; k < at.size(); ++k) {
            QVERIFY2(!at[k].refused, qPrintable(QString::number(k)));
            QVERIFY2(at[k].ms - at[k - 1].ms >= 1000 / kPerSecond - 5,
                     qPrintable(QString::number(at[k].ms - at[k - 1].ms)));
        }
    }

    // A service whose refusals are pages without the details row, status
    // 200: every line is answered in the end, none fails by the block.
    void blockPagesAnswerEveryLine() {
        ThrottleServer server(10, 3, 1, true);
        WindowRun run;
        TForm1& f = *run.form;
        QStringList list;
        for (int i = 0; i < 24; ++i) list << QStringLiteral("d%1.cn").arg(i);
        f.Memo_UrlList->setPlainText(list.join(u'\n'));
        f.XianCheng->setText(QStringLiteral("4"));
        f.Button3->click();
        QVERIFY(
            QTest::qWaitFor([&] { return f.StatusBar1->PanelText(0) == WindowRun::kDone; }, 60000));
        QCOMPARE(run.ResultLines().size(), list.size());
        QCOMPARE(f.Record.UnansweredCount(), 0);
        QCOMPARE(f.ProgressBar1->value(), list.size());
        const QList<ThrottleServer::Arrival> at = server.Arrivals();
        QVERIFY(std::any_of(at.begin(), at.end(), [](const auto& a) { return a.refused; }));
    }

    // After a run with a line that failed and a 结束 before the end,
    // 继续查询 asks exactly the lines without an answer, in list order, adds
    // their result lines, and the record holds every line once.
    void continueAsksWhatIsLeft() {
        StepServer server({{"bad", QList<QByteArray>{"500", "200"}}});
        WindowRun run;
        TForm1& f = *run.form;
        QMenu* before = OpenMenu(f.Memo_Log);
        QVERIFY(before);
        QCOMPARE(f.ResultCommands1->ContinueAction->text(), QStringLiteral("继续查询 (0)"));
        QVERIFY(!f.ResultCommands1->ContinueAction->isEnabled());
        before->close();

        server.Server().Hold("d3");
        f.Memo_UrlList->setPlainText(QStringLiteral("d0\nbad\nd2\nd3\nd4\nd5"));
        f.Button3->click();
        QTRY_COMPARE_WITH_TIMEOUT(server.RequestsOf("d3"), 1, 10000);
        QMenu* during = OpenMenu(f.Memo_Log);
        QVERIFY(during);
        QVERIFY(!f.ResultCommands1->ContinueAction->isEnabled());
        during->close();
        f.Button4->click();
        server.Server().Release("d3");
        // The stopped worker still brings its line.
        QTRY_COMPARE(run.ResultLines().size(), 3);
        const QStringList first = run.ResultLines();

        QMenu* menu = OpenMenu(f.Memo_Log);
        QVERIFY(menu);
        QCOMPARE(f.ResultCommands1->ContinueAction->text(), QStringLiteral("继续查询 (3)"));
        Keep(menu, QStringLiteral("results-menu"));
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(f.ResultCommands1->ContinueAction).center());
        QTRY_COMPARE_WITH_TIMEOUT(f.StatusBar1->PanelText(0), WindowRun::kDone, 10000);

        for (const char* d : {"d0", "d2", "d3"}) QCOMPARE(server.RequestsOf(d), 1);
        for (const char* d : {"bad", "d4", "d5"})
            QCOMPARE(server.RequestsOf(d), d == QByteArray("bad") ? 2 : 1);
        QCOMPARE(run.ResultLines().mid(0, 3), first);
        QCOMPARE(Sorted(run.ResultLines().mid(3)),
                 (QStringList{"bad ICP-bad", "d4 ICP-d4", "d5 ICP-d5"}));
        // The bar is the whole list's: the three answered lines were done.
        QCOMPARE(f.ProgressBar1->maximum(), 6);
        QCOMPARE(f.ProgressBar1->value(), 6);
        QCOMPARE(f.KestaIndex, 3);
        QCOMPARE(f.Record.Count(), 6);
        QCOMPARE(f.Record.UnansweredCount(), 0);
        const QStringList rows =
            QString::fromUtf8(ResultExport::Csv(f.Record)).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 7);
        for (int i = 1; i < rows.size(); ++i)
            QVERIFY2(rows[i].contains(QStringLiteral("已备案")), qPrintable(rows[i]));
    }

    // A worker stopped by 结束 that is still out when 继续查询 begins keeps
    // its line: 继续查询 neither counts nor asks it again, and its answer,
    // arriving after 继续查询 has completed, joins the record once.
    void stoppedWorkerOutlastsContinue() {
        StepServer server;
        WindowRun run;
        TForm1& f = *run.form;
        server.Server().Hold("d1");
        f.Memo_UrlList->setPlainText(QStringLiteral("d0\nd1\nd2\nd3"));
        f.XianCheng->setText(QStringLiteral("1"));
        f.Button3->click();
        QTRY_COMPARE_WITH_TIMEOUT(server.RequestsOf("d1"), 1, 10000);
        f.Button4->click();

        QMenu* menu = OpenMenu(f.Memo_Log);
        QVERIFY(menu);
        QCOMPARE(f.ResultCommands1->ContinueAction->text(), QStringLiteral("继续查询 (2)"));
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(f.ResultCommands1->ContinueAction).center());
        QTRY_COMPARE_WITH_TIMEOUT(f.StatusBar1->PanelText(0), WindowRun::kDone, 10000);
        // The line left to its worker counts as done with the answered one.
        QCOMPARE(f.ProgressBar1->maximum(), 4);
        QCOMPARE(f.ProgressBar1->value(), 4);
        QCOMPARE(f.Record.UnansweredCount(), 1);

        server.Server().Release("d1");
        QTRY_COMPARE_WITH_TIMEOUT(run.ResultLines().size(), 4, 10000);
        QCOMPARE(run.ResultLines(),
                 (QStringList{"d0 ICP-d0", "d2 ICP-d2", "d3 ICP-d3", "d1 ICP-d1"}));
        QCOMPARE(server.RequestsOf("d1"), 1);
        QCOMPARE(f.Record.UnansweredCount(), 0);
        QCOMPARE(f.ProgressBar1->value(), 4);
        QVERIFY(!ResultExport::Csv(f.Record).contains(QStringLiteral("未查询").toUtf8()));
    }
};

QTEST_MAIN(TestRunPace)
#include "tst_runpace.moc"
