// The window's history of answers across runs, against the scripted service:
// the export's change columns, reuse of young answers, a history that cannot
// be read, the 设置 page's controls, 清除历史..., and domvela-cli writing the
// same history during a window run (a file, and a PostgreSQL server with two
// of them).
#include <QAccessible>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <map>
#include <mutex>

#include "Answers.h"
#include "DialogWatch.h"
#include "HistoryServerDialog.h"
#include "PgCluster.h"
#include "ResultCommands.h"
#include "ResultTable.h"
#include "ScriptServer.h"
#include "TestFiles.h"
#include "WindowRun.h"
#include "core/AnswerHistory.h"
#include "core/HistoryServer.h"
#include "core/Lookup.h"
#include "core/RunJournal.h"
#include "core/SqlConnection.h"
#include "widgets/ProgressBar.h"
#include "widgets/StatusBar.h"

namespace {

QByteArray Page(const QByteArray& linkText) {
    return "<html><table><tr><td "
           "width=\"7%\"><b>\xE8\xAF\xA6\xE7\xBB\x86\xE4\xBF\xA1\xE6\x81\xAF</b></td>"
           "<td><a href=\"/d\" target=\"_blank\">" +
           linkText + "</a></td></tr></table></html>";
}

// Answers each domain as the test says now: "notfiled", a status ("503"), or
// any other text as the filing of a filed page (the domain's own "ICP-" name
// by default). Counts the requests of each domain; a held domain waits.
class AnswerServer {
public:
    AnswerServer() : server_([this](ScriptServer::Conn& c) { Serve(c); }) {
        Kesta::SetBaseUrl(server_.BaseUrl());
    }
    void Set(const QByteArray& domain, const QByteArray& answer) {
        std::lock_guard lock(mutex_);
        answers_[domain] = answer;
    }
    int RequestsOf(const QByteArray& domain) {
        std::lock_guard lock(mutex_);
        return requests_[domain];
    }
    int Requests() {
        std::lock_guard lock(mutex_);
        int all = 0;
        for (const auto& [domain, n] : requests_) all += n;
        return all;
    }
    ScriptServer& Server() { return server_; }

private:
    void Serve(ScriptServer::Conn& c) {
        const QByteArray domain = c.Domain();
        QByteArray answer = "ICP-" + domain;
        {
            std::lock_guard lock(mutex_);
            ++requests_[domain];
            const auto it = answers_.find(domain);
            if (it != answers_.end()) answer = it->second;
        }
        if (!c.WaitReleased(domain)) return;
        const QByteArray html = "text/html; charset=UTF-8";
        if (answer == "notfiled") {
            c.Send(ScriptServer::Answer(200, html,
                                        Page("\xE6\x9A\x82\xE6\x97\xA0\xE5\xA4\x87\xE6\xA1\x88"
                                             "\xE4\xBF\xA1\xE6\x81\xAF")));  // 暂无备案信息
        } else if (answer.toInt() >= 400) {
            c.Send(ScriptServer::Answer(answer.toInt(), html, "busy"));
        } else {
            c.Send(ScriptServer::Answer(200, html, Page(answer)));
        }
    }

    std::mutex mutex_;
    std::map<QByteArray, QByteArray> answers_;
    std::map<QByteArray, int> requests_;
    ScriptServer server_;
};

QString HistoryPath() {
    return AnswerHistory::DefaultPath();
}

// The history file and its companions gone: the next run starts a new one.
void RemoveHistory() {
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(HistoryPath() + suffix);
}

// Answers kept as by earlier runs, `daysAgo` days before now.
void Keep(const QList<std::tuple<QString, Kesta::Result, double>>& answers) {
    AnswerHistory history(HistoryPath());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const auto& [domain, result, daysAgo] : answers)
        history.Append(domain, result, now - qint64(daysAgo * 86400));
    history.Flush();
    QVERIFY(!history.Failed());
}

// The CSV the window exports now, as rows of fields (no field here holds a
// comma, a quote or a line break).
QList<QStringList> ExportCsv(TForm1& form, const QString& path) {
    TDialogsTesting::saveChoices.append({path, 0});
    form.ResultCommands1->ExportAction->trigger();
    // An export asked while the previous answers are still looked for is
    // written once they are found (the file appears whole, by a rename).
    if (!QTest::qWaitFor([&] { return QFileInfo::exists(path); }, 20000)) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(u'\uFEFF')) text.remove(0, 1);
    QList<QStringList> rows;
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        rows << line.split(u',');
    return rows;
}

// The row of a domain in an exported table.
QStringList RowOf(const QList<QStringList>& rows, const QString& domain) {
    for (const QStringList& row : rows) {
        if (row.value(0) == domain) return row;
    }
    return {};
}

// The pace's slow start and pauses are not what these runs are about.
void PaceOff(TForm1& form) {
    form.Check_AutoPace->setChecked(false);
}

void SetHistory(TForm1& form, bool keep, int reuseDays) {
    form.Check_History->setChecked(keep);
    form.Spin_ReuseDays->setValue(reuseDays);
}

// Lines the history holds an answer for.
int Known(const QStringList& lines) {
    TextLines list;
    list.SetText(lines.join(u'\n'));
    return AnswerHistory(HistoryPath()).Previous(list).FoundCount();
}

QString PicturePath(const QString& what) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(what + QStringLiteral(".png"));
}

const QString kHistoryOff = QStringLiteral("查询历史不可用");

// A span of a domain's answers as a history on a server keeps it.
struct Span {
    QString filing;  // empty: not filed
    int asks = 0;
    bool latest = false;
};

// Every domain's spans on a server, in the order they were first found.
std::map<QString, QList<Span>> SpansOn(const QString& uri) {
    std::map<QString, QList<Span>> spans;
    const QString name = QStringLiteral("spans");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        HistoryServer::Configure(db, uri);
        QSqlQuery q(db);
        if (!db.open() || !q.exec(QStringLiteral(
                              "SELECT d.name, s.filing, s.asks, s.id = d.last FROM domain d "
                              "JOIN span s ON s.domain = d.id ORDER BY d.name, s.first, s.id")))
            qWarning() << db.lastError().text() << q.lastError().text();
        while (q.next())
            spans[q.value(0).toString()]
                << Span{q.value(1).toString(), q.value(2).toInt(), q.value(3).toBool()};
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return spans;
}

// A domvela-cli run of `lines` on a history, started and left running.
void StartCli(QProcess& cli, const QString& baseUrl, const QString& history,
              const QString& listFile, const QStringList& lines) {
    WriteAll(listFile, lines.join(u'\n').toUtf8());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DOMVELA_LOOKUP_BASE_URL"), baseUrl);
    cli.setProcessEnvironment(env);
    cli.start(
        QStringLiteral(DOMVELA_CLI),
        {QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("4"),
         QStringLiteral("--history"), history, QStringLiteral("-o"), listFile + ".csv", listFile});
}

}  // namespace

class TestWindowHistory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        PrepareApplication(*qApp);
        QVERIFY(QDir().mkpath(QFileInfo(HistoryPath()).path()));
    }
    void init() {
        RemoveHistory();
        QSettings(QCoreApplication::applicationName(), QCoreApplication::applicationName()).clear();
    }
    void cleanup() {
        QVERIFY(TDialogsTesting::saveChoices.isEmpty());
        TDialogsTesting::saveChoices.clear();
        TDialogsTesting::answers.clear();
    }

    // Two runs of one list while the service's answers change: the second
    // run's CSV says each line's change against the first. A run with
    // 记录查询历史 off neither reads nor writes the history, and its CSV has
    // the four columns alone.
    void changeColumns() {
        WindowRun run;
        TForm1& f = *run.form;
        PaceOff(f);
        AnswerServer server;
        server.Set("same.com", "ICP-S1");
        server.Set("new.com", "notfiled");
        server.Set("cancelled.com", "ICP-C1");
        server.Set("changed.com", "ICP-D1");
        server.Set("late.com", "404");
        const QString list =
            QStringLiteral("same.com\nnew.com\ncancelled.com\nchanged.com\nlate.com");
        QTemporaryDir dir;
        qint64 ms = 0;
        QVERIFY2(run.RunToCompletion(list, 2, 20000, &ms), qPrintable(f.StatusBar1->PanelText(0)));
        // Every line answered for the first time: nothing changed to tell of.
        QCOMPARE(f.StatusBar1->NoteText(), QString());
        QList<QStringList> rows = ExportCsv(f, dir.filePath(QStringLiteral("first.csv")));
        QCOMPARE(rows.value(0), QStringList({"域名", "备案号", "结果", "说明", "变化", "上次备案号",
                                             "上次查询时间"}));
        QCOMPARE(rows.size(), 6);
        for (const char* domain : {"same.com", "new.com", "cancelled.com", "changed.com"})
            QCOMPARE(RowOf(rows, domain).mid(4), QStringList({"首次查询", "", ""}));
        QCOMPARE(RowOf(rows, "late.com").mid(2),
                 QStringList({"未得到结果", "HTTP 状态 404", "", "", ""}));

        server.Set("new.com", "ICP-N1");
        server.Set("cancelled.com", "notfiled");
        server.Set("changed.com", "ICP-D2");
        server.Set("late.com", "ICP-L1");
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QVERIFY(run.RunToCompletion(list, 2, 20000, &ms));
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("查询完成"));
        rows = ExportCsv(f, dir.filePath(QStringLiteral("second.csv")));
        QCOMPARE(rows.size(), 6);
        const struct {
            const char* domain;
            const char* change;
            const char* previous;
        } expected[] = {{"same.com", "无变化", "ICP-S1"},
                        {"new.com", "新备案", ""},
                        {"cancelled.com", "备案注销", "ICP-C1"},
                        {"changed.com", "备案号变更", "ICP-D1"},
                        {"late.com", "首次查询", ""}};
        for (const auto& [domain, change, previous] : expected) {
            const QStringList row = RowOf(rows, domain);
            QCOMPARE(row.value(4), QString::fromUtf8(change));
            QCOMPARE(row.value(5), QString::fromUtf8(previous));
            // The first run's time, in local time with its offset.
            const QDateTime at = QDateTime::fromString(row.value(6), Qt::ISODate);
            if (QByteArray(domain) == "late.com") {
                QVERIFY(row.value(6).isEmpty());
            } else {
                QVERIFY2(at.isValid() && at.toSecsSinceEpoch() <= before &&
                             at.toSecsSinceEpoch() > before - 60,
                         qPrintable(row.value(6)));
            }
        }
        QCOMPARE(RowOf(rows, "new.com").mid(1, 3), QStringList({"ICP-N1", "已备案", ""}));
        // The window tells of the changes beside the status panels, which
        // keep their texts; a click opens 结果表 on them, whatever it showed.
        // (Once the previous answers are found: the run may end first.)
        QTRY_COMPARE(f.StatusBar1->NoteText(), QStringLiteral("3个网址备案有变化"));
        QVERIFY(f.StatusBar1->Note()->isVisible());
        QCOMPARE(
            QAccessible::queryAccessibleInterface(f.StatusBar1->Note())->text(QAccessible::Name),
            QStringLiteral("3个网址备案有变化"));
        QVERIFY(f.StatusBar1->Panel(1)->geometry().right() <
                f.StatusBar1->Note()->geometry().left());
        QVERIFY(f.grab().save(PicturePath(QStringLiteral("window-changes"))));
        f.ResultCommands1->OpenTable();
        f.ResultCommands1->Table()->SearchEdit->setText(QStringLiteral("same"));
        emit f.ResultCommands1->Table()->SearchEdit->returnPressed();
        QTest::mouseClick(f.StatusBar1->Note(), Qt::LeftButton);
        TResultTable* table = f.ResultCommands1->Table();
        QVERIFY(table && table->isVisible());
        QCOMPARE(table->FilterBox->currentIndex(), int(ResultTableModel::Filter::Changed));
        QStringList changed;
        for (int row = 0; row < table->Model()->rowCount(); ++row)
            changed << table->Model()->index(row, 1).data().toString();
        QCOMPARE(changed, QStringList({"new.com", "cancelled.com", "changed.com"}));
        table->resize(1400, 240);
        QVERIFY(table->grab().save(PicturePath(QStringLiteral("table-changes"))));
        table->close();

        // Off: what the first two runs kept stays as it is, unread.
        QTRY_COMPARE(AnswerHistory(HistoryPath()).Count(), qint64(9));
        SetHistory(f, false, 30);
        const int asked = server.Requests();
        QVERIFY(run.RunToCompletion(list, 2, 20000, &ms));
        QCOMPARE(server.Requests(), asked + 5);  // reuse is off with the history
        rows = ExportCsv(f, dir.filePath(QStringLiteral("off.csv")));
        QCOMPARE(rows.value(0), QStringList({"域名", "备案号", "结果", "说明"}));
        QCOMPARE(RowOf(rows, "changed.com"), QStringList({"changed.com", "ICP-D2", "已备案", ""}));
        QVERIFY(f.StatusBar1->Note()->isHidden());
        QTest::qWait(1200);  // the history's writer would have written by now
        QCOMPARE(AnswerHistory(HistoryPath()).Count(), qint64(9));
    }

    // 记录查询历史 unticked during a run takes effect at the next 开始: the
    // run keeps every answer, those that came before and after the untick.
    void untickedDuringARun() {
        WindowRun run;
        TForm1& f = *run.form;
        PaceOff(f);
        AnswerServer server;
        server.Server().Hold("held.com");
        const QStringList lines = {"a.com", "b.com", "held.com"};
        f.Memo_UrlList->setPlainText(lines.join(u'\n'));
        f.XianCheng->setText(QStringLiteral("2"));
        f.Button3->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.ProgressBar1->value(), 2, 10000);
        SetHistory(f, false, 0);
        server.Server().Release("held.com");
        QTRY_COMPARE_WITH_TIMEOUT(f.StatusBar1->PanelText(0), WindowRun::kDone, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(Known(lines), 3, 5000);

        qint64 ms = 0;
        QVERIFY(run.RunToCompletion(QStringLiteral("later.com"), 1, 10000, &ms));
        QTest::qWait(1200);  // the history's writer would have written by now
        QCOMPARE(Known({"later.com"}), 0);
        QCOMPARE(AnswerHistory(HistoryPath()).Count(), qint64(3));
    }

    // With 复用7天内的结果, lines answered less than 7 days ago are answered
    // from the history without asking: their result lines are shown, the bar
    // steps, their 说明 says from when, and they are not kept again. Only the
    // stale and new lines reach the service. Many reused lines are shown in
    // passes of the event loop, with the run completing.
    void reuseAsksOnlyStale() {
        QStringList young;
        for (int i = 0; i < 20000; ++i) young << QStringLiteral("young-%1.com").arg(i);
        QList<std::tuple<QString, Kesta::Result, double>> kept = {
            {QStringLiteral("filed.com"), Filed(QStringLiteral("ICP-OLD")), 1},
            {QStringLiteral("notfiled.com"), NotFiled(), 6.9},
            {QStringLiteral("stale.com"), Filed(QStringLiteral("ICP-STALE")), 7.01},
            {QStringLiteral("ahead.com"), NotFiled(), -1},  // the clock was set back
        };
        for (const QString& domain : young) kept.append({domain, Filed(domain.toUpper()), 2});
        Keep(kept);
        const qint64 keptCount = AnswerHistory(HistoryPath()).Count();
        QCOMPARE(keptCount, qint64(kept.size()));

        WindowRun run;
        TForm1& f = *run.form;
        PaceOff(f);
        AnswerServer server;
        SetHistory(f, true, 7);
        const QStringList named = {"filed.com", "notfiled.com", "stale.com", "ahead.com",
                                   "new.com"};
        const QStringList all = named + young;
        qint64 ms = 0;
        QVERIFY(run.RunToCompletion(all.join(u'\n'), 3, 60000, &ms));
        QCOMPARE(server.Requests(), 3);
        for (const char* asked : {"stale.com", "ahead.com", "new.com"})
            QCOMPARE(server.RequestsOf(asked), 1);
        const QStringList lines = run.ResultLines();
        QCOMPARE(lines.size(), all.size());
        QVERIFY(lines.contains(QStringLiteral("filed.com ICP-OLD")));
        QVERIFY(lines.contains(QStringLiteral("notfiled.com  未备案")));
        QVERIFY(lines.contains(QStringLiteral("stale.com ICP-stale.com")));
        QVERIFY(lines.contains(QStringLiteral("young-19999.com YOUNG-19999.COM")));
        QCOMPARE(f.ProgressBar1->value(), all.size());
        QCOMPARE(f.ProgressBar1->maximum(), all.size());

        QTemporaryDir dir;
        const QList<QStringList> rows = ExportCsv(f, dir.filePath(QStringLiteral("r.csv")));
        QCOMPARE(rows.size(), all.size() + 1);
        const QString day = QDateTime::currentDateTime().addDays(-1).toString(u"yyyy-MM-dd");
        QCOMPARE(RowOf(rows, "filed.com").mid(1, 5),
                 QStringList({"ICP-OLD", "已备案", "沿用" + day + "的结果", "", "ICP-OLD"}));
        QCOMPARE(RowOf(rows, "stale.com").mid(1, 5),
                 QStringList({"ICP-stale.com", "已备案", "", "备案号变更", "ICP-STALE"}));
        QCOMPARE(RowOf(rows, "new.com").value(4), QStringLiteral("首次查询"));

        // Only the three asked lines were kept again.
        QTRY_COMPARE(AnswerHistory(HistoryPath()).Count(), keptCount + 3);
    }

    // A history that is not a database: the run goes on and completes, and
    // status panel 0 says once, for the window's whole life, that the history
    // is off and why. With reuse on, the run does not wait for it either.
    // Another program holds the history's lock while a run begins: 开始 with
    // 结果表 open, an export and the table's refresh go on without waiting
    // for the previous answers (the lock is let go only once the window's
    // thread runs again); the export is written and the table shows 有变化
    // once they are found.
    void lockedHistoryWaitsForNothing() {
        Keep({{"a.com", Filed("ICP-A1"), 1}, {"b.com", Filed("ICP-B1"), 1}});
        WindowRun run;
        TForm1& f = *run.form;
        PaceOff(f);
        SetHistory(f, true, 0);
        AnswerServer server;
        server.Set("a.com", "ICP-A2");
        server.Set("b.com", "ICP-B1");
        f.ResultCommands1->OpenTable();
        QTemporaryDir dir;
        const QString csv = dir.filePath(QStringLiteral("during.csv"));

        auto holder = std::make_unique<SqlConnection>(QStringLiteral("QSQLITE"));
        holder->Db().setDatabaseName(HistoryPath());
        QVERIFY(holder->Db().open());
        QVERIFY(QSqlQuery(holder->Db()).exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE")));
        QVERIFY(QSqlQuery(holder->Db()).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        const auto release = [&holder] { holder.reset(); };
        QTimer::singleShot(0, &f, release);

        f.Memo_UrlList->setPlainText(QStringLiteral("a.com\nb.com"));
        f.XianCheng->setText(QStringLiteral("2"));
        f.Button3->click();
        TDialogsTesting::saveChoices.append({csv, 0});
        f.ResultCommands1->ExportAction->trigger();
        QTRY_VERIFY(QFileInfo::exists(csv));
        QTRY_VERIFY(!f.Kestalist);
        QVERIFY(!f.StatusBar1->Panel(0)->toolTip().startsWith(kHistoryOff));
        QTRY_COMPARE(f.StatusBar1->NoteText(), QStringLiteral("1个网址备案有变化"));
        TResultTable* table = f.ResultCommands1->Table();
        table->ShowFilter(ResultTableModel::Filter::Changed);
        QTRY_COMPARE(table->Model()->rowCount(), 1);
        QCOMPARE(table->Model()->index(0, 1).data().toString(), QStringLiteral("a.com"));
        if (holder) release();
    }

    void unreadableHistory_data() {
        QTest::addColumn<int>("reuseDays");
        QTest::newRow("reuse off") << 0;
        QTest::newRow("reuse on") << 7;
    }
    void unreadableHistory() {
        QFETCH(int, reuseDays);
        QByteArray bytes(64 * 1024, Qt::Uninitialized);
        QRandomGenerator(27).fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                       bytes.size() / int(sizeof(quint32)));
        WriteAll(HistoryPath(), bytes);

        // The window goes last: a lookup held when a check fails ends first.
        WindowRun run;
        TForm1& f = *run.form;
        PaceOff(f);
        AnswerServer server;
        server.Server().Hold("a.com");
        server.Server().Hold("b.com");
        SetHistory(f, true, reuseDays);
        f.XianCheng->setText(QStringLiteral("2"));
        f.Memo_UrlList->setPlainText(QStringLiteral("a.com\nb.com"));
        f.Button3->click();
        // Said while the lookups are out, so that nothing else takes the panel.
        QTRY_VERIFY(f.StatusBar1->PanelText(0).startsWith(kHistoryOff));
        QVERIFY(f.StatusBar1->Panel(0)->toolTip().contains(QStringLiteral("history.sqlite3")));
        server.Server().ReleaseAll();
        QTRY_COMPARE(f.StatusBar1->PanelText(0), WindowRun::kDone);
        QCOMPARE(Sorted(run.ResultLines()), QStringList({"a.com ICP-a.com", "b.com ICP-b.com"}));

        // The next run says nothing of it again, and asks every line.
        server.Server().Hold("a.com");
        server.Server().Hold("b.com");
        f.Button3->click();
        QTRY_COMPARE(server.Requests(), 4);
        QTest::qWait(300);
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("正在查询..."));
        server.Server().ReleaseAll();
        QTRY_COMPARE(f.StatusBar1->PanelText(0), WindowRun::kDone);
        // The file was left as it was.
        QCOMPARE(ReadAll(HistoryPath()), bytes);
    }

    // A run restored after a kill and finished by 继续查询: the lines it
    // answered before the kill are in the history already, so their change
    // is not told (rather than 无变化 against themselves); the lines asked
    // after the restore are told against the history.
    void restoredRun() {
        const QString list = QStringLiteral("before.com\nafter.com\nnew.com");
        // What the killed run kept: its one answer, in the journal and the
        // history; and what runs before it kept.
        Keep({{QStringLiteral("before.com"), Filed(QStringLiteral("ICP-B0")), 3},
              {QStringLiteral("after.com"), Filed(QStringLiteral("ICP-A0")), 3},
              {QStringLiteral("before.com"), Filed(QStringLiteral("ICP-B1")), 0.01}});
        QDir(RunJournal::DefaultFolder()).removeRecursively();
        {
            RunJournal journal(RunJournal::DefaultFolder());
            QVERIFY(journal.Begin(list, RunSettings()));
            journal.Append(0, QStringLiteral("before.com"), Filed(QStringLiteral("ICP-B1")));
        }
        WindowRun run;
        TForm1& f = *run.form;
        PaceOff(f);
        AnswerServer server;
        server.Set("after.com", "notfiled");
        f.RestoreLastRun();
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("上次查询未完成"));
        f.KestaContinue();
        QTRY_COMPARE(f.StatusBar1->PanelText(0), WindowRun::kDone);
        QCOMPARE(server.Requests(), 2);
        QTemporaryDir dir;
        const QList<QStringList> rows = ExportCsv(f, dir.filePath(QStringLiteral("restored.csv")));
        QCOMPARE(rows.size(), 4);
        QCOMPARE(RowOf(rows, "before.com").mid(1),
                 QStringList({"ICP-B1", "已备案", "", "", "", ""}));
        QCOMPARE(RowOf(rows, "after.com").mid(2, 4),
                 QStringList({"未备案", "", "备案注销", "ICP-A0"}));
        QCOMPARE(RowOf(rows, "new.com").value(4), QStringLiteral("首次查询"));
    }

    // The 设置 page's history controls start at their defaults, read as one
    // sentence to assistive tools, and what the user sets comes back in the
    // next window, apart from the run's own settings.
    void settingsKept() {
        {
            WindowRun run;
            TForm1& f = *run.form;
            QVERIFY(f.Check_History->isChecked());
            QCOMPARE(f.Spin_ReuseDays->value(), 0);
            QCOMPARE(f.Spin_ReuseDays->minimum(), 0);
            QCOMPARE(f.Spin_ReuseDays->maximum(), 365);
            QCOMPARE(f.Label13->buddy(), f.Spin_ReuseDays);
            for (QLineEdit* edit : f.Spin_ReuseDays->findChildren<QLineEdit*>())
                QCOMPARE(edit->accessibleName(), QStringLiteral("复用N天内的结果"));
            QCOMPARE(f.Spin_KeepDays->value(), 0);
            QCOMPARE(f.Spin_KeepDays->maximum(), 3650);
            QCOMPARE(f.Label18->buddy(), f.Spin_KeepDays);
            for (QLineEdit* edit : f.Spin_KeepDays->findChildren<QLineEdit*>())
                QCOMPARE(edit->accessibleName(), QStringLiteral("保留N天内的历史"));
            QCOMPARE(f.Button_ClearHistory->text(), QStringLiteral("清除历史..."));
            // Keyboard order: after the run's settings, in the page's order.
            const QStringList expected = {"Spin_RetryWait", "Check_History", "Spin_ReuseDays",
                                          "Spin_KeepDays", "Button_ClearHistory"};
            QStringList order;
            QWidget* w = f.Spin_RetryWait;
            do {
                if ((w->focusPolicy() & Qt::TabFocus) && expected.contains(w->objectName()))
                    order << w->objectName();
                w = w->nextInFocusChain();
            } while (w != f.Spin_RetryWait);
            QCOMPARE(order, expected);
            f.PageControl1->setCurrentWidget(f.TabSheet3);
            QCoreApplication::processEvents();
            // Each new control lies inside the page, below the ones before.
            for (QWidget* w :
                 {static_cast<QWidget*>(f.Check_History), static_cast<QWidget*>(f.Spin_ReuseDays),
                  static_cast<QWidget*>(f.Label14), static_cast<QWidget*>(f.Spin_KeepDays),
                  static_cast<QWidget*>(f.Label19), static_cast<QWidget*>(f.Button_ClearHistory),
                  static_cast<QWidget*>(f.Button_HistoryDatabase),
                  static_cast<QWidget*>(f.Label15)}) {
                QVERIFY2(f.GroupBox5->rect().contains(w->geometry()), qPrintable(w->objectName()));
                QVERIFY(w->geometry().top() > f.Label12->geometry().bottom());
            }
            QVERIFY(f.grab().save(PicturePath(QStringLiteral("history-settings"))));
            SetHistory(f, false, 30);
            f.Spin_KeepDays->setValue(90);
        }
        WindowRun again;
        QVERIFY(!again.form->Check_History->isChecked());
        QCOMPARE(again.form->Spin_ReuseDays->value(), 30);
        QCOMPARE(again.form->Spin_KeepDays->value(), 90);
        QCOMPARE(again.form->CurrentSettings(), RunSettings{});
    }

    // 历史数据库...: the file or a server's URI, kept with the settings;
    // 测试连接 says in Chinese what stands in the way, never the password.
    void historyDatabase() {
        HistoryServerDialog dialog(nullptr, HistoryLocation{});
        QVERIFY(dialog.FileButton->isChecked());
        QVERIFY(!dialog.UriEdit->isEnabled() && !dialog.TestButton->isEnabled());
        QCOMPARE(dialog.Chosen().Location(), AnswerHistory::DefaultPath());
        dialog.ServerButton->setChecked(true);
        dialog.UriEdit->setText("postgresql://me:secret-pw@127.0.0.1:1/h");
        dialog.TestButton->click();
        QTRY_VERIFY(dialog.ResultLabel->text().contains("不含密码"));
        QVERIFY(!dialog.ResultLabel->text().contains("secret-pw"));
        const QString uri = "postgresql://me@127.0.0.1:1/h";
        dialog.UriEdit->setText(uri);
        QVERIFY(dialog.ResultLabel->text().isEmpty());
        dialog.TestButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.ResultLabel->text().contains("无法连接到服务器"), 20000);
        QCOMPARE(dialog.Chosen(), (HistoryLocation{true, uri}));
        QCOMPARE(dialog.Chosen().Location(), uri);

        QTemporaryDir dir;
        QSettings settings(dir.filePath("c.ini"), QSettings::IniFormat);
        dialog.Chosen().Save(settings);
        QCOMPARE(HistoryLocation::Load(settings), (HistoryLocation{true, uri}));
        // The file again: the URI is kept for later, the file is used.
        dialog.FileButton->setChecked(true);
        QCOMPARE(dialog.Chosen().Location(), AnswerHistory::DefaultPath());
        {
            WindowRun run;
            QCOMPARE(run.form->Button_HistoryDatabase->text(), QStringLiteral("历史数据库..."));
            QVERIFY(run.form->Label15->text().endsWith(QStringLiteral("记录的历史只在本机")));
        }
        // The 设置 page says where the history is: on the server chosen
        // at the last start.
        const QString owner = QCoreApplication::applicationName();
        {
            QSettings windowSettings(owner, owner);
            HistoryLocation{true, uri}.Save(windowSettings);
        }
        {
            WindowRun run;
            QVERIFY2(run.form->Label15->text().endsWith(
                         QStringLiteral("记录的历史在 PostgreSQL 服务器上")),
                     qPrintable(run.form->Label15->text()));
        }
    }

    // 清除历史... names how many answers will go; 取消 keeps them, 清除
    // clears them and says so. With 记录查询历史 off, the answers kept
    // before are counted and cleared all the same.
    void clearHistory() {
        Keep({{QStringLiteral("a.com"), Filed(QStringLiteral("ICP-A")), 1},
              {QStringLiteral("b.com"), NotFiled(), 2},
              {QStringLiteral("a.com"), Filed(QStringLiteral("ICP-A")), 3}});
        WindowRun run;
        TForm1& f = *run.form;
        f.PageControl1->setCurrentWidget(f.TabSheet3);

        // The real confirmation, looked at and cancelled.
        TDialogsTesting::answerBoxes = false;
        QString asked;
        {
            DialogWatch watch([&](QDialog* dialog) {
                auto* box = qobject_cast<QMessageBox*>(dialog);
                if (!box) return;
                asked = box->text();
                box->grab().save(PicturePath(QStringLiteral("history-clear")));
                for (QAbstractButton* b : box->buttons()) {
                    if (b->text() == QStringLiteral("取消")) b->click();
                }
            });
            f.Button_ClearHistory->click();
            QVERIFY(!f.Button_ClearHistory->isEnabled());
            QTRY_VERIFY(!asked.isEmpty());
        }
        QVERIFY2(asked.contains(QStringLiteral("3条查询历史")), qPrintable(asked));
        QTRY_VERIFY(f.Button_ClearHistory->isEnabled());
        QCOMPARE(AnswerHistory(HistoryPath()).Count(), qint64(3));

        TDialogsTesting::answerBoxes = true;
        TDialogsTesting::answers = {QStringLiteral("清除")};
        f.Button_ClearHistory->click();
        QTRY_COMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已清除3条查询历史"));
        QVERIFY(f.Button_ClearHistory->isEnabled());
        QCOMPARE(run.TakeBoxes().size(), 1);
        QCOMPARE(AnswerHistory(HistoryPath()).Count(), qint64(0));

        // Nothing left: said without a question.
        f.Button_ClearHistory->click();
        QTRY_COMPARE(f.StatusBar1->PanelText(0), QStringLiteral("查询历史是空的"));
        QVERIFY(run.TakeBoxes().isEmpty());

        Keep({{QStringLiteral("c.com"), NotFiled(), 1}});
        f.Check_History->setChecked(false);
        TDialogsTesting::answers = {QStringLiteral("清除")};
        f.Button_ClearHistory->click();
        QTRY_COMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已清除1条查询历史"));
        QVERIFY(run.TakeBoxes().value(0).contains(QStringLiteral("1条查询历史")));
        QCOMPARE(AnswerHistory(HistoryPath()).Count(), qint64(0));
    }

    // The program closed right after a run keeps every answer of it: the
    // history is written out at exit as the journal is.
    void closedWindowKeepsEveryAnswer() {
        AnswerServer server;
        QStringList lines;
        for (int i = 0; i < 200; ++i) lines << QStringLiteral("exit-%1.com").arg(i);
        QTemporaryDir dir;
        const QString list = dir.filePath(QStringLiteral("list.txt"));
        WriteAll(list, lines.join(u'\n').toUtf8());
        QProcess probe;
        probe.start(QStringLiteral(DOMVELA_PROBE),
                    {server.Server().BaseUrl(), QStringLiteral("run"), list, QStringLiteral("4"),
                     dir.filePath(QStringLiteral("out.csv"))});
        QVERIFY(probe.waitForFinished(60000));
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(server.Requests(), lines.size());
        QCOMPARE(Known(lines), lines.size());
    }

    // domvela-cli writes the same history while a window run does: every
    // answer of both is kept.
    void windowAndCliTogether() {
        QProcess help;
        help.start(QStringLiteral(DOMVELA_CLI), {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(10000));
        if (!help.readAllStandardOutput().contains("--history"))
            QSKIP("this domvela-cli keeps no history");

        WindowRun run;
        PaceOff(*run.form);
        AnswerServer server;
        QStringList windowLines, cliLines;
        for (int i = 0; i < 300; ++i) {
            windowLines << QStringLiteral("w-%1.com").arg(i);
            cliLines << QStringLiteral("c-%1.com").arg(i);
        }
        QTemporaryDir dir;
        const QString cliList = dir.filePath(QStringLiteral("list.txt"));
        WriteAll(cliList, cliLines.join(u'\n').toUtf8());
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DOMVELA_LOOKUP_BASE_URL"), server.Server().BaseUrl());
        cli.setProcessEnvironment(env);

        run.form->Memo_UrlList->setPlainText(windowLines.join(u'\n'));
        run.form->XianCheng->setText(QStringLiteral("4"));
        run.form->Button3->click();
        cli.start(QStringLiteral(DOMVELA_CLI),
                  {QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("4"),
                   QStringLiteral("--history"), HistoryPath(), QStringLiteral("-o"),
                   dir.filePath(QStringLiteral("cli.csv")), cliList});
        QTRY_COMPARE_WITH_TIMEOUT(run.form->StatusBar1->PanelText(0), WindowRun::kDone, 60000);
        // It may have ended while the window's run went on.
        QVERIFY(cli.state() == QProcess::NotRunning || cli.waitForFinished(60000));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError());
        QTRY_COMPARE_WITH_TIMEOUT(Known(windowLines), windowLines.size(), 10000);
        QCOMPARE(Known(cliLines), cliLines.size());
    }

    // The window and two domvela-cli runs write one history on a PostgreSQL
    // server at once, all asking the same domains beside their own: every
    // answer is kept, a domain the three answered alike has one span asked
    // three times, and each domain's latest answer is the one found last,
    // whichever wrote last (a newer answer kept before stays the latest).
    void windowAndTwoCliOnServer() {
        const auto cluster = PgCluster::FromEnv();
        if (!cluster) QSKIP("the suite's PostgreSQL server is not running");
        qputenv("PGPASSFILE", cluster->pgpassFile.toLocal8Bit());
        const QString uri = cluster->NewDatabase();
        QStringList shared, windowLines, firstLines, secondLines;
        for (int i = 0; i < 150; ++i) shared << QStringLiteral("s-%1.com").arg(i);
        for (int i = 0; i < 100; ++i) {
            windowLines << QStringLiteral("w-%1.com").arg(i);
            firstLines << QStringLiteral("p-%1.com").arg(i);
            secondLines << QStringLiteral("q-%1.com").arg(i);
        }
        // Answers kept before: the first 100 shared domains found two days
        // ago, the other 50 a day from now (a clock ahead elsewhere).
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        {
            AnswerHistory before(uri);
            for (int i = 0; i < shared.size(); ++i) {
                const bool older = i < 100;
                before.Append(shared[i], Filed(older ? "ICP-OLD" : "ICP-AHEAD"),
                              older ? now - 2 * 86400 : now + 86400);
            }
            before.Close();
            QVERIFY(!before.Failed());
        }
        const QString owner = QCoreApplication::applicationName();
        {
            QSettings settings(owner, owner);
            HistoryLocation{true, uri}.Save(settings);
        }

        WindowRun run;
        TForm1& f = *run.form;
        PaceOff(f);
        SetHistory(f, true, 0);
        AnswerServer server;
        // Each run's first lookup waits until all three have asked it: the
        // three runs are under way together, however slow the machine.
        server.Server().Hold("s-0.com");
        QTemporaryDir dir;
        QProcess first, second;
        StartCli(first, server.Server().BaseUrl(), uri, dir.filePath("first.txt"),
                 shared + firstLines);
        StartCli(second, server.Server().BaseUrl(), uri, dir.filePath("second.txt"),
                 shared + secondLines);
        f.Memo_UrlList->setPlainText((shared + windowLines).join(u'\n'));
        f.XianCheng->setText(QStringLiteral("4"));
        f.Button3->click();
        QTRY_VERIFY_WITH_TIMEOUT(server.RequestsOf("s-0.com") >= 3, 120000);
        server.Server().Release("s-0.com");
        QTRY_COMPARE_WITH_TIMEOUT(f.StatusBar1->PanelText(0), WindowRun::kDone, 120000);
        for (QProcess* cli : {&first, &second}) {
            QVERIFY(cli->state() == QProcess::NotRunning || cli->waitForFinished(120000));
            QCOMPARE(cli->exitStatus(), QProcess::NormalExit);
            QVERIFY2(cli->exitCode() == 0, cli->readAllStandardError());
            QCOMPARE(cli->readAllStandardError(), QByteArray());
        }

        // The window's answers are written within a second of coming.
        const qint64 answers = 150 + 3 * 150 + 3 * 100;
        QTRY_COMPARE_WITH_TIMEOUT(AnswerHistory(uri).Count(), answers, 30000);
        QVERIFY(!f.StatusBar1->Panel(0)->toolTip().contains(kHistoryOff));
        const auto spans = SpansOn(uri);
        QCOMPARE(int(spans.size()), 150 + 3 * 100);
        for (const QStringList& own : {windowLines, firstLines, secondLines}) {
            for (const QString& domain : own) {
                const QList<Span> got = spans.at(domain);
                QCOMPARE(got.size(), 1);
                QCOMPARE(got[0].filing, "ICP-" + domain);
                QCOMPARE(got[0].asks, 1);
            }
        }
        for (int i = 0; i < shared.size(); ++i) {
            const QList<Span>& got = spans.at(shared[i]);
            const QString found = "ICP-" + shared[i];
            int asks = 0;
            QString latest;
            for (const Span& span : got) {
                asks += span.asks;
                if (span.latest) latest = span.filing;
            }
            QCOMPARE(asks, 4);
            if (i < 100) {
                // Found now by all three: one span after the old one.
                QCOMPARE(got.size(), 2);
                QCOMPARE(got[0].filing, QStringLiteral("ICP-OLD"));
                QCOMPARE(got[1].filing, found);
                QCOMPARE(got[1].asks, 3);
                QCOMPARE(latest, found);
            } else {
                // Kept aside: found before the answer kept as found ahead.
                QCOMPARE(latest, QStringLiteral("ICP-AHEAD"));
                for (const Span& span : got) QVERIFY(span.latest || span.filing == found);
            }
        }
    }
};

QTEST_MAIN(TestWindowHistory)
#include "tst_windowhistory.moc"
