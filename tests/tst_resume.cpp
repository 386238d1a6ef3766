#include <signal.h>

#include <QSettings>
#include <QtTest>

#include "ScriptServer.h"
#include "Unit1.h"
#include "core/JournalFormat.h"
#include "core/JournalRun.h"
#include "core/ResultExport.h"
#include "core/RunJournal.h"
#include "widgets/Dialogs.h"
#include "widgets/Memo.h"
#include "widgets/StatusBar.h"

// The real program (kesta_journal_probe) killed and started again: its run
// comes back from the journal and 继续查询 finishes it as if nothing had
// happened; a journal that cannot be trusted never stops a run.
namespace {

const QString kUnfinished = QStringLiteral("上次查询未完成");
const QString kCannotResume = QStringLiteral("上次查询无法续查");
const QString kJournalFailed = QStringLiteral("无法记录进度,不能续查");
const QString kNotAsked = QStringLiteral("未查询");
constexpr int kAnswerMs = 120;
constexpr int kLines = 12;

// f… filed, n… not filed, x… a page without the details row.
QByteArray PageFor(const QByteArray& domain) {
    if (domain.startsWith('x')) return "<html><body>busy</body></html>";
    const QByteArray filing = domain.startsWith('f') ? "ICP-" + domain : QByteArray("none");
    return "<table><tr><td "
           "width=\"7%\"><b>\xE8\xAF\xA6\xE7\xBB\x86\xE4\xBF\xA1\xE6\x81\xAF</b></td>"
           "<td><a href=\"/d\" target=\"_blank\">" +
           filing + "</a></td></tr></table>";
}

QString DomainAt(int i) {
    return QString(QLatin1StringView("fnx").at(i % 3)) + QString::number(i) + QStringLiteral(".cn");
}

struct Probe {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QString Output() { return QString::fromUtf8(process->readAllStandardOutput()); }
};

}  // namespace

class TestResume : public QObject {
    Q_OBJECT
    ScriptServer server_{[](ScriptServer::Conn& c) {
        if (!c.Sleep(kAnswerMs)) return;
        c.Send(ScriptServer::Answer(200, "text/html; charset=UTF-8", PageFor(c.Domain())));
    }};
    QTemporaryDir dir_;
    QString list_;
    QString longList_;  // for a run that outlasts another's
    QString journals_;
    QByteArray reference_;

    Probe Start(const QStringList& args, const QString& picture = QString()) {
        Probe probe;
        if (!picture.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("PROBE_PICTURE"), picture);
            probe.process->setProcessEnvironment(env);
        }
        probe.process->setProcessChannelMode(QProcess::SeparateChannels);
        probe.process->setReadChannel(QProcess::StandardOutput);
        probe.process->start(
            QCoreApplication::applicationDirPath() + QStringLiteral("/kesta_journal_probe"),
            QStringList{server_.BaseUrl()} + args);
        return probe;
    }
    // The probe's panel 0 texts, once it has ended by itself.
    QStringList Finish(Probe& probe, int wantCode = 0) {
        if (!probe.process->waitForFinished(60000)) {
            probe.process->kill();
            probe.process->waitForFinished();
            qWarning() << "the probe did not finish";
            return {};
        }
        [&] {
            QCOMPARE(probe.process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(probe.process->exitCode(), wantCode);
        }();
        return Panels(probe.Output());
    }
    static QStringList Panels(const QString& output) {
        QStringList panels;
        for (const QString& line : output.split(u'\n')) {
            if (line.startsWith(QStringLiteral("panel0="))) panels << line.mid(7);
        }
        return panels;
    }
    // Whether the journal of a run of the list file holds its list.
    bool JournalHasList(const QString& listFile) const {
        const qint64 listEnd = JournalFormat::kHeaderSize + JournalFormat::kRecordOverhead +
                               2 * QFile(listFile).size();
        for (const QFileInfo& f : QDir(journals_).entryInfoList({QStringLiteral("*.journal")}))
            if (f.size() >= listEnd) return true;
        return false;
    }
    QByteArray ReadCsv(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QString CsvPath(const QString& name) const { return dir_.filePath(name); }
    // 自动调速 for the probes, in the configuration of the test's own home.
    static void SetAutoPace(bool on) {
        QSettings(QCoreApplication::applicationName(), QCoreApplication::applicationName())
            .setValue(QStringLiteral("run/autoPace"), on);
    }
    void ClearJournals() {
        QDir(journals_).removeRecursively();
        QFile::remove(journals_);
    }

private slots:
    void initTestCase() {
        QCoreApplication::setApplicationName(QStringLiteral("Domvela"));
        // The probes' runs in the run's own steps: every third line is a page
        // without the details row, which 自动调速 takes for a block page.
        SetAutoPace(false);
        journals_ = RunJournal::DefaultFolder();
        QVERIFY(dir_.isValid());
        list_ = dir_.filePath(QStringLiteral("list.txt"));
        longList_ = dir_.filePath(QStringLiteral("long.txt"));
        for (const auto& [path, count] :
             {std::pair{list_, kLines}, std::pair{longList_, 10 * kLines}}) {
            QStringList domains;
            for (int i = 0; i < count; ++i) domains << DomainAt(i);
            QFile list(path);
            QVERIFY(list.open(QIODevice::WriteOnly));
            list.write(domains.join(u'\n').toUtf8());
        }

        ClearJournals();
        Probe whole =
            Start({QStringLiteral("run"), list_, QStringLiteral("2"), CsvPath("ref.csv")});
        Finish(whole);
        reference_ = ReadCsv(CsvPath("ref.csv"));
        QCOMPARE(reference_.count("\r\n"), kLines + 1);
        QVERIFY(!reference_.contains(kNotAsked.toUtf8()));
    }
    void init() { ClearJournals(); }

    // Each number is how many lookups one start of the program begins before
    // it is killed (-1: until the last line is asked); the last start
    // continues to the end.
    void killed_data() {
        QTest::addColumn<QList<int>>("kills");
        QTest::newRow("before the first answer") << QList<int>{1};
        QTest::newRow("in the middle") << QList<int>{kLines / 2};
        QTest::newRow("while the last line is asked") << QList<int>{-1};
        QTest::newRow("in the middle, then during 继续查询") << QList<int>{kLines / 3, 3};
    }
    void killed() {
        QFETCH(QList<int>, kills);
        const QByteArray last = "/search/" + DomainAt(kLines - 1).toUtf8();
        for (int k = 0; k < kills.size(); ++k) {
            const int before = server_.Accepted();
            Probe probe = k == 0 ? Start({QStringLiteral("run"), list_, QStringLiteral("2")})
                                 : Start({QStringLiteral("resume"), CsvPath("part.csv")});
            const auto due = [&] {
                if (kills[k] < 0) {
                    const QList<QByteArray> seen = server_.Requests().mid(before);
                    return std::any_of(seen.begin(), seen.end(),
                                       [&](const QByteArray& r) { return r.contains(last + ' '); });
                }
                return server_.Accepted() - before >= kills[k];
            };
            // Killed once its journal holds the list: a kill within the very
            // first moment of a run leaves no run to restore.
            QTRY_VERIFY_WITH_TIMEOUT(
                (due() && JournalHasList(list_)) || probe.process->state() == QProcess::NotRunning,
                30000);
            if (probe.process->state() == QProcess::NotRunning) {
                QCOMPARE(probe.process->exitCode(), 3);
                QSKIP("no 继续查询 in this build: nothing to kill during it");
            }
            probe.process->kill();  // SIGKILL
            QVERIFY(probe.process->waitForFinished());
            QCOMPARE(probe.process->exitStatus(), QProcess::CrashExit);
        }

        Probe last_ = Start({QStringLiteral("resume"), CsvPath("out.csv")});
        QVERIFY(last_.process->waitForFinished(60000));
        const QStringList panels = Panels(last_.Output());
        QVERIFY2(!panels.isEmpty() && panels.first() == kUnfinished, qPrintable(panels.join(u'|')));
        const QByteArray csv = ReadCsv(CsvPath("out.csv"));
        if (last_.process->exitCode() == 3) {
            // The restored record alone: every line once, each as the whole
            // run found it or not asked yet.
            const QList<QByteArray> rows = csv.split('\n'), want = reference_.split('\n');
            QCOMPARE(rows.size(), want.size());
            for (int i = 0; i < rows.size(); ++i) {
                if (rows[i] == want[i]) continue;
                QVERIFY2(rows[i].startsWith(want[i].left(want[i].indexOf(',') + 1)) &&
                             rows[i].contains(kNotAsked.toUtf8()),
                         rows[i].constData());
            }
            QSKIP("no 继续查询 in this build: only the restored record was checked");
        }
        QCOMPARE(last_.process->exitCode(), 0);
        QCOMPARE(csv, reference_);
    }

    // The journal of a window's run killed midway keeps its 自动调速, as
    // the 设置 page had it.
    void autoPaceJournaled_data() {
        QTest::addColumn<bool>("autoPace");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }
    void autoPaceJournaled() {
        QFETCH(bool, autoPace);
        SetAutoPace(autoPace);
        const int before = server_.Accepted();
        Probe probe = Start({QStringLiteral("run"), list_, QStringLiteral("2")});
        QTRY_VERIFY_WITH_TIMEOUT(server_.Accepted() - before >= 3 && JournalHasList(list_), 30000);
        probe.process->kill();
        QVERIFY(probe.process->waitForFinished());
        SetAutoPace(false);
        const JournalRun run = JournalRun::LoadLast(journals_);
        QCOMPARE(run.Status(), JournalRun::State::Resumable);
        QCOMPARE(run.Settings().autoPace, autoPace);
    }

    // What a restored window holds, read from a journal written as a run
    // would: the lists, the record in list order with its reasons, the bar.
    void restoredWindow() {
        Kesta::Result lost;
        lost.reason = Kesta::Reason::HttpStatus;
        lost.httpStatus = 503;
        {
            RunJournal journal(journals_);
            QVERIFY(journal.Begin(QStringLiteral("a.cn\n b.cn\nc.cn\nd.cn"), RunSettings()));
            journal.Append(2, QStringLiteral("c.cn"), lost);
            journal.Append(1, QStringLiteral("b.cn"),
                           {Kesta::Outcome::Filed, QStringLiteral("ICP-b")});
            journal.Append(2, QStringLiteral("c.cn"),
                           {Kesta::Outcome::Filed, QStringLiteral("ICP-c")});
            journal.Append(4, QStringLiteral("added.cn"), lost);  // a line added during the run
        }
        TForm1 form;
        form.RestoreLastRun();
        QCOMPARE(form.StatusBar1->PanelText(0), kUnfinished);
        QCOMPARE(form.Memo_UrlList->toPlainText(), QStringLiteral("a.cn\n b.cn\nc.cn\nd.cn"));
        QCOMPARE(form.GroupBox1->title(), QStringLiteral("共查询4网址"));
        QCOMPARE(form.Memo_Log->toPlainText(), QStringLiteral("b.cn ICP-b\nc.cn ICP-c\n"));
        QCOMPARE(form.ProgressBar1->maximum(), 4);
        QCOMPARE(form.ProgressBar1->value(), 3);
        // 继续查询 would ask a.cn and d.cn, never asked, and added.cn again.
        QCOMPARE(form.Record.ToAskCount(), 3);
        QCOMPARE(QString::fromUtf8(ResultExport::Csv(form.Record)).split(QStringLiteral("\r\n")),
                 (QStringList{QStringLiteral("域名,备案号,结果,说明"),
                              QStringLiteral("a.cn,,未查询,"), QStringLiteral("b.cn,ICP-b,已备案,"),
                              QStringLiteral("c.cn,ICP-c,已备案,"), QStringLiteral("d.cn,,未查询,"),
                              QStringLiteral("added.cn,,未得到结果,") +
                                  ResultExport::CsvField(Kesta::ReasonText(lost)),
                              QString()}));
    }

    // A journal holding a record only a later version can read: its run is
    // shown, said to be impossible to continue, and never removed by 开始.
    void readOnlyRestored() {
        QString path;
        {
            RunJournal journal(journals_);
            QVERIFY(journal.Begin(QStringLiteral("a.cn\nb.cn"), RunSettings()));
            journal.Append(1, QStringLiteral("b.cn"),
                           {Kesta::Outcome::Filed, QStringLiteral("ICP-b")});
            journal.Close();
            path = journal.Path();
        }
        {
            std::string later;
            JournalFormat::Finish(later, JournalFormat::Open(later, JournalFormat::Type(42)));
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write(later.data(), qint64(later.size()));
        }
        const QByteArray bytes = ReadCsv(path);
        Kesta::SetBaseUrl(server_.BaseUrl());
        TForm1 form;
        form.RestoreLastRun();
        QCOMPARE(form.StatusBar1->PanelText(0), kCannotResume);
        QCOMPARE(form.Memo_UrlList->toPlainText(), QStringLiteral("a.cn\nb.cn"));
        QCOMPARE(form.Memo_Log->toPlainText(), QStringLiteral("b.cn ICP-b\n"));
        form.XianCheng->setText(QStringLiteral("1"));
        // 开始 asks first, as after any unfinished run; starting over leaves
        // the journal as it is.
        TDialogsTesting::answerBoxes = true;
        TDialogsTesting::answers = {QStringLiteral("重新开始")};
        form.Button3->click();
        TDialogsTesting::answerBoxes = false;
        QCOMPARE(TDialogsTesting::boxes.size(), 1);
        TDialogsTesting::boxes.clear();
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->PanelText(0), QStringLiteral("查询完成"), 30000);
        QCOMPARE(ReadCsv(path), bytes);
    }

    // Lines added to the list during a window's run are journaled as they are
    // dispatched, so that a restore knows their domains whatever came back.
    void addedLinesJournaled() {
        Kesta::SetBaseUrl(server_.BaseUrl());
        TForm1 form;
        form.Memo_UrlList->setPlainText(QStringLiteral("f0.cn\nf1.cn"));
        form.XianCheng->setText(QStringLiteral("1"));
        form.Button3->click();
        form.Memo_UrlList->setPlainText(QStringLiteral("f0.cn\nf1.cn\nf2.cn\nn3.cn"));
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->PanelText(0), QStringLiteral("查询完成"), 30000);
        QCOMPARE(form.Record.Count(), 4);
        form.Journal()->Close();
        const JournalRun run = JournalRun::Read(form.Journal()->Path());
        QCOMPARE(run.LineCount(), 2);
        QCOMPARE(run.LineAt(0).entry, 2);
        QCOMPARE(run.LineAt(0).domain, QStringLiteral("f2.cn"));
        QCOMPARE(run.LineAt(1).entry, 3);
        QCOMPARE(run.LineAt(1).domain, QStringLiteral("n3.cn"));
    }

    // A journal left in each state; then the program starts and a run of its
    // own completes.
    void faults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("saidAtStart");  // empty: nothing
        QTest::addColumn<bool>("cannotJournal");
        QTest::newRow("cut inside the header") << "cut 10" << kCannotResume << false;
        QTest::newRow("cut after the header") << "cut header" << kCannotResume << false;
        QTest::newRow("cut inside the list") << "cut list-3" << kCannotResume << false;
        QTest::newRow("cut after the list") << "cut list" << kUnfinished << false;
        QTest::newRow("cut after an outcome") << "cut outcome" << kUnfinished << false;
        QTest::newRow("cut inside an outcome") << "cut outcome+7" << kUnfinished << false;
        QTest::newRow("random bytes") << "random" << kCannotResume << false;
        QTest::newRow("a newer version (left to it)") << "newer" << QString() << false;
        QTest::newRow("the data folder is a file") << "no folder" << QString() << true;
    }
    void faults() {
        QFETCH(QString, fault);
        QFETCH(QString, saidAtStart);
        QFETCH(bool, cannotJournal);

        const QString list = QStringLiteral("a.cn\nb.cn\nc.cn");
        const QString path = journals_ + QStringLiteral("/left.journal");
        {
            RunJournal journal(journals_);
            QVERIFY(journal.Begin(list, RunSettings()));
            journal.Append(0, QStringLiteral("a.cn"),
                           {Kesta::Outcome::Filed, QStringLiteral("ICP-a")});
            Kesta::Result notFiled;
            notFiled.outcome = Kesta::Outcome::NotFiled;
            journal.Append(1, QStringLiteral("b.cn"), notFiled);
            journal.Close();
            QVERIFY(QFile::rename(journal.Path(), path));
        }
        using namespace JournalFormat;
        const qint64 header = kHeaderSize, listEnd = header + kRecordOverhead + 2 * list.size();
        const qint64 outcome =
            listEnd + kRecordOverhead + kSettingsSize + kRecordOverhead + kOutcomeFixed + 2 * 9;
        const QMap<QString, qint64> cuts{
            {"cut 10", 10},        {"cut header", header},   {"cut list-3", listEnd - 3},
            {"cut list", listEnd}, {"cut outcome", outcome}, {"cut outcome+7", outcome + 7}};
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (cuts.contains(fault)) {
            QVERIFY(file.resize(cuts[fault]));
        } else if (fault == QStringLiteral("random")) {
            QByteArray noise(int(file.size()), '\0');
            QRandomGenerator rng(20);
            for (char& c : noise) c = char(rng.bounded(256));
            file.write(noise);
        } else if (fault == QStringLiteral("newer")) {
            QByteArray head = file.read(kHeaderSize);
            qToLittleEndian<quint32>(kVersion + 1, head.data() + 8);
            qToLittleEndian<quint32>(Crc(0, head.constData(), 12), head.data() + 12);
            file.seek(0);
            file.write(head);
        } else if (fault == QStringLiteral("no folder")) {
            file.close();
            ClearJournals();
            QFile blocker(journals_);  // a file where the folder would be
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        file.close();

        Probe probe = Start({QStringLiteral("run"), list_, QStringLiteral("2"), CsvPath("f.csv")});
        const QStringList panels = Finish(probe);
        QVERIFY2(!panels.isEmpty(), "the program did not start");
        if (saidAtStart.isEmpty()) {
            QCOMPARE_NE(panels.first(), kUnfinished);
            QCOMPARE_NE(panels.first(), kCannotResume);
        } else {
            QCOMPARE(panels.first(), saidAtStart);
        }
        QCOMPARE(panels.count(kJournalFailed), cannotJournal ? 1 : 0);
        QCOMPARE(panels.count(kCannotResume), saidAtStart == kCannotResume ? 1 : 0);
        QCOMPARE(panels.last(), QStringLiteral("查询完成"));
        QCOMPARE(ReadCsv(CsvPath("f.csv")), reference_);
        // The new run removed what it superseded, never a newer version's.
        if (!cannotJournal) QCOMPARE(QFileInfo::exists(path), fault == QStringLiteral("newer"));
    }

    // The command-line program and the window continue each other's runs
    // from the same journal: a window killed half way is finished by
    // domvela-cli --resume, and a domvela-cli run interrupted half way is
    // restored and finished by the window; both end with the export of a
    // run that went straight through.
    void windowAndCliContinueEachOther() {
        const auto cli = [this](QProcess& process, const QStringList& args) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DOMVELA_LOOKUP_BASE_URL"), server_.BaseUrl());
            process.setProcessEnvironment(env);
            process.start(QStringLiteral(DOMVELA_CLI), args);
        };

        int before = server_.Accepted();
        Probe window = Start({QStringLiteral("run"), list_, QStringLiteral("2")});
        QTRY_VERIFY_WITH_TIMEOUT(server_.Accepted() - before >= kLines / 2 && JournalHasList(list_),
                                 30000);
        window.process->kill();
        QVERIFY(window.process->waitForFinished());
        const QFileInfoList left = QDir(journals_).entryInfoList({QStringLiteral("*.journal")});
        QCOMPARE(left.size(), 1);
        QProcess resumed;
        // Without the history, whose columns the window's export here has not.
        cli(resumed, {QStringLiteral("--resume"), left[0].filePath(), QStringLiteral("-o"),
                      CsvPath("by-cli.csv"), QStringLiteral("--no-history")});
        QVERIFY(resumed.waitForFinished(30000));
        QVERIFY2(resumed.exitCode() == 1, resumed.readAllStandardError());  // x… lines: no answer
        QCOMPARE(ReadCsv(CsvPath("by-cli.csv")), reference_);

        ClearJournals();
        QVERIFY(QDir().mkpath(journals_));
        before = server_.Accepted();
        QProcess interrupted;
        cli(interrupted, {QStringLiteral("-j"), QStringLiteral("2"), QStringLiteral("--journal"),
                          journals_ + QStringLiteral("/cli.journal"), list_});
        QTRY_VERIFY_WITH_TIMEOUT(server_.Accepted() - before >= kLines / 2, 30000);
        ::kill(pid_t(interrupted.processId()), SIGINT);
        QVERIFY(interrupted.waitForFinished(30000));
        QCOMPARE(interrupted.exitCode(), 130);
        Probe restored = Start({QStringLiteral("resume"), CsvPath("by-window.csv")});
        const QStringList panels = Finish(restored);
        QVERIFY2(!panels.isEmpty() && panels.first() == kUnfinished, qPrintable(panels.join(u'|')));
        QCOMPARE(ReadCsv(CsvPath("by-window.csv")), reference_);
    }

    // Two windows at once: the second neither restores nor touches the
    // first's journal, and the first's run comes back after a kill.
    void twoInstances() {
        const int before = server_.Accepted();
        Probe first = Start({QStringLiteral("run"), longList_, QStringLiteral("1")});
        QTRY_VERIFY_WITH_TIMEOUT(JournalHasList(longList_) && server_.Accepted() > before, 30000);
        Probe second =
            Start({QStringLiteral("run"), list_, QStringLiteral("4"), CsvPath("second.csv")});
        const QStringList panels = Finish(second);
        QVERIFY(!panels.contains(kUnfinished) && !panels.contains(kCannotResume) &&
                !panels.contains(kJournalFailed));
        QCOMPARE(ReadCsv(CsvPath("second.csv")), reference_);

        first.process->kill();
        QVERIFY(first.process->waitForFinished());
        // The restored window, for a look.
        Probe again =
            Start({QStringLiteral("resume"), CsvPath("again.csv")},
                  QCoreApplication::applicationDirPath() + QStringLiteral("/resume-restored.png"));
        QVERIFY(again.process->waitForFinished(60000));
        QCOMPARE(Panels(again.Output()).value(0), kUnfinished);
    }
};

QTEST_MAIN(TestResume)
#include "tst_resume.moc"
