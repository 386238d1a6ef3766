/*
 * Checks how run and history settings survive being stored in an ini file, and how a RunSchedule
 * spaces requests and plans retries. The settings tests write raw values, load them back, then
 * save a known set and load that again. The schedule tests pass every time in as a plain number of
 * milliseconds, so nothing sleeps or reads a clock and each expected wait is exact. Failures reach
 * the schedule as Result values: Failed queues an entry, NextDueAt tells when the earliest is due,
 * and TakeDue hands it back once that time has come.
 */
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "core/RunSchedule.h"
#include "core/RunSettings.h"

using Kesta::Result;

// Lets both types travel inside a QVariant, which is how QTest stores the cells of a data table
// and how QFETCH reads them back.
Q_DECLARE_METATYPE(RunSettings)
Q_DECLARE_METATYPE(Kesta::Result)

namespace {

// A result without an answer: an HTTP status, or a reset connection for 0.
Result NoAnswer(int status, int retryAfterS = -1) {
    // The outcome keeps its default value. A retryAfterS of -1 stands for a reply that named no
    // wait, so the schedule falls back on its own.
    Result r;
    r.reason = status ? Kesta::Reason::HttpStatus : Kesta::Reason::ConnectionLost;
    r.httpStatus = status;
    r.retryAfterS = retryAfterS;
    return r;
}

}  // namespace

// QTest runs each private slot as a test, and calls the slot of the same name ending in _data
// first to fill its table. The test then runs once per row.
class TestSchedule : public QObject {
    Q_OBJECT
private slots:
    void settingsLoad_data() {
        // The stored columns are QVariant so that one table can mix numbers, text and invalid
        // values; the expected column holds what Load must make of them.
        QTest::addColumn<QVariant>("interval");
        QTest::addColumn<QVariant>("retries");
        QTest::addColumn<QVariant>("wait");
        QTest::addColumn<RunSettings>("expected");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << QVariant() << RunSettings{};
        QTest::newRow("in range") << QVariant(2.5) << QVariant(3) << QVariant(60)
                                  << (RunSettings{2.5, 3, 60});
        QTest::newRow("as ini text") << QVariant("0.3") << QVariant("10") << QVariant("3600")
                                     << (RunSettings{0.3, 10, 3600});
        // The interval keeps one decimal, 1.26 becoming 1.3, while retries and wait go to the
        // nearest whole number: 2.6 to 3 and 9.4 to 9.
        QTest::newRow("rounded to a tenth")
            << QVariant(1.26) << QVariant(2.6) << QVariant(9.4) << (RunSettings{1.3, 3, 9});
        // The lower bounds differ: interval and retries may be 0, but the wait before a retry is
        // at least 1 second.
        QTest::newRow("below range")
            << QVariant(-1) << QVariant(-5) << QVariant(0) << (RunSettings{0, 0, 1});
        // 1e12 does not fit a 32-bit int, so the value has to be clamped before it is narrowed;
        // the other order could give any number instead of 10.
        QTest::newRow("above range") << QVariant(1e300) << QVariant(1e12) << QVariant(99999)
                                     << (RunSettings{3600, 10, 3600});
        // Qt parses the text "nan" as a valid double, and NaN fails every comparison, so a range
        // check alone would not catch it. It has to end up as the default like the other two.
        QTest::newRow("not numbers")
            << QVariant("fast") << QVariant("x") << QVariant("nan") << RunSettings{};
    }
    void settingsLoad() {
        QFETCH(QVariant, interval);
        QFETCH(QVariant, retries);
        QFETCH(QVariant, wait);
        QFETCH(RunSettings, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("c.ini");
        {
            // The inner block matters: the QSettings destructor writes pending values to the file,
            // so they are there before the next object opens the same path.
            QSettings stored(path, QSettings::IniFormat);
            stored.setValue("run/interval", interval);
            stored.setValue("run/retries", retries);
            stored.setValue("run/retryWait", wait);
        }
        const RunSettings loaded = RunSettings::Load(QSettings(path, QSettings::IniFormat));
        // Comparing field by field makes a failure show which value differs; QCOMPARE also allows
        // for rounding in floating-point values such as 0.3.
        QCOMPARE(loaded.intervalS, expected.intervalS);
        QCOMPARE(loaded.retries, expected.retries);
        QCOMPARE(loaded.retryWaitS, expected.retryWaitS);

        // What is saved comes back as it was.
        {
            // Saves over the row's values in the same file, so bad ones such as "fast" must be
            // replaced and not merely skipped.
            QSettings out(path, QSettings::IniFormat);
            (RunSettings{0.7, 4, 25}).Save(out);
        }
        QVERIFY(RunSettings::Load(QSettings(path, QSettings::IniFormat)) ==
                (RunSettings{0.7, 4, 25}));
    }

    // 自动调速 is on unless the user turned it off; a stored value that is no
    // yes or no keeps it on.
    void autoPaceKept_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("nothing stored") << QVariant() << true;
        QTest::newRow("off") << QVariant(false) << false;
        QTest::newRow("on") << QVariant(true) << true;
        QTest::newRow("not a yes or no") << QVariant("maybe") << true;
    }
    void autoPaceKept() {
        QFETCH(QVariant, stored);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath("c.ini");
        {
            QSettings out(path, QSettings::IniFormat);
            // An invalid variant writes no key at all, which makes the first row a test of a
            // missing entry.
            if (stored.isValid()) out.setValue("run/autoPace", stored);
        }
        QCOMPARE(RunSettings::Load(QSettings(path, QSettings::IniFormat)).autoPace, expected);
        // Turns off only autoPace, whose default is on, so a Save or Load that skipped it would
        // come back as true and fail the comparison.
        RunSettings off;
        off.autoPace = false;
        {
            QSettings out(path, QSettings::IniFormat);
            off.Save(out);
        }
        QVERIFY(RunSettings::Load(QSettings(path, QSettings::IniFormat)) == off);
    }

    // 记录查询历史 is on and reuse off unless the user set them; a stored
    // value out of range or of the wrong kind is clamped or ignored.
    void historySettingsLoad_data() {
        QTest::addColumn<QVariant>("keep");
        QTest::addColumn<QVariant>("days");
        QTest::addColumn<bool>("expectedKeep");
        QTest::addColumn<int>("expectedDays");
        QTest::addColumn<int>("expectedKeepDays");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << true << 0 << 0;
        QTest::newRow("in range") << QVariant(false) << QVariant(7) << false << 7 << 7;
        QTest::newRow("as ini text") << QVariant("false") << QVariant("365") << false << 365 << 365;
        QTest::newRow("below range") << QVariant(true) << QVariant(-3) << true << 0 << 0;
        // The same 1e12 goes to both day counts and shows their separate caps: 365 for reuseDays
        // and 3650 for keepDays.
        QTest::newRow("above range") << QVariant() << QVariant(1e12) << true << 365 << 3650;
        QTest::newRow("not a yes or no, not a number")
            << QVariant("maybe") << QVariant("week") << true << 0 << 0;
    }
    void historySettingsLoad() {
        QFETCH(QVariant, keep);
        QFETCH(QVariant, days);
        QFETCH(bool, expectedKeep);
        QFETCH(int, expectedDays);
        QFETCH(int, expectedKeepDays);
        QTemporaryDir dir;
        const QString path = dir.filePath("c.ini");
        {
            QSettings out(path, QSettings::IniFormat);
            if (keep.isValid()) out.setValue("history/keep", keep);
            if (days.isValid()) out.setValue("history/reuseDays", days);
            // 保留N天内的历史 is read by the same rules, up to ten years.
            if (days.isValid()) out.setValue("history/keepDays", days);
        }
        const HistorySettings loaded = HistorySettings::Load(QSettings(path, QSettings::IniFormat));
        QCOMPARE(loaded.keep, expectedKeep);
        QCOMPARE(loaded.reuseDays, expectedDays);
        QCOMPARE(loaded.keepDays, expectedKeepDays);
        // The two day counts differ from each other and from the default 0, so swapped or
        // forgotten keys would show.
        const HistorySettings saved{false, 30, 90};
        {
            QSettings out(path, QSettings::IniFormat);
            saved.Save(out);
        }
        QVERIFY(HistorySettings::Load(QSettings(path, QSettings::IniFormat)) == saved);
        // The run's own settings are not touched by them.
        QVERIFY(RunSettings::Load(QSettings(path, QSettings::IniFormat)) == RunSettings{});
    }

    void pace() {
        // With default settings there is no interval, so a request may start in the same
        // millisecond as the last one.
        RunSchedule defaults;
        defaults.Started(1000);
        QCOMPARE(defaults.StartDelay(1000), qint64(0));

        RunSchedule schedule(RunSettings{2.5, 0, 10});
        QCOMPARE(schedule.StartDelay(0), qint64(0));  // the first request never waits
        schedule.Started(1000);
        // The interval of 2.5 s is counted from the start at 1000, so the next may go at 3500:
        // 2500 ms away now, 500 ms away at 3000.
        QCOMPARE(schedule.StartDelay(1000), qint64(2500));
        QCOMPARE(schedule.StartDelay(3000), qint64(500));
        QCOMPARE(schedule.StartDelay(3500), qint64(0));
        // The slot was 3500, so this start is 1500 ms late. The next is due at 7500, not at 6000,
        // and lateness is never made up by a shorter gap.
        schedule.Started(5000);  // late: the next one counts from this start
        QCOMPARE(schedule.StartDelay(5000), qint64(2500));
        // The last start stays 5000, leaving 500 ms at 7000. Had it moved back to 4000, the next
        // would be due at 6500 and the delay would be 0.
        schedule.Started(4000);  // a clock read before the last start cannot pull it back
        QCOMPARE(schedule.StartDelay(7000), qint64(500));
        // Forgets the last start, so the next request counts as a first one again.
        schedule.Clear();
        QCOMPARE(schedule.StartDelay(7000), qint64(0));
    }

    // One entry's attempts, each ending without an answer: the wait before
    // each retry, or -1 where it is not retried.
    void retryWaits_data() {
        // Status 0 means a reset connection. Both lists have one element per attempt, retryAfter
        // in seconds and waits in milliseconds, and a -1 in waits ends the row.
        QTest::addColumn<RunSettings>("settings");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<int>>("retryAfter");
        QTest::addColumn<QList<qint64>>("waits");
        QTest::newRow("defaults never retry")
            << RunSettings{} << 0 << QList<int>{-1} << QList<qint64>{-1};
        QTest::newRow("reset: doubling")
            << (RunSettings{0, 3, 10}) << 0 << QList<int>{-1, -1, -1, -1}
            << QList<qint64>{10000, 20000, 40000, -1};
        // Doubling goes on from the lengthened wait and not from the configured 10 s: 30 s is
        // followed by 60 s and 120 s, where the base alone would give 20 s and 40 s.
        QTest::newRow("503 Retry-After lengthens, then doubles")
            << (RunSettings{0, 3, 10}) << 503 << QList<int>{30, -1, -1, -1}
            << QList<qint64>{30000, 60000, 120000, -1};
        QTest::newRow("429 Retry-After never shortens")
            << (RunSettings{0, 2, 10}) << 429 << QList<int>{2, 2, 2}
            << QList<qint64>{10000, 20000, -1};
        // The second wait would be 2 s by doubling, but the 60 s asked for is longer and wins.
        QTest::newRow("later Retry-After")
            << (RunSettings{0, 2, 1}) << 429 << QList<int>{-1, 60, -1}
            << QList<qint64>{1000, 60000, -1};
        // The cap holds for the doubled wait too: 3600 s would become 7200 s and stays at 3600 s.
        QTest::newRow("capped at an hour")
            << (RunSettings{0, 3, 1000}) << 500 << QList<int>{3600, -1, -1, -1}
            << QList<qint64>{3600000, 3600000, 3600000, -1};
        QTest::newRow("404 not retried")
            << (RunSettings{0, 3, 10}) << 404 << QList<int>{-1} << QList<qint64>{-1};
    }
    void retryWaits() {
        QFETCH(RunSettings, settings);
        QFETCH(int, status);
        QFETCH(QList<int>, retryAfter);
        QFETCH(QList<qint64>, waits);
        RunSchedule schedule(settings);
        qint64 now = 5000;
        for (int i = 0; i < waits.size(); ++i) {
            // The same entry fails again on each pass, so the schedule must remember its used
            // retries and last wait even after TakeDue has removed it from the queue.
            const bool retried = schedule.Failed(7, NoAnswer(status, retryAfter[i]), now);
            QCOMPARE(retried, waits[i] >= 0);
            if (!retried) break;
            QCOMPARE(schedule.Waiting(), 1);
            QCOMPARE(schedule.NextDueAt(), std::optional<qint64>(now + waits[i]));
            // One millisecond early must yield nothing, and the exact due time must yield the
            // entry.
            QVERIFY(!schedule.TakeDue(now + waits[i] - 1));
            QCOMPARE(schedule.TakeDue(now + waits[i]), std::optional<int>(7));
            QCOMPARE(schedule.Waiting(), 0);
            // Moves the pretended clock to the moment of the retry, from which the next wait is
            // counted.
            now += waits[i];
        }
    }

    void onlyTransientRetried_data() {
        QTest::addColumn<Result>("result");
        QTest::addColumn<bool>("retried");
        Result connect;
        connect.reason = Kesta::Reason::ConnectFailed;
        Result timedOut;
        timedOut.reason = Kesta::Reason::TimedOut;
        Result noRow;
        noRow.reason = Kesta::Reason::NoDetailsRow;
        Result notFiled;
        notFiled.outcome = Kesta::Outcome::NotFiled;
        Result filed;
        filed.outcome = Kesta::Outcome::Filed;
        filed.filing = "x";
        QTest::newRow("no connection") << connect << true;
        QTest::newRow("timed out") << timedOut << true;
        QTest::newRow("502") << NoAnswer(502) << true;
        QTest::newRow("403") << NoAnswer(403) << false;
        QTest::newRow("page without details row") << noRow << false;
        QTest::newRow("not filed") << notFiled << false;
        QTest::newRow("filed") << filed << false;
    }
    void onlyTransientRetried() {
        QFETCH(Result, result);
        QFETCH(bool, retried);
        // Five retries are allowed, so a refusal here comes from the kind of result and not from a
        // used-up count.
        RunSchedule schedule(RunSettings{0, 5, 1});
        QCOMPARE(schedule.Failed(0, result, 0), retried);
        QCOMPARE(schedule.Waiting(), int(retried));
    }

    void dueOrderAndClear() {
        RunSchedule schedule(RunSettings{0, 2, 10});
        QVERIFY(schedule.Failed(3, NoAnswer(0), 0));        // due at 10000
        QVERIFY(schedule.Failed(1, NoAnswer(503, 20), 0));  // 20000
        QVERIFY(schedule.Failed(2, NoAnswer(0), 500));      // 10500
        // Refused without moving the due time, which is still 10000 below, and without using up a
        // retry, as the second one granted at 40000 shows.
        QVERIFY(!schedule.Failed(3, NoAnswer(0), 600));     // already waiting
        QCOMPARE(schedule.Waiting(), 3);
        QCOMPARE(schedule.NextDueAt(), std::optional<qint64>(10000));
        // All three are due by 30000, yet each call hands out one, earliest due first: 10000,
        // 10500, 20000. That gives 3, 2, 1, which is not the order they were added in.
        QCOMPARE(schedule.TakeDue(30000), std::optional<int>(3));
        QCOMPARE(schedule.TakeDue(30000), std::optional<int>(2));
        QCOMPARE(schedule.TakeDue(30000), std::optional<int>(1));
        QVERIFY(!schedule.TakeDue(30000));

        QVERIFY(schedule.Failed(3, NoAnswer(0), 40000));   // its second retry
        QVERIFY(!schedule.Failed(3, NoAnswer(0), 80000));  // none left
        // A fresh entry with its own count, still waiting when Clear empties the queue.
        QVERIFY(schedule.Failed(4, NoAnswer(0), 80000));
        schedule.Clear();
        QCOMPARE(schedule.Waiting(), 0);
        QVERIFY(!schedule.NextDueAt());
        QVERIFY(!schedule.TakeDue(qint64(1e9)));
        // A restart gives every entry its retries again.
        schedule.Restart(RunSettings{0, 1, 10});
        // Entry 3 was granted two retries earlier, more than the one now allowed, so it is
        // accepted only if its count began anew.
        QVERIFY(schedule.Failed(3, NoAnswer(0), 0));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
