#include <signal.h>

#include <QtTest>

#include "ScriptServer.h"
#include "core/JournalRun.h"
#include "core/RunJournal.h"
#include "core/Version.h"

namespace {

const QByteArray kDetails =
    "<td width=\"7%\"><b>\xE8\xAF\xA6\xE7\xBB\x86\xE4\xBF\xA1\xE6\x81\xAF</b></td>";
const QByteArray kBom = "\xEF\xBB\xBF";
const QByteArray kHeader = kBom +
                           "\xE5\x9F\x9F\xE5\x90\x8D,\xE5\xA4\x87\xE6\xA1\x88\xE5\x8F\xB7,"
                           "\xE7\xBB\x93\xE6\x9E\x9C,\xE8\xAF\xB4\xE6\x98\x8E\r\n";

// "nf*" is not filed, "miss*" gets a 500, "slow*" waits a little, anything
// else is filed as ICP-<domain>; a held domain waits for its release.
ScriptServer::Script Service() {
    return [](ScriptServer::Conn& c) {
        const QByteArray domain = c.Domain();
        if (!c.WaitReleased(domain)) return;
        if (domain.startsWith("slow") && !c.Sleep(150)) return;
        if (domain.startsWith("miss")) {
            c.Send(ScriptServer::Answer(500, "text/plain", "down"));
            return;
        }
        const QByteArray link = domain.startsWith("nf") ? "" : "ICP-" + domain;
        c.Send(ScriptServer::Answer(
            200, "text/html; charset=UTF-8",
            "<html>" + kDetails + "<td><a target=\"_blank\">" + link + "</a></td></html>"));
    };
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray Lines(int count, const QByteArray& prefix) {
    QByteArray text;
    for (int i = 0; i < count; ++i) text += prefix + QByteArray::number(i) + ".cn\n";
    return text;
}

}  // namespace

// The real program, run as a shell runs it, against a scripted service.
class TestCli : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<ScriptServer> server_;

    QString At(const QString& name) const { return dir_.filePath(name); }

    // Starts the program with "@name" in an argument standing for a file of
    // the test's folder.
    void Start(QProcess& cli, QStringList args) {
        for (QString& arg : args) arg.replace(u'@', dir_.path() + u'/');
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DOMVELA_LOOKUP_BASE_URL"), server_->BaseUrl());
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral(DOMVELA_CLI), args);
        QVERIFY(cli.waitForStarted());
    }

    int Run(QStringList args, const QByteArray& input = {}, QByteArray* out = nullptr,
            QByteArray* err = nullptr) {
        QProcess cli;
        Start(cli, args);
        cli.write(input);
        cli.closeWriteChannel();
        if (!cli.waitForFinished(30000)) return -1;
        if (out) *out = cli.readAllStandardOutput();
        if (err) *err = cli.readAllStandardError();
        return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    }

private slots:
    void init() {
        QVERIFY(dir_.isValid());
        server_ = std::make_unique<ScriptServer>(Service());
        for (const QString& name : QDir(dir_.path()).entryList(QDir::Files))
            QFile::remove(At(name));
    }

    void invocation_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");  // standard input; also @in.txt when set
        QTest::addColumn<QByteArray>("stdOut");
        QTest::addColumn<QString>("stdErr");  // a pattern standard error must match
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("written");  // @out.* (and @missed.txt after a '|')

        const QByteArray a = "a.cn ICP-a.cn\n";
        const QByteArray nf = "nf.cn  \xE6\x9C\xAA\xE5\xA4\x87\xE6\xA1\x88\n";
        QTest::newRow("stdin, finishing order")
            << QStringList{} << QByteArray("a.cn\nnf.cn\n") << a + nf << "^$" << 0 << QByteArray();
        QTest::newRow("file then stdin as -, CR and CR LF ends")
            << QStringList{"@in.txt", "-"} << QByteArray("a.cn\r\nnf.cn\r") << a + nf + a + nf
            << "^$" << 0 << QByteArray();
        QTest::newRow("GB18030 file") << QStringList{"@in.txt"}
                                      << QByteArray("\xD6\xD0\xCE\xC4.cn\n")  // 中文.cn
                                      // the service saw the name percent-encoded
                                      << QByteArray(
                                             "\xE4\xB8\xAD\xE6\x96\x87.cn "
                                             "ICP-%E4%B8%AD%E6%96%87.cn\n")
                                      << "^$" << 0 << QByteArray();
        QTest::newRow("--tidy") << QStringList{"--tidy"}
                                << QByteArray(" HTTP://A.cn:80/x?y\na.cn.\n\nnf.cn\n") << a + nf
                                << "^$" << 0 << QByteArray();
        QTest::newRow("-o csv, a line without an answer")
            << QStringList{"-o", "@out.csv"} << QByteArray("a.cn\nmiss.cn\n=x.cn\n") << QByteArray()
            << "^$" << 1
            << kHeader +
                   "a.cn,ICP-a.cn,\xE5\xB7\xB2\xE5\xA4\x87\xE6\xA1\x88,\r\n"
                   "miss.cn,,\xE6\x9C\xAA\xE5\xBE\x97\xE5\x88\xB0\xE7\xBB\x93\xE6\x9E\x9C,"
                   "HTTP \xE7\x8A\xB6\xE6\x80\x81 500\r\n"
                   "'=x.cn,ICP-=x.cn,\xE5\xB7\xB2\xE5\xA4\x87\xE6\xA1\x88,\r\n";
        QTest::newRow("-o txt and --missed")
            << QStringList{"-o", "@out.TXT", "--missed", "@missed.txt"}
            << QByteArray("miss.cn\na.cn\nnf.cn\n") << QByteArray() << "^$" << 1
            << (a + nf).chopped(1) + "|miss.cn\n";
        QTest::newRow("--progress forced off a terminal")
            << QStringList{"--progress"} << QByteArray("a.cn\nmiss.cn\n") << a
            << "\r2/2 done, 1 answers, 1 no answer, [0-9.]+/s, 0:00:00 left\x1b\\[K\n$" << 1
            << QByteArray();
        QTest::newRow("-q over --progress")
            << QStringList{"--progress", "-q"} << QByteArray("a.cn\n") << a << "^$" << 0
            << QByteArray();
        QTest::newRow("--version") << QStringList{"--version"} << QByteArray()
                                   << QByteArray("domvela-cli ") + Kesta::kSoftVersion + "\n"
                                   << "^$" << 0 << QByteArray();
        QTest::newRow("bad option")
            << QStringList{"--frobnicate", "-o", "@out.csv"} << QByteArray("a.cn\n") << QByteArray()
            << "^domvela-cli: usage: .*frobnicate.*\n$" << 2 << QByteArray();
        QTest::newRow("missing file")
            << QStringList{"@nope.txt", "-o", "@out.csv"} << QByteArray("a.cn\n") << QByteArray()
            << "^domvela-cli: .*nope.txt: .*\n$" << 2 << QByteArray();
        QTest::newRow("unwritable output")
            << QStringList{"-o", "@no/such/out.csv", "--missed", "@missed.txt"}
            << QByteArray("a.cn\n") << QByteArray()
            << "^domvela-cli: .*no/such/out.csv: No such file or directory\n$" << 2 << QByteArray();
        QTest::newRow("output of no known format")
            << QStringList{"-o", "@out.xls"} << QByteArray("a.cn\n") << QByteArray()
            << "^domvela-cli: .*out.xls: .*\\.csv or \\.txt\n$" << 2 << QByteArray();
        QTest::newRow("--jobs 0") << QStringList{"--jobs", "0"} << QByteArray("a.cn\n")
                                  << QByteArray() << "^domvela-cli: --jobs: '0' .*\n$" << 2
                                  << QByteArray();
        QTest::newRow("--retries above its range")
            << QStringList{"--retries", "11"} << QByteArray("a.cn\n") << QByteArray()
            << "^domvela-cli: --retries: .*from 0 to 10\n$" << 2 << QByteArray();
    }
    void invocation() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, stdOut);
        QFETCH(QString, stdErr);
        QFETCH(int, status);
        QFETCH(QByteArray, written);
        if (args.contains(QStringLiteral("@in.txt"))) WriteAll(At("in.txt"), input);

        QByteArray out, err;
        QCOMPARE(Run(args, input, &out, &err), status);
        QCOMPARE(out, stdOut);
        QVERIFY2(QRegularExpression(stdErr).match(QString::fromUtf8(err)).hasMatch(), err);

        // What was written; after a refusal nothing at all.
        const QStringList outputs = QDir(dir_.path()).entryList({"out.*", "missed.*"}, QDir::Files);
        if (written.isEmpty()) {
            QCOMPARE(outputs, QStringList());
        } else {
            const QList<QByteArray> parts = written.split('|');
            QCOMPARE(ReadAll(At(outputs.filter("out.").value(0))), parts[0]);
            if (parts.size() > 1) QCOMPARE(ReadAll(At("missed.txt")), parts[1]);
        }
    }

    // The window's bound on concurrent lookups holds here too.
    void jobsAboveTheLimit() {
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DOMVELA_LOOKUP_BASE_URL"), server_->BaseUrl());
        cli.setProcessEnvironment(env);
        cli.start(QStringLiteral("/bin/sh"),
                  {"-c", "ulimit -n 64 && exec \"$0\" -j 200", QStringLiteral(DOMVELA_CLI)});
        cli.write(Lines(300, "d"));
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 2);
        QVERIFY(cli.readAllStandardOutput().isEmpty());
        QVERIFY2(cli.readAllStandardError().startsWith("domvela-cli: --jobs: at most "), "");
        QCOMPARE(server_->Accepted(), 0);
    }

    // Interrupted half way, then resumed from its journal to the end: the
    // same CSV as a run that went straight through.
    void interruptThenResume() {
        const QByteArray list = Lines(40, "slow") + "miss.cn\n";
        QCOMPARE(Run({"-j", "4", "-o", "@whole.csv"}, list), 1);

        QProcess cli;
        Start(cli, {"-j", "4", "--journal", "@run.journal", "-o", "@part.csv", "--missed",
                    "@missed.txt"});
        cli.write(list);
        cli.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(server_->Accepted() >= 50, 20000);  // the first run's 41 and more
        ::kill(pid_t(cli.processId()), SIGINT);
        QVERIFY(cli.waitForFinished(20000));
        QVERIFY2(cli.exitCode() == 130, cli.readAllStandardError());
        const QByteArray part = ReadAll(At("part.csv"));
        QVERIFY2(part.contains("\xE6\x9C\xAA\xE6\x9F\xA5\xE8\xAF\xA2"), part);  // 未查询
        QVERIFY(part.startsWith(kHeader));

        QByteArray out;
        QCOMPARE(Run({"--resume", "@run.journal", "-o", "@resumed.csv"}, {}, &out), 1);
        QCOMPARE(ReadAll(At("resumed.csv")), ReadAll(At("whole.csv")));
        const JournalRun done = JournalRun::Read(At("run.journal"));
        QVERIFY(done.Completed());
        QCOMPARE(done.Resumes(), 1);
    }

    // A second SIGINT does not wait for lookups that hang; what is done is
    // written all the same.
    void secondInterruptAbandons() {
        server_->Hold("held.cn");
        QProcess cli;
        Start(cli, {"-j", "2", "-o", "@out.csv"});
        cli.write("a.cn\nheld.cn\n");
        cli.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(server_->Accepted(), 2, 10000);
        QTest::qWait(300);
        ::kill(pid_t(cli.processId()), SIGINT);
        QTest::qWait(300);
        QCOMPARE(cli.state(), QProcess::Running);  // the first one waits for the lookup
        ::kill(pid_t(cli.processId()), SIGINT);
        QVERIFY(cli.waitForFinished(5000));
        server_->ReleaseAll();
        QCOMPARE(cli.exitCode(), 130);
        QCOMPARE(ReadAll(At("out.csv")),
                 kHeader +
                     "a.cn,ICP-a.cn,\xE5\xB7\xB2\xE5\xA4\x87\xE6\xA1\x88,\r\n"
                     "held.cn,,\xE6\x9C\xAA\xE6\x9F\xA5\xE8\xAF\xA2,\r\n");
    }

    // The window writes its journal with RunJournal, the one implementation
    // of the format: a run it journaled is continued here, and what the
    // program adds reads back as the window would read it.
    void windowJournalResumedAndBack() {
        const QString folder = At("journals");
        QString path;
        {
            RunJournal journal(folder);
            QVERIFY(journal.Begin(QStringLiteral("a.cn\nb.cn\nc.cn"), RunSettings{}));
            journal.Append(0, QStringLiteral("a.cn"), {Kesta::Outcome::Filed, "ICP-a.cn"});
            journal.Append(1, QStringLiteral("b.cn"),
                           {Kesta::Outcome::NoAnswer, {}, Kesta::Reason::ConnectFailed});
            path = journal.Path();
        }
        QByteArray out;
        QCOMPARE(Run({"--resume", path}, {}, &out), 0);
        QCOMPARE(out, QByteArray("b.cn ICP-b.cn\nc.cn ICP-c.cn\n"));
        QCOMPARE(server_->Requests().size(), 2);  // only the lines without an answer

        const JournalRun back = JournalRun::Read(path);
        QVERIFY(back.CanResume());
        QVERIFY(back.Completed());
        QCOMPARE(back.Count(), 4);
        QCOMPARE(back.At(2).domain, QStringLiteral("b.cn"));
        QCOMPARE(back.At(3).result.filing, QStringLiteral("ICP-c.cn"));
    }

    // A line whose lookup was out when its run was killed has no outcome in
    // the journal, though a later line has one: --resume asks it.
    void resumeAsksLinesCutOffByAKill() {
        QString path;
        {
            RunJournal journal(At("journals"));
            QVERIFY(journal.Begin(QStringLiteral("a.cn\nb.cn\nc.cn\nd.cn"), RunSettings{}));
            journal.Append(0, QStringLiteral("a.cn"), {Kesta::Outcome::Filed, "ICP-a.cn"});
            journal.Append(2, QStringLiteral("c.cn"), {Kesta::Outcome::Filed, "ICP-c.cn"});
            path = journal.Path();
        }
        QByteArray out;
        QCOMPARE(Run({"--resume", path}, {}, &out), 0);
        QCOMPARE(out, QByteArray("b.cn ICP-b.cn\nd.cn ICP-d.cn\n"));
        QCOMPARE(server_->Requests().size(), 2);
    }

    // The journal of a run still going is not replaced under it.
    void journalInUseIsRefused() {
        RunJournal live(dir_.path());
        QVERIFY(live.BeginAt(At("run.journal"), QStringLiteral("x.cn"), RunSettings{}));
        QByteArray err;
        QCOMPARE(Run({"--journal", "@run.journal", "-o", "@out.csv"}, "a.cn\n", nullptr, &err), 2);
        QCOMPARE(err, QByteArray("domvela-cli: journal: ") + At("run.journal").toUtf8() +
                          " is in use by another run\n");
        QVERIFY(!QFile::exists(At("out.csv")));
        QCOMPARE(server_->Accepted(), 0);
        live.Close();
        QCOMPARE(JournalRun::Read(At("run.journal")).ListText(), QStringLiteral("x.cn"));
    }

    // The window shows the same version text as the program prints.
    void versionMatchesTheWindow() {
        const QString ui = QString::fromUtf8(ReadAll(QStringLiteral(DOMVELA_FORM_UI)));
        const auto match =
            QRegularExpression("name=\"Edit_SoftVer\".*?name=\"text\">\\s*<string>([^<]*)</string>",
                               QRegularExpression::DotMatchesEverythingOption)
                .match(ui);
        QVERIFY(match.hasMatch());
        QCOMPARE(match.captured(1), QString::fromLatin1(Kesta::kSoftVersion));
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
