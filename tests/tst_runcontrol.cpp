#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <future>
#include <thread>

#include "Answers.h"
#include "core/AnswerHistory.h"
#include "core/JournalRun.h"
#include "core/RunControl.h"
#include "core/RunJournal.h"
#include "core/RunRecord.h"

using Kesta::Outcome;
using Kesta::Result;

namespace {

TextLines List(const QString& text) {
    TextLines lines;
    lines.SetText(text);
    return lines;
}

// A run over a three-line list with a history that knows two of its lines,
// a journal, and the control's thread held until Release: the previous
// answers are still looked for while the test acts.
struct Fixture {
    QTemporaryDir dir;
    const QString listText = QStringLiteral("a.cn\nb.cn\nc.cn");
    const TextLines list = List(listText);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    AnswerHistory history{dir.filePath("history.sqlite3")};
    RunJournal journal{dir.filePath("journals")};
    RunRecord record;
    RunControl control{record};
    std::promise<void> gate;

    Fixture() {
        history.Append("a.cn", Filed("京ICP备1号"), now - kDay);
        history.Append("b.cn", Filed("京ICP备2号"), now - kDay);
        history.Flush();
        record.Start(list);
        journal.Begin(listText, RunSettings{});
        control.SetJournal(&journal);
        control.SetHistory(&history);
        control.Background([held = gate.get_future().share()] { held.wait(); });
    }
    ~Fixture() { Release(); }
    void Release() {
        if (!released) gate.set_value();
        released = true;
    }
    // Asks the next line the plan gives and answers it with `result`.
    RunPlan::Verdict AskNext(const Result& result) {
        const RunPlan::Step step = control.Plan().Next(0);
        if (step.kind != RunPlan::Kind::Ask) return {};
        control.Plan().Started(step, 0);
        return control.Took(step.entry, record.Domain(step.entry), result, 0);
    }
    bool released = false;
};

}  // namespace

class TestRunControl : public QObject {
    Q_OBJECT

private slots:
    // Answers that come while the previous answers are looked for go into
    // the record and the journal at once, and into the history only once
    // the search is done, so that it never takes a line's new answer for its
    // earlier one; what waits for the search (an export) runs right after.
    void answersWhileSearching() {
        Fixture f;
        QSignalSpy found(&f.control, &RunControl::HistoryFound);
        f.control.NewRecord(true, f.list);
        f.control.Plan().Begin(RunSettings{}, false, 3, 3);
        QVERIFY(!f.control.BeginRunHistory(0, f.now));
        QVERIFY(f.control.Searching());
        bool exported = false;
        f.control.WhenHistoryKnown([&] { exported = true; });

        QVERIFY(f.AskNext(Filed("京ICP备9号")).done);  // a.cn: another filing now
        QVERIFY(f.AskNext(Filed("京ICP备2号")).done);  // b.cn: the same
        QCOMPARE(f.record.AnsweredCount(), 2);
        QVERIFY(!exported);
        QVERIFY(!f.control.History()->Known());
        QCOMPARE(f.control.ChangedCount(), 0);
        QCOMPARE(f.history.Count(), 2);  // held back

        f.Release();
        QVERIFY(found.wait());
        QVERIFY(exported);
        QVERIFY(f.control.History()->Known());
        QCOMPARE(f.control.ChangedCount(), 1);
        QCOMPARE(f.history.Count(), 4);
        QCOMPARE(found.count(), 1);

        f.journal.Close();
        const JournalRun back = JournalRun::LoadLast(f.dir.filePath("journals"));
        RunRecord replayed;
        replayed.Start(f.list);
        QCOMPARE(replayed.Replay(back), 2);
    }

    // With reuse on, the run waits for the previous answers; then the young
    // ones stand for lookups, journaled, not kept again.
    void reuseWaitsForTheSearch() {
        Fixture f;
        QSignalSpy found(&f.control, &RunControl::HistoryFound);
        f.control.NewRecord(true, f.list);
        f.control.Plan().Begin(RunSettings{}, false, 3, 3);
        QVERIFY(f.control.BeginRunHistory(7, f.now));
        f.Release();
        QVERIFY(found.wait());
        int reused = 0;
        for (;;) {
            const RunPlan::Step step = f.control.Plan().Next(0);
            if (step.kind != RunPlan::Kind::Reuse) break;
            const Result result = f.control.Reuse(step);
            QCOMPARE(result.outcome, Outcome::Filed);
            ++reused;
        }
        QCOMPARE(reused, 2);
        QCOMPARE(f.record.AnsweredCount(), 2);
        QCOMPARE(f.history.Count(), 2);
    }

    // One pass of the shared fill: answers from the history take no slot,
    // the line without one is asked, and the run completes once it is back.
    void fillSlots() {
        Fixture f;
        QSignalSpy found(&f.control, &RunControl::HistoryFound);
        f.control.NewRecord(true, f.list);
        f.control.Plan().Begin(RunSettings{}, false, 1, 3);
        f.control.BeginRunHistory(7, f.now);
        f.Release();
        QVERIFY(found.wait());
        QList<int> asked, reused;
        int out = 0;
        const auto fill = [&] {
            return f.control.FillSlots([] { return qint64(0); }, [&] { return out < 1; },
                                       [&](const RunPlan::Step& step) {
                                           asked << step.entry;
                                           ++out;
                                           return true;
                                       },
                                       [&](int entry, const Result&) { reused << entry; });
        };
        RunControl::Fill pass = fill();
        QCOMPARE(reused, QList<int>({0, 1}));
        QCOMPARE(asked, QList<int>({2}));
        QCOMPARE(pass.started, 1);
        QVERIFY(!pass.complete && !pass.passSpent && !pass.wait);
        f.control.Took(2, "c.cn", Filed("京ICP备3号"), 0);
        --out;
        pass = fill();
        QVERIFY(pass.complete);
        QCOMPARE(f.record.AnsweredCount(), 3);
    }

    // A new record while the last one's search still goes neither waits for
    // it nor takes its answers: only the new record's search is reported.
    void newRecordDuringSearch() {
        Fixture f;
        QSignalSpy found(&f.control, &RunControl::HistoryFound);
        f.control.NewRecord(true, List("x.cn"));
        f.control.NewRecord(true, f.list);
        f.Release();
        QVERIFY(found.wait());
        QTest::qWait(50);
        QCOMPARE(found.count(), 1);
        QVERIFY(f.control.History()->PreviousOf(1).has_value());
    }

    // At exit the search still going is waited for and every held answer is
    // handed to the history; a record without the history keeps none.
    void finishKeepsHeldAnswers() {
        Fixture f;
        f.control.NewRecord(true, f.list);
        f.control.Plan().Begin(RunSettings{}, false, 3, 3);
        f.control.BeginRunHistory(0, f.now);
        f.AskNext(Filed("京ICP备3号"));
        std::thread release([&f] { f.Release(); });
        f.control.FinishHistory();
        release.join();
        QVERIFY(f.control.History()->Known());
        QCOMPARE(f.history.Count(), 3);

        f.control.NewRecord(false, f.list);
        QCOMPARE(f.control.History(), nullptr);
        QVERIFY(!f.control.Searching());
    }

    // Status panel 0 while a run waits: what the pace does, without the time
    // left where the whole does not fit; when the pace says nothing, what the
    // wait is for.
    void waitStatus() {
        // A run of its own for each wait, over `lines` lines.
        struct Run {
            RunRecord record;
            RunControl control{record};
            Run(const QString& lines, const RunSettings& settings, bool autoPace, int workers) {
                record.Start(List(lines));
                control.Plan().Begin(settings, autoPace, workers, record.Count());
            }
            int AskAt(qint64 now) {
                const RunPlan::Step step = control.Plan().Next(now);
                control.Plan().Started(step, now);
                return step.entry;
            }
        };
        const auto fits = [](const QString&) { return true; };
        const auto tooWide = [](const QString&) { return false; };

        Run interval("a.cn\nb.cn", RunSettings{2, 0, 1}, false, 2);
        interval.AskAt(0);
        RunPlan::Step wait = interval.control.Plan().Next(500);
        QCOMPARE(wait.kind, RunPlan::Kind::Wait);
        QCOMPARE(interval.control.WaitStatus(wait, 500, tooWide), QStringLiteral("等待间隔 1.5秒"));

        Run retry("a.cn", RunSettings{0, 1, 3}, false, 1);
        retry.control.Took(retry.AskAt(0), "a.cn", NoAnswer(), 0);
        wait = retry.control.Plan().Next(0);
        QCOMPARE(wait.kind, RunPlan::Kind::Wait);
        QCOMPARE(retry.control.WaitStatus(wait, 0, fits), QStringLiteral("等待重试: 1个网址"));

        Run paused("a.cn\nb.cn\nc.cn", RunSettings{}, true, 1);
        paused.control.Took(paused.AskAt(0), "a.cn", NoAnswer(Kesta::Reason::HttpStatus, 429, 5),
                            0);
        wait = paused.control.Plan().Next(100);
        QCOMPARE(wait.kind, RunPlan::Kind::Wait);
        QCOMPARE(paused.control.WaitStatus(wait, 100, tooWide),
                 QStringLiteral("服务限流,暂停5秒后继续"));
        // Paced from the start (a remembered pace): the rate, and the time
        // left where it fits.
        Run remembered("a.cn\nb.cn\nc.cn", RunSettings{}, true, 2);
        remembered.control.Plan().StartFrom(2);
        remembered.AskAt(0);
        wait = remembered.control.Plan().Next(100);
        QCOMPARE(wait.kind, RunPlan::Kind::Wait);
        const QString whole = remembered.control.WaitStatus(wait, 100, fits);
        QVERIFY2(whole.startsWith(QStringLiteral("服务限流,每")) &&
                     whole.contains(QStringLiteral(" 预计剩余")),
                 qPrintable(whole));
        QCOMPARE(remembered.control.WaitStatus(wait, 100, tooWide), whole.section(u' ', 0, 0));
    }
};

QTEST_GUILESS_MAIN(TestRunControl)
#include "tst_runcontrol.moc"
