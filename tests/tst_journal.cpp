#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "core/JournalFormat.h"
#include "core/JournalRun.h"
#include "core/RunJournal.h"

using Kesta::Outcome;
using Kesta::Reason;
using Kesta::Result;

namespace {

Result Filed(const QString& filing) {
    Result r;
    r.outcome = Outcome::Filed;
    r.filing = filing;
    return r;
}

Result NoAnswer(Reason reason, int status = 0, int retryAfterS = -1) {
    Result r;
    r.reason = reason;
    r.httpStatus = status;
    r.retryAfterS = retryAfterS;
    return r;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A line's outcome the way the tests append and compare them.
struct Line {
    int entry;
    QString domain;
    Result result;
};

const QString kList = QStringLiteral("a.com\r\n例子.中国\n\n") + QChar(0xD800) + "x.cn\n";
const QList<Line> kLines = {
    {0, "a.com", Filed(QStringLiteral("京ICP备12345678号-1"))},
    {2, QStringLiteral("例子.中国"), NoAnswer(Reason::HttpStatus, 503, 7)},
    {1, QString(QChar(0xD800)) + "x.cn", Result{Outcome::NotFiled, {}, Reason::None, 0, -1}},
    {3, "b.com", NoAnswer(Reason::NoDetailsRow)},
};

void CompareLines(const JournalRun& run, const QList<Line>& lines) {
    QCOMPARE(run.Count(), lines.size());
    for (int k = 0; k < lines.size(); ++k) {
        const JournalEntry e = run.At(k);
        QCOMPARE(e.entry, lines[k].entry);
        QCOMPARE(e.domain, lines[k].domain);
        QCOMPARE(e.result.outcome, lines[k].result.outcome);
        QCOMPARE(e.result.filing, lines[k].result.filing);
        QCOMPARE(e.result.reason, lines[k].result.reason);
        QCOMPARE(e.result.httpStatus, lines[k].result.httpStatus);
        QCOMPARE(e.result.retryAfterS, lines[k].result.retryAfterS);
    }
}

// A journal of kList and kLines, and the file's size after each step: the
// list and settings, then each line.
QList<qint64> WriteSmall(const QString& folder, QString* path) {
    RunJournal journal(folder);
    journal.Begin(kList, RunSettings{1.5, 2, 30});
    journal.Flush();
    *path = journal.Path();
    QList<qint64> ends{QFileInfo(*path).size()};
    for (const Line& line : kLines) {
        journal.Append(line.entry, line.domain, line.result);
        journal.Flush();
        ends << QFileInfo(*path).size();
    }
    return ends;
}

}  // namespace

class TestJournal : public QObject {
    Q_OBJECT
private slots:
    void roundTripAndResume() {
        QTemporaryDir dir;
        QString path;
        WriteSmall(dir.path(), &path);
        QVERIFY(path.startsWith(dir.path()));

        JournalRun run = JournalRun::LoadLast(dir.path());
        QVERIFY(run.CanResume());
        QCOMPARE(run.Path(), path);
        QCOMPARE(run.ListText(), kList);
        QVERIFY(run.Settings() == (RunSettings{1.5, 2, 30}));
        QVERIFY(!run.Completed());
        QCOMPARE(run.Resumes(), 0);
        CompareLines(run, kLines);
        // Held by this window until it continues or lets go.
        QCOMPARE(JournalRun::LoadLast(dir.path()).Status(), JournalRun::State::None);

        // 继续查询 appends to the same file under the settings of now, also
        // after a restore let go of what it read.
        run.ReleaseContents();
        QCOMPARE(run.Count(), 0);
        QVERIFY(run.ListText().isEmpty());
        RunJournal journal(dir.path());
        QVERIFY(journal.Resume(run, (RunSettings{0, 0, 10})));
        run = JournalRun();
        QCOMPARE(journal.Path(), path);
        journal.Append(4, "c.com", Filed("x"));
        journal.Close();
        run = JournalRun::Read(path);
        QList<Line> all = kLines;
        all << Line{4, "c.com", Filed("x")};
        CompareLines(run, all);
        QCOMPARE(run.Resumes(), 1);
        QVERIFY(run.Settings() == RunSettings{});
        QVERIFY(!run.Completed());

        run = JournalRun::LoadLast(dir.path());
        QVERIFY(journal.Resume(run, RunSettings{}));
        journal.Complete();
        journal.Close();
        run = JournalRun::Read(path);
        QVERIFY(run.Completed());
        QCOMPARE(run.Count(), all.size());
        // A completed run is not restored.
        QCOMPARE(JournalRun::LoadLast(dir.path()).Status(), JournalRun::State::None);
    }

    // 继续查询 in the same session, with the journal still open and after it
    // was closed.
    void continueOwnRun() {
        QTemporaryDir dir;
        RunJournal journal(dir.path());
        QVERIFY(journal.Begin(kList, RunSettings{}));
        journal.Append(0, "a.com", Filed("1"));
        journal.Complete();
        QVERIFY(journal.Continue(RunSettings{2, 1, 5}));
        journal.Append(1, "b.com", Filed("2"));
        journal.Close();
        QVERIFY(journal.Continue(RunSettings{0, 3, 5}));
        journal.Append(2, "c.com", Filed("3"));
        journal.Close();
        const JournalRun run = JournalRun::Read(journal.Path());
        QCOMPARE(run.Count(), 3);
        QCOMPARE(run.At(2).domain, QString("c.com"));
        QCOMPARE(run.Resumes(), 2);
        QVERIFY(!run.Completed());
        QVERIFY(run.Settings() == (RunSettings{0, 3, 5}));
    }

    // Cut at every byte of a small journal, as a kill or a full disk leaves
    // it: the reader keeps the whole records before the cut, and continuing
    // drops the torn rest, so what is appended next is read back too.
    void truncated() {
        QTemporaryDir dir;
        QString path;
        const QList<qint64> ends = WriteSmall(dir.path(), &path);
        const QByteArray whole = ReadAll(path);
        QCOMPARE(whole.size(), ends.last());
        const qint64 listEnd =
            ends.first() - (JournalFormat::kRecordOverhead + JournalFormat::kSettingsSize);
        for (qint64 cut = 0; cut <= whole.size(); ++cut) {
            WriteAll(path, whole.left(cut));
            const JournalRun run = JournalRun::Read(path);
            if (cut < listEnd) {
                QVERIFY2(run.Status() == JournalRun::State::CannotResume,
                         qPrintable(QString::number(cut)));
                continue;
            }
            QVERIFY2(run.CanResume(), qPrintable(QString::number(cut)));
            const qsizetype whole_lines =
                std::upper_bound(ends.begin() + 1, ends.end(), cut) - ends.begin() - 1;
            CompareLines(run, kLines.mid(0, whole_lines));
            QCOMPARE(run.Settings(),
                     cut >= ends.first() ? (RunSettings{1.5, 2, 30}) : RunSettings{});
        }
        // Continue after cuts inside a record and at a boundary.
        for (const qint64 cut : {ends[2] + 3, ends[3] - 1, ends[3]}) {
            WriteAll(path, whole.left(cut));
            RunJournal journal(dir.path());
            QVERIFY(journal.Resume(JournalRun::Read(path), RunSettings{}));
            journal.Append(9, "z.com", Filed("y"));
            journal.Close();
            QList<Line> expected = kLines.mid(0, cut == ends[3] ? 3 : 2);
            expected << Line{9, "z.com", Filed("y")};
            CompareLines(JournalRun::Read(path), expected);
        }
    }

    void damaged_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("lines");  // -1: cannot be resumed
        QTest::newRow("empty file") << "empty" << -1;
        QTest::newRow("random bytes") << "random" << -1;
        QTest::newRow("newer version") << "newer" << -1;
        QTest::newRow("header bit") << "flip 9" << -1;
        QTest::newRow("list bit") << "flip 30" << -1;
        QTest::newRow("third line's bit") << "flip third" << 2;
        QTest::newRow("last byte") << "flip last" << 3;
        QTest::newRow("garbage after the end") << "append" << 4;
    }
    void damaged() {
        QFETCH(QString, damage);
        QFETCH(int, lines);
        QTemporaryDir dir;
        QString path;
        const QList<qint64> ends = WriteSmall(dir.path(), &path);
        QByteArray bytes = ReadAll(path);
        if (damage == "empty") {
            bytes.clear();
        } else if (damage == "random") {
            bytes.resize(4096);
            QRandomGenerator(20).fillRange(reinterpret_cast<quint32*>(bytes.data()), 1024);
        } else if (damage == "newer") {
            qToLittleEndian<quint32>(JournalFormat::kVersion + 1, bytes.data() + 8);
            qToLittleEndian<quint32>(JournalFormat::Crc(0, bytes.constData(), 12),
                                     bytes.data() + 12);
        } else if (damage == "append") {
            bytes += QByteArray(100, '\x07');
        } else {
            const QString at = damage.mid(5);
            const qint64 offset = at == "third"  ? ends[2] + 10
                                  : at == "last" ? bytes.size() - 1
                                                 : at.toLongLong();
            bytes[offset] = char(bytes[offset] ^ 0x10);
        }
        WriteAll(path, bytes);
        const JournalRun run = JournalRun::LoadLast(dir.path());
        QCOMPARE(run.Path(), path);
        if (lines < 0) {
            QCOMPARE(run.Status(), JournalRun::State::CannotResume);
            QVERIFY(!run.Problem().isEmpty());
            QCOMPARE(run.Count(), 0);
            // Continuing it is refused, and said once.
            RunJournal journal(dir.path());
            int reports = 0;
            journal.SetFailureHandler([&](const QString&) { ++reports; });
            QVERIFY(!journal.Resume(run, RunSettings{}));
            journal.Append(0, "a.com", Filed("x"));
            QCOMPARE(reports, 1);
            QCOMPARE(ReadAll(path), bytes);
        } else {
            QVERIFY(run.CanResume());
            CompareLines(run, kLines.mid(0, lines));
        }
    }

    // A folder that cannot be made, and a disk that fills up during the run:
    // reported once, then nothing more, and the caller goes on.
    void unwritable() {
        QTemporaryDir dir;
        WriteAll(dir.filePath("file"), "x");
        RunJournal journal(dir.filePath("file/journal"));
        QStringList reports;
        journal.SetFailureHandler([&](const QString& why) { reports << why; });
        QVERIFY(!journal.Begin(kList, RunSettings{}));
        journal.Append(0, "a.com", Filed("x"));
        journal.Complete();
        journal.Flush();
        journal.Close();
        QCOMPARE(reports.size(), 1);
        QVERIFY(journal.Failed());
        QCOMPARE(JournalRun::LoadLast(dir.filePath("file/journal")).Status(),
                 JournalRun::State::None);
        QCOMPARE(JournalRun::Read(dir.filePath("none")).Status(), JournalRun::State::CannotResume);

        // A file size limit stands in for a full disk.
        RunJournal full(dir.path());
        std::atomic<int> fullReports{0};
        full.SetFailureHandler([&](const QString&) { ++fullReports; });
        QVERIFY(full.Begin(kList, RunSettings{}));
        full.Flush();
        signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = rlim_t(QFileInfo(full.Path()).size() + 200);
        setrlimit(RLIMIT_FSIZE, &small);
        for (int i = 0; i < 100; ++i) {
            full.Append(i, "a.com", Filed("x"));
            if (i % 10 == 0) full.Flush();
        }
        full.Flush();
        setrlimit(RLIMIT_FSIZE, &old);
        QVERIFY(full.Failed());
        QCOMPARE(fullReports.load(), 1);
        const qint64 size = QFileInfo(full.Path()).size();
        full.Append(100, "a.com", Filed("x"));
        full.Close();
        QCOMPARE(QFileInfo(full.Path()).size(), size);
        QVERIFY(JournalRun::Read(full.Path()).CanResume());
    }

    // Two windows on one folder: each journals on its own file, neither
    // restores or removes the other's live journal.
    void twoWriters() {
        QTemporaryDir dir;
        RunJournal first(dir.path());
        RunJournal second(dir.path());
        QVERIFY(first.Begin("a.com\n", RunSettings{}));
        QVERIFY(second.Begin("b.com\n", RunSettings{}));  // removes nothing of the first's
        QVERIFY(first.Path() != second.Path());
        first.Append(0, "a.com", Filed("1"));
        second.Append(0, "b.com", Filed("2"));
        first.Flush();
        second.Flush();
        QCOMPARE(JournalRun::LoadLast(dir.path()).Status(), JournalRun::State::None);

        second.Close();  // the second window closes during its run
        const JournalRun last = JournalRun::LoadLast(dir.path());
        QCOMPARE(last.Path(), second.Path());
        QCOMPARE(last.ListText(), QString("b.com\n"));
        // The first window cannot take it over while the restorer holds it.
        RunJournal third(dir.path());
        QVERIFY(!third.Resume(JournalRun::Read(second.Path()), RunSettings{}));

        // A new run of the first supersedes the unheld ones, never a held one.
        first.Close();
        QVERIFY(first.Begin("c.com\n", RunSettings{}));
        QVERIFY(QFileInfo::exists(second.Path()));
        QCOMPARE(QDir(dir.path()).entryList({"*.journal"}).size(), 2);
    }

    // A process killed with SIGKILL while it appends: everything it appended
    // more than a second before is in the journal, in order.
    void killed() {
        QTemporaryDir dir;
        int progress[2];
        QCOMPARE(pipe(progress), 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(progress[0]);
            RunJournal journal(dir.path());
            journal.Begin(kList, RunSettings{});
            for (qint32 i = 0;; ++i) {
                journal.Append(i, QStringLiteral("d%1.com").arg(i), Filed("x"));
                if (i % 64 == 0 && ::write(progress[1], &i, sizeof i) != sizeof i) _exit(1);
                usleep(100);
            }
        }
        ::close(progress[1]);
        qint32 appended = -1;
        QElapsedTimer clock;
        clock.start();
        // No test macro before the kill: a failure must not leave the child running.
        bool reading = true;
        while (reading && clock.elapsed() < 700)
            reading = ::read(progress[0], &appended, sizeof appended) == sizeof appended;
        if (reading) QThread::msleep(1000);
        ::kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ::close(progress[0]);
        QVERIFY(reading);
        QVERIFY(WIFSIGNALED(status));

        const JournalRun run = JournalRun::LoadLast(dir.path());
        QVERIFY(run.CanResume());
        QCOMPARE(run.ListText(), kList);
        QVERIFY2(run.Count() > appended,
                 qPrintable(QStringLiteral("%1 of %2").arg(run.Count()).arg(appended)));
        for (int k = 0; k < run.Count(); k += 97) QCOMPARE(run.At(k).entry, k);
        QCOMPARE(run.At(run.Count() - 1).domain, QStringLiteral("d%1.com").arg(run.Count() - 1));
    }
};

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
