// The pace remembered per service in the history file, beside the answers.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "Answers.h"
#include "core/AnswerHistory.h"
#include "core/PaceMemory.h"
#include "core/TextLines.h"

namespace {

constexpr qint64 kNoon = 1797220800;  // 2026-12-14 12:00:00 in Beijing
const QString kService = QStringLiteral("http://127.0.0.1:8080");

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestPaceMemory : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString Path(const QString& name) const { return dir_.filePath(name); }

private slots:
    // Kept per service, the latest over the earlier, used only while younger
    // than the limit and not dated ahead of the clock.
    void recall_data() {
        QTest::addColumn<qint64>("learntAt");
        QTest::addColumn<bool>("used");
        QTest::newRow("just now") << kNoon << true;
        QTest::newRow("six days") << kNoon - 6 * kDay << true;
        QTest::newRow("seven days") << kNoon - 7 * kDay << false;
        QTest::newRow("a year") << kNoon - 365 * kDay << false;
        QTest::newRow("ahead of the clock") << kNoon + 60 << false;
    }
    void recall() {
        QFETCH(qint64, learntAt);
        QFETCH(bool, used);
        const QString path = Path(QStringLiteral("%1.sqlite3").arg(QTest::currentDataTag()));
        PaceMemory memory(path);
        QVERIFY(!memory.Recall(kService, kNoon));  // no file: nothing, no file made
        QVERIFY(!QFile::exists(path));
        QVERIFY(memory.Remember(kService, 3.0, learntAt - 10));
        QVERIFY(memory.Remember(kService, 5.6, learntAt));
        QVERIFY(memory.Remember(QStringLiteral("http://other"), 9, kNoon));
        const auto pace = memory.Recall(kService, kNoon);
        QCOMPARE(pace.has_value(), used);
        if (used) {
            QCOMPARE(pace->perSecond, 5.6);
            QCOMPARE(pace->at, learntAt);
        }
        QVERIFY(!memory.Remember(kService, 0, kNoon));  // nothing learnt: nothing kept
        QVERIFY(!memory.Remember(kService, qQNaN(), kNoon));
        QCOMPARE(memory.Recall(kService, kNoon).has_value(), used);
    }

    // 忘记 forgets one service's pace, no other; forgetting where nothing
    // was kept is no harm.
    void forget() {
        PaceMemory memory(Path(QStringLiteral("forget.sqlite3")));
        QVERIFY(!memory.Forget(kService));
        QVERIFY(memory.Remember(kService, 2, kNoon));
        QVERIFY(memory.Remember(QStringLiteral("http://other"), 4, kNoon));
        QVERIFY(memory.Forget(kService));
        QVERIFY(!memory.Recall(kService, kNoon));
        QCOMPARE(memory.Recall(QStringLiteral("http://other"), kNoon)->perSecond, 4.0);
    }

    // The pace and the answers share one file whichever comes first: the
    // history of answers reads and writes a file the pace made, and the
    // pace one the answers made.
    void sharesTheHistoryFile() {
        const QString path = Path(QStringLiteral("shared.sqlite3"));
        QVERIFY(PaceMemory(path).Remember(kService, 2.5, kNoon));
        {
            AnswerHistory history(path);
            QString failure;
            history.SetFailureHandler([&](const QString& why) { failure = why; });
            Kesta::Result filed;
            filed.outcome = Kesta::Outcome::Filed;
            filed.filing = QStringLiteral("ICP-1");
            history.Append(QStringLiteral("a.cn"), filed, kNoon);
            history.Flush();
            TextLines list;
            list.SetText(QStringLiteral("a.cn\n"));
            QCOMPARE(history.Previous(list).At(0).filing, QStringLiteral("ICP-1"));
            QVERIFY(history.Clear());
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
        }
        // Clearing the answers keeps the pace.
        QCOMPARE(PaceMemory(path).Recall(kService, kNoon)->perSecond, 2.5);

        const QString second = Path(QStringLiteral("answers-first.sqlite3"));
        {
            AnswerHistory history(second);
            Kesta::Result notFiled;
            notFiled.outcome = Kesta::Outcome::NotFiled;
            history.Append(QStringLiteral("b.cn"), notFiled, kNoon);
            history.Flush();
        }
        QVERIFY(PaceMemory(second).Remember(kService, 1.5, kNoon));
        QCOMPARE(PaceMemory(second).Recall(kService, kNoon)->perSecond, 1.5);
        QCOMPARE(AnswerHistory(second).Count(), 1);
    }

    // A file that is no history: nothing remembered, nothing kept, the file
    // left as it was, and no failure.
    void notAHistory() {
        const QString path = Path(QStringLiteral("garbage.sqlite3"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray garbage(8192, 'x');
        file.write(garbage);
        file.close();
        PaceMemory memory(path);
        QVERIFY(!memory.Recall(kService, kNoon));
        QVERIFY(!memory.Remember(kService, 2, kNoon));
        QVERIFY(!memory.Forget(kService));
        QCOMPARE(ReadAll(path), garbage);
        // A folder where the file should be.
        QVERIFY(QDir().mkpath(Path(QStringLiteral("folder.sqlite3"))));
        QVERIFY(!PaceMemory(Path(QStringLiteral("folder.sqlite3"))).Remember(kService, 2, kNoon));
    }

    void shownText() {
        QCOMPARE(PaceMemoryText::Shown(std::nullopt), QStringLiteral("尚未测得"));
        const qint64 at = QDateTime(QDate(2026, 12, 17), QTime(13, 0)).toSecsSinceEpoch();
        QCOMPARE(PaceMemoryText::Shown(RememberedPace{5.63, at}),
                 QStringLiteral("上次测得: 每秒5.6个, 12-17 13:00"));
    }
};

QTEST_GUILESS_MAIN(TestPaceMemory)
#include "tst_pacememory.moc"
