#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <future>

#include "Answers.h"
#include "TestFiles.h"
#include "core/JournalFormat.h"
#include "core/JournalRun.h"
#include "core/RunJournal.h"
#include "core/RunRecord.h"
#include "core/TextLines.h"

using Kesta::Outcome;
using Kesta::Reason;
using Kesta::Result;

namespace {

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

// A whole record of the journal's format.
QByteArray RecordOf(JournalFormat::Type type, const QByteArray& body) {
    std::string out;
    const qsizetype start = JournalFormat::Open(out, type);
    out.append(body.constData(), size_t(body.size()));
    JournalFormat::Finish(out, start);
    return QByteArray(out.data(), qsizetype(out.size()));
}

// An outcome record's body as RunJournal writes it, with any outcome and reason.
QByteArray OutcomeBody(int entry, const QString& domain, quint8 outcome, quint8 reason) {
    std::string out;
    JournalFormat::Put<qint32>(out, entry);
    out.push_back(char(outcome));
    out.push_back(char(reason));
    JournalFormat::Put<quint16>(out, 0);
    JournalFormat::Put<qint32>(out, -1);
    JournalFormat::Put<quint32>(out, quint32(domain.size()));
    JournalFormat::Put<quint32>(out, 0);
    for (const QChar c : domain) JournalFormat::Put<quint16>(out, c.unicode());
    return QByteArray(out.data(), qsizetype(out.size()));
}

QByteArray SettingsBody(const RunSettings& settings, int extraBytes) {
    std::string out;
    JournalFormat::Put<qint32>(out, qint32(settings.IntervalMs()));
    JournalFormat::Put<qint32>(out, settings.retries);
    JournalFormat::Put<qint32>(out, settings.retryWaitS);
    out.append(size_t(extraBytes), '\x01');
    return QByteArray(out.data(), qsizetype(out.size()));
}

// A journal folder that cannot be used while this lives: moved aside, with a
// file standing where it was.
struct Blocked {
    QString folder;
    explicit Blocked(const QString& f) : folder(f) {
        QDir().rename(folder, folder + ".aside");
        QFile file(folder);
        file.open(QIODevice::WriteOnly);
    }
    ~Blocked() {
        QFile::remove(folder);
        QDir().rename(folder + ".aside", folder);
    }
};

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
        RunSettings manual{0, 0, 10};
        manual.autoPace = false;
        QVERIFY(journal.Resume(run, manual));
        run = JournalRun();
        QCOMPARE(journal.Path(), path);
        journal.Append(4, "c.com", Filed("x"));
        journal.Close();
        run = JournalRun::Read(path);
        QList<Line> all = kLines;
        all << Line{4, "c.com", Filed("x")};
        CompareLines(run, all);
        QCOMPARE(run.Resumes(), 1);
        QVERIFY(run.Settings() == manual);

        // A run journaled before the pace learnt by itself resumes without it.
        journal.Close();
        {
            QByteArray bytes = ReadAll(path);
            bytes +=
                RecordOf(JournalFormat::Type::Resume, SettingsBody(RunSettings{0.5, 3, 20}, 0));
            WriteAll(path, bytes);
        }
        RunSettings firstVersion{0.5, 3, 20};
        firstVersion.autoPace = false;
        QVERIFY(JournalRun::Read(path).Settings() == firstVersion);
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
            QVERIFY(journal.Resume(JournalRun::Take(path), RunSettings{}));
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
        // A newer version's journal is left to it: not restored here.
        if (damage == "newer")
            QCOMPARE(JournalRun::LoadLast(dir.path()).Status(), JournalRun::State::None);
        const JournalRun run =
            damage == "newer" ? JournalRun::Take(path) : JournalRun::LoadLast(dir.path());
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
        QVERIFY(!third.Resume(JournalRun::Take(second.Path()), RunSettings{}));

        // A new run of the first supersedes the unheld ones, never a held one.
        first.Close();
        QVERIFY(first.Begin("c.com\n", RunSettings{}));
        first.Flush();  // pruned on the journal's thread
        QVERIFY(QFileInfo::exists(second.Path()));
        QCOMPARE(QDir(dir.path()).entryList({"*.journal"}).size(), 2);
    }

    // A run whose journal could not be started, or whose restored journal
    // could not be continued, journals nothing: 继续查询 never writes into
    // the journal of the run before it.
    void noJournalOfItsOwn_data() {
        QTest::addColumn<bool>("failedAtResume");
        QTest::newRow("开始 failed") << false;
        QTest::newRow("继续查询 of a restored run failed") << true;
    }
    void noJournalOfItsOwn() {
        QFETCH(bool, failedAtResume);
        QTemporaryDir dir;
        const QString folder = dir.filePath("journal");
        RunJournal journal(folder);
        QVERIFY(journal.Begin("a.com\nb.com", RunSettings{}));
        journal.Append(0, "a.com", Filed("1"));
        journal.Append(1, "b.com", Filed("2"));
        journal.Complete();
        journal.Close();
        const QString first = journal.Path();
        const QByteArray firstBytes = ReadAll(first);
        int reports = 0;
        journal.SetFailureHandler([&](const QString&) { ++reports; });
        if (failedAtResume) {
            QVERIFY(!journal.Resume(JournalRun::Take(dir.filePath("none")), RunSettings{}));
        } else {
            Blocked blocked(folder);
            QVERIFY(!journal.Begin("c.com\nd.com", RunSettings{}));
        }
        QCOMPARE(reports, 1);
        QVERIFY(!journal.Continue(RunSettings{}));
        journal.Append(0, "c.com", Filed("3"));
        journal.Complete();
        journal.Close();
        QCOMPARE(ReadAll(first), firstBytes);
        QVERIFY(JournalRun::Read(first).Completed());
    }

    // Restore offers the newest journal that can be continued; one that
    // cannot never hides it, and a new run removes only what it supersedes.
    void restoreOffersResumable() {
        QTemporaryDir dir;
        const auto unfinished = [&](const QString& list) {
            RunJournal journal(dir.path());
            journal.Begin(list, RunSettings{});
            journal.Append(0, list.section('\n', 0, 0), Filed("1"));
            journal.Close();
            return journal.Path();
        };
        const QString a = unfinished("a.com\nb.com");
        QThread::msleep(20);
        const QString c = unfinished("c.com\nd.com");
        QThread::msleep(20);
        // Killed before its list reached the disk: the newest, and empty.
        const QString b = dir.filePath("run-b.journal");
        WriteAll(b, QByteArray());

        JournalRun offered = JournalRun::LoadLast(dir.path());
        QVERIFY(offered.CanResume());
        QCOMPARE(offered.Path(), c);
        QCOMPARE(offered.ListText(), QString("c.com\nd.com"));
        offered = JournalRun();
        // 开始 after the offer: the offered run and the empty one go, the
        // older run that was never offered stays and comes next.
        RunJournal next(dir.path());
        QVERIFY(next.Begin("e.com", RunSettings{}, c));
        next.Flush();  // pruned on the journal's thread
        QVERIFY(!QFileInfo::exists(c));
        QVERIFY(!QFileInfo::exists(b));
        QVERIFY(QFileInfo::exists(a));
        next.Close();
        QCOMPARE(JournalRun::LoadLast(dir.path()).Path(), next.Path());
        next.Complete();
        QVERIFY(next.Continue(RunSettings{}));
        next.Complete();
        next.Close();
        QCOMPARE(JournalRun::LoadLast(dir.path()).Path(), a);
    }

    // What a new run removes of the folder's other journals.
    void prune_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("kept");
        QTest::newRow("completed") << "completed" << false;
        QTest::newRow("damaged") << "damaged" << false;
        QTest::newRow("left by a kill before its name") << "new" << false;
        QTest::newRow("unfinished, offered and superseded") << "offered" << false;
        QTest::newRow("unfinished, never offered") << "unfinished" << true;
        QTest::newRow("held by a live run") << "held" << true;
        QTest::newRow("a newer version's") << "newer" << true;
        QTest::newRow("a record this version cannot read") << "unreadable" << true;
    }
    void prune() {
        QFETCH(QString, kind);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        QString path;
        WriteSmall(dir.path(), &path);
        QByteArray bytes = ReadAll(path);
        std::unique_ptr<RunJournal> held;
        if (kind == "completed") {
            bytes += RecordOf(JournalFormat::Type::Completed, {});
        } else if (kind == "damaged") {
            bytes[20] = char(bytes[20] ^ 1);
        } else if (kind == "new") {
            QVERIFY(QFile::rename(path, path + ".new"));
            path += ".new";
        } else if (kind == "held") {
            held = std::make_unique<RunJournal>(dir.path());
            QVERIFY(held->Begin("x.com", RunSettings{}));
            held->Flush();
            path = held->Path();
        } else if (kind == "newer") {
            qToLittleEndian<quint32>(JournalFormat::kVersion + 1, bytes.data() + 8);
            qToLittleEndian<quint32>(JournalFormat::Crc(0, bytes.constData(), 12),
                                     bytes.data() + 12);
        } else if (kind == "unreadable") {
            bytes += RecordOf(JournalFormat::Type(42), "later");
        }
        if (!held) WriteAll(path, bytes);
        RunJournal next(dir.path());
        QVERIFY(next.Begin("e.com", RunSettings{}, kind == "offered" ? path : QString()));
        next.Flush();  // pruned on the journal's thread
        QCOMPARE(QFileInfo::exists(path), kept);
    }

    // A new run's Begin does not wait for the disk: the last run's file is
    // synced on the journal's thread, and pruned only after that.
    void beginLeavesTheSyncToTheWriter() {
        QTemporaryDir dir;
        std::promise<void> gate;
        const std::shared_future<void> held = gate.get_future().share();
        std::atomic<bool> armed{false};
        std::atomic<int> heldSyncs{0};
        // Set while no journal thread runs; holds only once armed.
        RunJournalTesting::beforeSync = [&] {
            if (!armed) return;
            ++heldSyncs;
            held.wait();
        };
        const auto inert = qScopeGuard([] { RunJournalTesting::beforeSync = {}; });
        {
            RunJournal journal(dir.path());
            QVERIFY(journal.Begin(kList, RunSettings{}));
            journal.Append(0, "a.com", Filed("京ICP备1号"));
            journal.Flush();  // written, not synced yet
            const QString first = journal.Path();
            armed = true;
            auto begun = std::async(std::launch::async,
                                    [&] { return journal.Begin("e.com", RunSettings{}); });
            const bool returned =
                begun.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            const bool firstKept = QFileInfo::exists(first);
            gate.set_value();
            QVERIFY(returned);
            QVERIFY(begun.get());
            QVERIFY(firstKept);
            journal.Flush();
            QVERIFY(!QFileInfo::exists(first));
            armed = false;
        }
        QVERIFY(heldSyncs >= 1);
    }

    // A sound record this version cannot read leaves the journal to the
    // version that wrote it: read past, shown, never continued or cut. A
    // longer settings record is read by its known part.
    void unknownRecord_data() {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("resumable");
        QTest::newRow("a reason added later")
            << RecordOf(JournalFormat::Type::Outcome,
                        OutcomeBody(5, "n.com", quint8(Outcome::NoAnswer), 17))
            << false;
        QTest::newRow("an outcome added later")
            << RecordOf(JournalFormat::Type::Outcome, OutcomeBody(5, "n.com", 9, 0)) << false;
        QTest::newRow("a record type added later")
            << RecordOf(JournalFormat::Type(42), "later") << false;
        QTest::newRow("settings shorter than known")
            << RecordOf(JournalFormat::Type::Settings, "\x01\x02") << false;
        QTest::newRow("settings with a field added later")
            << RecordOf(JournalFormat::Type::Resume, SettingsBody(RunSettings{0.5, 3, 20}, 2))
            << true;
    }
    void unknownRecord() {
        QFETCH(QByteArray, record);
        QFETCH(bool, resumable);
        QTemporaryDir dir;
        QString path;
        const QList<qint64> ends = WriteSmall(dir.path(), &path);
        QByteArray bytes = ReadAll(path);
        bytes.insert(ends[2], record);
        WriteAll(path, bytes);

        JournalRun run = JournalRun::LoadLast(dir.path());
        QCOMPARE(run.Path(), path);
        QCOMPARE(run.ListText(), kList);
        // Everything after it is read too.
        CompareLines(run, kLines);
        if (resumable) {
            QVERIFY(run.CanResume());
            QVERIFY(run.Settings() == (RunSettings{0.5, 3, 20}));
            QCOMPARE(run.Resumes(), 1);
            return;
        }
        QCOMPARE(run.Status(), JournalRun::State::ReadOnly);
        QVERIFY(!run.CanResume());
        QVERIFY(run.Problem().contains(QString::number(ends[2])));
        RunJournal journal(dir.path());
        QVERIFY(!journal.Resume(run, RunSettings{}));
        run = JournalRun();
        QVERIFY(!journal.Resume(JournalRun::Take(path), RunSettings{}));
        QCOMPARE(ReadAll(path), bytes);
    }

    // Lines added to the list during the run: a restore knows each entry's
    // domain, also of a line still out at the kill, and never makes an entry
    // whose domain it cannot know.
    void addedLines_data() {
        QTest::addColumn<QStringList>("journaled");  // "line N domain" or "outcome N domain"
        QTest::addColumn<QStringList>("domains");    // the record's entries afterwards
        QTest::addColumn<int>("toAsk");
        QTest::newRow("added, the later one answered")
            << QStringList{"line 2 c.com", "line 3 d.com", "outcome 3 d.com"}
            << QStringList{"a.com", "b.com", "c.com", "d.com"} << 3;
        QTest::newRow("an empty last line typed into")
            << QStringList{"line 2 c.com"} << QStringList{"a.com", "b.com", "c.com"} << 3;
        QTest::newRow("answers in another order, no lines")
            << QStringList{"outcome 3 d.com", "outcome 2 c.com"}
            << QStringList{"a.com", "b.com", "c.com", "d.com"} << 2;
        QTest::newRow("an answer past a line never named")
            << QStringList{"outcome 0 a.com", "outcome 1 b.com", "outcome 4 e.com"}
            << QStringList{"a.com", "b.com", ""} << 1;
    }
    void addedLines() {
        QFETCH(QStringList, journaled);
        QFETCH(QStringList, domains);
        QFETCH(int, toAsk);
        QTemporaryDir dir;
        RunJournal journal(dir.path());
        // Three lines at the start, the last one empty (the window asks it as it is).
        QVERIFY(journal.Begin("a.com\nb.com\n\n", RunSettings{}));  // entry 2 is ""
        for (const QString& item : journaled) {
            const QStringList f = item.split(' ');
            if (f[0] == "line")
                journal.AddLine(f[1].toInt(), f[2]);
            else
                journal.Append(f[1].toInt(), f[2], Filed("ICP-" + f[2]));
        }
        journal.Close();
        const JournalRun run = JournalRun::Read(journal.Path());
        TextLines list;
        list.SetText(run.ListText());
        RunRecord record;
        record.Start(list);
        record.Replay(run);
        QStringList got;
        for (int e = 0; e < record.Count(); ++e) got << record.Domain(e);
        QCOMPARE(got, domains);
        QCOMPARE(record.ToAskCount(), toAsk);
        for (int e = record.NextToAsk(0); e >= 0; e = record.NextToAsk(e + 1))
            QVERIFY2(!record.Domain(e).isEmpty() || e == 2, qPrintable(QString::number(e)));
        QVERIFY(record.Count() <= domains.size());
    }

    // Two resumers of one journal: the one that takes it first continues it,
    // the other is refused and cuts nothing, even if it read the journal
    // before the first took it.
    void resumersDoNotCut() {
        QTemporaryDir dir;
        QString path;
        WriteSmall(dir.path(), &path);
        const JournalRun early = JournalRun::Read(path);  // read, not taken
        JournalRun first = JournalRun::Take(path);
        QVERIFY(first.CanResume());
        const JournalRun second = JournalRun::Take(path);
        QCOMPARE(second.Status(), JournalRun::State::CannotResume);
        QVERIFY(second.Problem().contains("in use"));

        RunJournal a(dir.path());
        QVERIFY(a.Resume(first, RunSettings{}));
        first = JournalRun();
        a.Append(4, "e.com", Filed("5"));
        a.Complete();
        a.Close();
        const QByteArray done = ReadAll(path);
        RunJournal b(dir.path());
        QVERIFY(!b.Resume(early, RunSettings{}));
        b.Append(5, "f.com", Filed("6"));
        b.Close();
        QCOMPARE(ReadAll(path), done);
        const JournalRun after = JournalRun::Read(path);
        QVERIFY(after.Completed());
        QCOMPARE(after.Count(), kLines.size() + 1);
    }

    // A journal made huge by a hole, or claiming a record of 4 GiB: read
    // without room for its length, each whole record before it kept.
    void huge_data() {
        QTest::addColumn<bool>("claim");
        QTest::newRow("100 GiB of hole after the records") << false;
        QTest::newRow("a record claiming 4 GiB, then a hole") << true;
    }
    void huge() {
        QFETCH(bool, claim);
        QTemporaryDir dir;
        QString path;
        WriteSmall(dir.path(), &path);
        if (claim) {
            QByteArray head(JournalFormat::kRecordHead, '\0');
            qToLittleEndian<quint32>(0xFFFFFFF0u, head.data());
            head[4] = char(JournalFormat::Type::Outcome);
            WriteAll(path, ReadAll(path) + head);
        }
        if (::truncate(QFile::encodeName(path).constData(), qint64(100) << 30) != 0)
            QSKIP("no sparse file of 100 GiB here");
        const JournalRun read = JournalRun::Read(path);
        QVERIFY2(read.CanResume(), qPrintable(read.Problem()));
        CompareLines(read, kLines);
        JournalRun run = JournalRun::LoadLast(dir.path());
        QCOMPARE(run.Path(), path);
        // Continuing it cuts the hole off.
        RunJournal journal(dir.path());
        QVERIFY(journal.Resume(run, RunSettings{}));
        journal.Close();
        QVERIFY(QFileInfo(path).size() < 4096);
    }

    // A journal that failed during the run still says its run completed, so
    // the finished run is never restored as unfinished: the mark is written
    // at the end once there is room, else the journal goes.
    void completedAfterFailure_data() {
        QTest::addColumn<bool>("roomAgain");
        QTest::newRow("room again at the end") << true;
        QTest::newRow("the disk still full") << false;
    }
    void completedAfterFailure() {
        QFETCH(bool, roomAgain);
        QTemporaryDir dir;
        RunJournal journal(dir.path());
        QVERIFY(journal.Begin(kList, RunSettings{}));
        journal.Flush();
        const QString path = journal.Path();
        signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = rlim_t(QFileInfo(path).size() + 100);
        setrlimit(RLIMIT_FSIZE, &small);
        for (int i = 0; i < 20; ++i) journal.Append(i, "a.com", Filed("x"));
        journal.Flush();
        QVERIFY(journal.Failed());
        if (roomAgain) setrlimit(RLIMIT_FSIZE, &old);
        journal.Complete();
        journal.Flush();
        setrlimit(RLIMIT_FSIZE, &old);
        QCOMPARE(JournalRun::LoadLast(dir.path()).Status(), JournalRun::State::None);
        QCOMPARE(QFileInfo::exists(path), roomAgain);
        if (roomAgain) QVERIFY(JournalRun::Read(path).Completed());
        journal.Close();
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
