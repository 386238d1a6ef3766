#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <cstdio>
#include <thread>

#include "Answers.h"
#include "PgCluster.h"
#include "TestFiles.h"
#include "core/AnswerHistory.h"
#include "core/HistoryServer.h"
#include "core/PaceMemory.h"
#include "core/ResultExport.h"
#include "core/RunHistory.h"
#include "core/RunPlan.h"
#include "core/RunRecord.h"
#include "core/SqlConnection.h"

using Kesta::Outcome;
using Kesta::Result;

namespace {

// 2026-12-14 12:00:00 in Beijing.
constexpr qint64 kNoon = 1797220800;
// An earlier or new answer in a table row: "-" none, "" not filed, else filed.
Result ResultOf(const QString& text) {
    if (text == "-") return NoAnswer();
    return text.isEmpty() ? NotFiled() : Filed(text);
}

TextLines List(const QString& text) {
    TextLines lines;
    lines.SetText(text);
    return lines;
}

// Runs SQL on a history file over a connection of the test's own.
class Raw {
public:
    explicit Raw(const QString& path) {
        db_.setDatabaseName(path);
        db_.open();
    }
    bool Exec(const QString& sql) { return QSqlQuery(db_).exec(sql); }
    qint64 Scalar(const QString& sql) {
        QSqlQuery q(db_);
        return q.exec(sql) && q.next() ? q.value(0).toLongLong() : -1;
    }
    QString Text(const QString& sql) {
        QSqlQuery q(db_);
        return q.exec(sql) && q.next() ? q.value(0).toString() : QString();
    }

private:
    SqlConnection sql_{QStringLiteral("QSQLITE")};
    QSqlDatabase& db_ = sql_.Db();
};

// The backends a table of cases runs on: a file, and a database on the
// suite's own PostgreSQL server.
QStringList Backends() {
    return PgCluster::FromEnv() ? QStringList{"file", "server"} : QStringList{"file"};
}

QTestData& Row(const QString& backend, const char* name) {
    return QTest::newRow(qPrintable(backend + ": " + name)) << backend;
}

// A new, empty history of a test's own: a file in `dir`, or a database of
// its own on the server.
QString Location(const QString& backend, const QTemporaryDir& dir, const QString& name) {
    if (backend == "file") return dir.filePath(name);
    return PgCluster::FromEnv()->NewDatabase();
}

// Rows of a query on a history at either kind of location, fields joined by spaces.
QStringList Rows(const QString& location, const QString& sql) {
    QStringList rows;
    const bool server = HistoryServer::IsUri(location);
    SqlConnection connection(server ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"));
    QSqlDatabase& db = connection.Db();
    if (server)
        HistoryServer::Configure(db, location);
    else
        db.setDatabaseName(location);
    QSqlQuery q(db);
    if (db.open() && q.exec(sql)) {
        while (q.next()) {
            QStringList fields;
            for (int k = 0; k < q.record().count(); ++k) fields << q.value(k).toString();
            rows << fields.join(' ');
        }
    }
    return rows;
}

// What a history reports, from whichever thread.
struct Reports {
    std::mutex mutex;
    QStringList list;
    void Watch(AnswerHistory& history) {
        history.SetFailureHandler([this](const QString& reason) {
            std::lock_guard lock(mutex);
            list << reason;
        });
    }
    qsizetype size() {
        std::lock_guard lock(mutex);
        return list.size();
    }
    QString operator[](int k) {
        std::lock_guard lock(mutex);
        return list[k];
    }
};

// A history in a new database on the suite's server, its reports watched
// (kept until the history is gone: its close may report).
struct OnServer {
    QTemporaryDir dir;
    QString uri = Location("server", dir, {});
    Reports reports;
    AnswerHistory history{uri};
    OnServer() { reports.Watch(history); }
};

// A history with some answers in it, written and closed.
void WriteSome(const QString& path, int count) {
    AnswerHistory history(path);
    for (int i = 0; i < count; ++i)
        history.Append(QStringLiteral("d%1.cn").arg(i), Filed(QStringLiteral("京ICP备%1号").arg(i)),
                       kNoon + i);
}

}  // namespace

class TestHistory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Local times in the expectations are Beijing's.
        qputenv("TZ", "Asia/Shanghai");
        tzset();
        QVERIFY(QSqlDatabase::isDriverAvailable("QSQLITE"));
        if (const auto cluster = PgCluster::FromEnv())
            qputenv("PGPASSFILE", cluster->pgpassFile.toLocal8Bit());
    }

    // A server that turns the history away: reported once, in Chinese and
    // without the password, and the run's calls go on and return at once.
    void serverRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("says");
        QTest::newRow("wrong password") << "password"
                                        << "身份验证失败";
        QTest::newRow("newer schema") << "newer"
                                      << "更新的版本";
        QTest::newRow("no such database") << "database"
                                          << "没有这个数据库";
    }
    void serverRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, says);
        const auto cluster = PgCluster::FromEnv();
        if (!cluster) QSKIP("the suite's PostgreSQL server is not running");
        QTemporaryDir dir;
        QString uri = Location("server", dir, {});
        if (kind == "newer") {
            AnswerHistory(uri).Append("a.cn", NotFiled(), kNoon);
            QVERIFY(Rows(uri, "UPDATE domvela_schema SET version = version + 1 RETURNING version")
                        .size() == 1);
        }
        if (kind == "password") qputenv("PGPASSWORD", "wrong-pw");
        if (kind == "database") uri += "_gone";
        AnswerHistory history(uri);
        Reports reports;
        reports.Watch(history);
        QCOMPARE(history.Previous(List("a.cn\n")).FoundCount(), 0);
        history.Append("b.cn", NotFiled(), kNoon);
        history.Flush();
        QCOMPARE(history.Count(), -1);
        qunsetenv("PGPASSWORD");
        QVERIFY(history.Failed());
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains(says), qPrintable(reports[0]));
        QVERIFY2(!reports[0].contains(cluster->password) && !reports[0].contains("wrong-pw"),
                 qPrintable(reports[0]));
    }

    // The server ends the history's connections in the middle of a run: the
    // run goes on, it is said once, and the answers wait for the server and
    // are written when it takes connections again.
    void serverGoesAway() {
        if (!PgCluster::FromEnv()) QSKIP("the suite's PostgreSQL server is not running");
        OnServer server;
        auto& [dir, uri, reports, history] = server;
        history.Append("kept.cn", Filed("京ICP备1号"), kNoon);
        history.Flush();
        QVERIFY(!history.Failed());
        const QString database = uri.mid(uri.lastIndexOf('/') + 1);
        Rows(PgCluster::FromEnv()->uri,
             "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + database +
                 "'");
        for (int i = 0; i < 100; ++i) history.Append(QStringLiteral("d%1.cn").arg(i), NotFiled());
        history.Flush();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains("wait for it"), qPrintable(reports[0]));
        for (int i = 0; i < 100; ++i) history.Append(QStringLiteral("e%1.cn").arg(i), NotFiled());
        history.Flush();
        history.Close();
        QCOMPARE(reports.size(), 1);
        QVERIFY(!history.Failed());
        AnswerHistory reader(uri);
        QCOMPARE(reader.Previous(List("kept.cn\nd1.cn\ne99.cn\n")).FoundCount(), 3);
        QCOMPARE(reader.Count(), 201);
    }

    // More answers at once than are ever held for a server that is away
    // (200,000): with the server there, every one of them is written.
    void serverTakesALargeBatch() {
        if (!PgCluster::FromEnv()) QSKIP("the suite's PostgreSQL server is not running");
        OnServer server;
        auto& [dir, uri, reports, history] = server;
        history.Append("warm.cn", NotFiled(), kNoon);
        history.Flush();  // the writer waits for the next batch
        constexpr int kMany = 200100;
        for (int i = 0; i < kMany; ++i) history.Append(QStringLiteral("d%1.cn").arg(i), NotFiled());
        history.Close();
        QCOMPARE(reports.size(), 0);
        AnswerHistory reader(uri);
        QCOMPARE(reader.Count(), kMany + 1);
        QCOMPARE(reader.Previous(List("d0.cn\nd99.cn\n")).FoundCount(), 2);
    }

    // No server at the address for the whole run: said once that the
    // answers wait, and at the end how many were not kept.
    void serverNeverThere() {
        AnswerHistory history("postgresql://domvela@127.0.0.1:1/none");
        Reports reports;
        reports.Watch(history);
        for (int i = 0; i < 10; ++i) history.Append(QStringLiteral("d%1.cn").arg(i), NotFiled());
        history.Flush();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains("无法连接到服务器"), qPrintable(reports[0]));
        history.Append("late.cn", NotFiled());
        history.Close();
        QCOMPARE(reports.size(), 2);
        QVERIFY2(reports[1].contains("11 answers not kept"), qPrintable(reports[1]));
    }

    // The learnt pace is kept on the server beside the answers, for every
    // program that uses the same history.
    void paceOnServer() {
        if (!PgCluster::FromEnv()) QSKIP("the suite's PostgreSQL server is not running");
        QTemporaryDir dir;
        const QString uri = Location("server", dir, {});
        QVERIFY(PaceMemory(uri).Remember("http://service", 5.5, kNoon));
        QVERIFY(PaceMemory(uri).Remember("http://service", 6.5, kNoon + 60));
        const auto pace = PaceMemory(uri).Recall("http://service", kNoon + 120);
        QVERIFY(pace);
        QCOMPARE(pace->perSecond, 6.5);
        QCOMPARE(pace->at, kNoon + 60);
        QVERIFY(PaceMemory(uri).Forget("http://service"));
        QVERIFY(!PaceMemory(uri).Recall("http://service", kNoon + 120));
    }

    // The change of a line against its earlier answer, through the history:
    // the earlier answer written, read back for the list, the new one against it.
    void change_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("change");
        for (const QString& backend : Backends()) {
            Row(backend, "none, not filed") << "-"
                                            << ""
                                            << "首次查询";
            Row(backend, "none, filed") << "-"
                                        << "京ICP备1号"
                                        << "首次查询";
            Row(backend, "none, no answer") << "-"
                                            << "-"
                                            << "";
            Row(backend, "not filed, not filed") << ""
                                                 << ""
                                                 << "无变化";
            Row(backend, "not filed, filed") << ""
                                             << "京ICP备1号"
                                             << "新备案";
            Row(backend, "filed, not filed") << "京ICP备1号"
                                             << ""
                                             << "备案注销";
            Row(backend, "filed, same") << "京ICP备1号-1"
                                        << "京ICP备1号-1"
                                        << "无变化";
            Row(backend, "filed, other") << "京ICP备1号-1"
                                         << "京ICP备1号-2"
                                         << "备案号变更";
            Row(backend, "filed, no answer") << "京ICP备1号"
                                             << "-"
                                             << "";
            Row(backend, "not filed, no answer") << ""
                                                 << "-"
                                                 << "";
        }
    }
    void change() {
        QFETCH(QString, backend);
        QFETCH(QString, earlier);
        QFETCH(QString, now);
        QFETCH(QString, change);
        QTemporaryDir dir;
        const QString path = Location(backend, dir, "history.sqlite3");
        AnswerHistory history(path);
        // A no-answer line is not kept: the line stays without an earlier answer.
        history.Append("a.cn", ResultOf(earlier), kNoon);
        const PreviousAnswers previous = history.Previous(List("a.cn\n"));
        const PreviousAnswer before = previous.At(0);
        QCOMPARE(before.Exists(), earlier != "-");
        QCOMPARE(before.filed, !earlier.isEmpty() && earlier != "-");
        QCOMPARE(before.filing, before.filed ? earlier : QString());
        QCOMPARE(HistoryPolicy::TimeText(before.at),
                 before.Exists() ? QString("2026-12-14T12:00:00+08:00") : QString());
        const auto got = HistoryPolicy::ChangeOf(before, ResultOf(now));
        QCOMPARE(got ? HistoryPolicy::ChangeText(*got) : QString(), change);
    }

    // The latest answer of each line of a list: lines of one domain alike, a
    // domain answered twice by the answer found last (not the one written
    // last), lines the lookup sends alike (a fragment, an empty query) as one,
    // unknown and empty lines none; looked up line by line for a short list,
    // in passes for a long one, whose answers may lie far apart among other
    // domains' answers.
    void previousOfList_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<int>("filler");
        QTest::addColumn<int>("noise");
        for (const QString& backend : Backends()) {
            Row(backend, "short list") << 0 << 0;
            Row(backend, "long list") << 30000 << 0;
            Row(backend, "long list, answers far apart") << 30000 << 20;
        }
    }
    void previousOfList() {
        QFETCH(QString, backend);
        QFETCH(int, filler);
        QFETCH(int, noise);
        QTemporaryDir dir;
        AnswerHistory history(Location(backend, dir, "h.sqlite3"));
        history.Append("a.cn", Filed("京ICP备1号"), kNoon - 2 * kDay);
        history.Append("b.cn", NotFiled(), kNoon - kDay);
        history.Append("a.cn", Filed("京ICP备2号"), kNoon);
        history.Append("例子.中国", Filed("粤ICP备3号"), kNoon + 5);
        history.Append("c.cn", NoAnswer(), kNoon);
        // Held back by a search, written after a later answer.
        history.Append("b.cn", Filed("京ICP备0号"), kNoon - 3 * kDay);
        history.Append("g.cn#top", NotFiled(), kNoon + 7);
        QString text = "a.cn\nb.cn\n\nc.cn\n例子.中国\na.cn\nA.cn\na.cn#x\n例子.中国?\ng.cn\n";
        for (int i = 0; i < filler; ++i) text += QStringLiteral("f%1.cn\n").arg(i);
        for (int i = 0; i < filler; i += 7) {
            history.Append(QStringLiteral("f%1.cn").arg(i), NotFiled(), kNoon + i);
            for (int n = 0; n < noise; ++n)
                history.Append(QStringLiteral("other%1.cn").arg(n), Filed("x"), kNoon);
        }
        const PreviousAnswers previous = history.Previous(List(text));
        QCOMPARE(previous.Count(), 10 + filler);
        QCOMPARE(previous.FoundCount(), 7 + (filler + 6) / 7);
        const auto check = [&](int k, qint64 at, const QString& filing) {
            const PreviousAnswer p = previous.At(k);
            QCOMPARE(p.at, at);
            QCOMPARE(p.filed, !filing.isEmpty());
            QCOMPARE(p.filing, filing);
        };
        check(0, kNoon, "京ICP备2号");
        check(1, kNoon - kDay, "");
        check(2, 0, "");
        check(3, 0, "");
        check(4, kNoon + 5, "粤ICP备3号");
        check(5, kNoon, "京ICP备2号");
        check(6, 0, "");  // the domain as the lookup asked it
        check(7, kNoon, "京ICP备2号");
        check(8, kNoon + 5, "粤ICP备3号");
        check(9, kNoon + 7, "");
        check(10 + filler, 0, "");
        for (int i = 0; i < filler; i += 997) check(10 + i, i % 7 ? 0 : kNoon + i, "");
    }

    // A domain's answers as spans of the same answer: the same answer again
    // moves the span's last time, another one found later starts a span and
    // becomes the latest, another one found earlier (written late) is kept
    // aside and leaves the latest as it is. "." is not filed.
    void spans_data() {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("answers");  // in the order written: answer@seconds
        QTest::addColumn<QString>("spans");    // first-last answer asks, by number
        QTest::addColumn<QString>("latest");
        for (const QString& backend : Backends()) {
            Row(backend, "the same thrice") << "X@0 X@10 X@20"
                                            << "0-20 X 3"
                                            << "X@20";
            Row(backend, "not filed twice") << ".@0 .@10"
                                            << "0-10 . 2"
                                            << ".@10";
            Row(backend, "changed and back") << "X@0 X@5 Y@10 X@20"
                                             << "0-5 X 2; 10-10 Y 1; 20-20 X 1"
                                             << "X@20";
            Row(backend, "filed, then not") << "X@0 .@10 .@20"
                                            << "0-0 X 1; 10-20 . 2"
                                            << ".@20";
            Row(backend, "an older other answer written late") << "X@20 Y@10"
                                                               << "20-20 X 1; 10-10 Y 1"
                                                               << "X@20";
            Row(backend, "an older same answer written late") << "X@20 X@10 X@30"
                                                              << "10-30 X 3"
                                                              << "X@30";
            Row(backend, "same second: written last wins") << "X@10 Y@10"
                                                           << "10-10 X 1; 10-10 Y 1"
                                                           << "Y@10";
        }
    }
    void spans() {
        QFETCH(QString, backend);
        QFETCH(QString, answers);
        QFETCH(QString, spans);
        QFETCH(QString, latest);
        QTemporaryDir dir;
        const QString path = Location(backend, dir, "h.sqlite3");
        AnswerHistory history(path);
        const QStringList written = answers.split(' ');
        for (const QString& answer : written) {
            const QStringList parts = answer.split('@');
            history.Append("a.cn", parts[0] == "." ? NotFiled() : Filed(parts[0]),
                           kNoon + parts[1].toInt());
            // Each in a batch of its own as well as all in one below.
            history.Flush();
        }
        const auto check = [&](const QString& file) {
            AnswerHistory reader(file);
            const PreviousAnswer p = reader.Previous(List("a.cn\n")).At(0);
            QCOMPARE((p.filed ? p.filing : ".") + '@' + QString::number(p.at - kNoon), latest);
            QCOMPARE(reader.Count(), written.size());
            QStringList rows;
            for (const QString& row :
                 Rows(file, QStringLiteral("SELECT first - %1, at - %1, coalesce(filing, '.'), "
                                           "asks FROM span ORDER BY id")
                                .arg(kNoon))) {
                const QStringList f = row.split(' ');
                rows << f[0] + '-' + f[1] + ' ' + f[2] + ' ' + f[3];
            }
            QCOMPARE(rows.join("; "), spans);
        };
        history.Close();
        check(path);
        const QString together = Location(backend, dir, "together.sqlite3");
        {
            AnswerHistory one(together);
            for (const QString& answer : written) {
                const QStringList parts = answer.split('@');
                one.Append("a.cn", parts[0] == "." ? NotFiled() : Filed(parts[0]),
                           kNoon + parts[1].toInt());
            }
        }
        check(together);
    }

    // Runs of an unchanged list keep the history's size: a row per domain,
    // however often it is asked; the answers asked are still counted.
    void unchangedRunsKeepSize() {
        QTemporaryDir dir;
        const QString path = dir.filePath("h.sqlite3");
        AnswerHistory history(path);
        qint64 rowsAfterOne = 0;
        for (int run = 0; run < 10; ++run) {
            for (int i = 0; i < 1000; ++i)
                history.Append(QStringLiteral("d%1.cn").arg(i),
                               i % 3 ? Filed(QStringLiteral("京ICP备%1号").arg(i)) : NotFiled(),
                               kNoon + run * kDay + i);
            history.Flush();
            if (!run) rowsAfterOne = Raw(path).Scalar("SELECT count(*) FROM span");
        }
        QCOMPARE(rowsAfterOne, 1000);
        QCOMPARE(Raw(path).Scalar("SELECT count(*) FROM span"), 1000);
        QCOMPARE(history.Count(), 10000);
        const PreviousAnswer p = history.Previous(List("d5.cn\n")).At(0);
        QCOMPARE(p.at, kNoon + 9 * kDay + 5);
        QCOMPARE(p.filing, QString("京ICP备5号"));
    }

    // 保留N天内的历史: spans last found N days or more ago go, with the
    // domains left without an answer; a span found again lately stays
    // whenever it began. Set on the history, it takes effect at the next read.
    void keepDays() {
        QTemporaryDir dir;
        const QString path = dir.filePath("h.sqlite3");
        AnswerHistory history(path);
        history.Append("old.cn", Filed("京ICP备1号"), kNoon - 10 * kDay);
        history.Append("young.cn", NotFiled(), kNoon - 2 * kDay);
        history.Append("long.cn", Filed("京ICP备2号"), kNoon - 30 * kDay);
        history.Append("long.cn", Filed("京ICP备2号"), kNoon - kDay);
        history.Append("changed.cn", Filed("京ICP备3号"), kNoon - 10 * kDay);
        history.Append("changed.cn", NotFiled(), kNoon - kDay);
        const TextLines list = List("old.cn\nyoung.cn\nlong.cn\nchanged.cn\n");
        QCOMPARE(history.Prune(7, kNoon), 2);
        const PreviousAnswers previous = history.Previous(list);
        QCOMPARE(previous.TimeOf(0), 0);
        QCOMPARE(previous.TimeOf(1), kNoon - 2 * kDay);
        QCOMPARE(previous.TimeOf(2), kNoon - kDay);
        QCOMPARE(previous.At(3).filed, false);
        QCOMPARE(Raw(path).Scalar("SELECT count(*) FROM domain"), 3);
        QCOMPARE(history.Prune(0, kNoon), 0);  // 0 keeps everything
        // Answered again after the prune: a new domain, as if never asked.
        history.Append("old.cn", NotFiled(), kNoon);
        QCOMPARE(history.Previous(list).TimeOf(0), kNoon);

        const qint64 now = QDateTime::currentSecsSinceEpoch();
        AnswerHistory kept(dir.filePath("kept.sqlite3"));
        kept.Append("stale.cn", NotFiled(), now - 8 * kDay);
        kept.Append("fresh.cn", NotFiled(), now - 6 * kDay);
        kept.SetKeepDays(7);
        const PreviousAnswers left = kept.Previous(List("stale.cn\nfresh.cn\n"));
        QCOMPARE(left.FoundCount(), 1);
        QCOMPARE(left.TimeOf(1), now - 6 * kDay);
        QVERIFY(!kept.Failed());
    }

    // A history of the version before (a row per answer) is upgraded in place
    // when first opened: each domain's latest answer as before, its answers
    // as spans, every answer counted, no copy left; one that cannot be
    // upgraded is reported and left as it was, its copy kept beside it.
    void upgrade() {
        QTemporaryDir dir;
        const QString path = dir.filePath("h.sqlite3");
        {
            Raw old(path);
            for (const char* sql : {
                     "PRAGMA journal_mode=WAL",
                     "CREATE TABLE domain(name TEXT PRIMARY KEY, id INTEGER NOT NULL, "
                     "last INTEGER NOT NULL) WITHOUT ROWID",
                     "CREATE TABLE answer(id INTEGER PRIMARY KEY, domain INTEGER NOT NULL, "
                     "at INTEGER NOT NULL, filing TEXT)",
                     // a.cn: X, X, Y, then an older X written last; b.cn: not
                     // filed twice; c.cn once.
                     "INSERT INTO domain VALUES('a.cn', 1, 4), ('b.cn', 2, 6), ('c.cn', 7, 7)",
                     "INSERT INTO answer VALUES(1, 1, 100, 'X'), (2, 2, 100, NULL), "
                     "(3, 1, 200, 'X'), (4, 1, 300, 'Y'), (5, 1, 150, 'X'), "
                     "(6, 2, 400, NULL), (7, 7, 50, '京ICP备7号')",
                     "PRAGMA user_version = 1",
                 })
                QVERIFY2(old.Exec(sql), sql);
        }
        const QString copy = path + ".before-upgrade";
        QFile::copy(path, dir.filePath("damaged.sqlite3"));
        {
            AnswerHistory history(path);
            const PreviousAnswers previous = history.Previous(List("a.cn\nb.cn\nc.cn\nd.cn\n"));
            QVERIFY(!history.Failed());
            QCOMPARE(previous.At(0).filing, QString("Y"));
            QCOMPARE(previous.TimeOf(0), 300);
            QCOMPARE(previous.TimeOf(1), 400);
            QVERIFY(!previous.At(1).filed);
            QCOMPARE(previous.At(2).filing, QString("京ICP备7号"));
            QCOMPARE(previous.FoundCount(), 3);
            QCOMPARE(history.Count(), 7);
            // It goes on from there.
            history.Append("a.cn", Filed("Y"), 500);
            history.Append("c.cn", Filed("京ICP备8号"), 500);
            history.Flush();
            QCOMPARE(history.Previous(List("c.cn\na.cn\n")).At(0).filing, QString("京ICP备8号"));
        }
        Raw upgraded(path);
        QCOMPARE(upgraded.Scalar("PRAGMA user_version"), qint64(AnswerHistory::kSchemaVersion));
        QCOMPARE(upgraded.Scalar("SELECT count(*) FROM sqlite_master WHERE name = 'answer'"), 0);
        // a.cn: X 100-200 (with 150), Y 300-500; b.cn: one span; c.cn: two.
        QCOMPARE(upgraded.Scalar("SELECT count(*) FROM span"), 5);
        QCOMPARE(upgraded.Scalar("SELECT asks FROM span s JOIN domain d ON s.id = d.last "
                                 "WHERE d.name = 'a.cn'"),
                 2);
        QCOMPARE(upgraded.Text("PRAGMA integrity_check"), QString("ok"));
        QVERIFY(!QFileInfo::exists(copy));

        // Its answers gone (a damaged file): the upgrade cannot be made.
        const QString damaged = dir.filePath("damaged.sqlite3");
        QVERIFY(Raw(damaged).Exec("DROP TABLE answer"));
        const QByteArray before = ReadAll(damaged);
        AnswerHistory history(damaged);
        QStringList reports;
        history.SetFailureHandler([&](const QString& reason) { reports << reason; });
        QCOMPARE(history.Previous(List("a.cn\n")).FoundCount(), 0);
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains(damaged + ".before-upgrade"), qPrintable(reports[0]));
        QCOMPARE(ReadAll(damaged), before);
        QCOMPARE(Raw(damaged + ".before-upgrade").Scalar("PRAGMA user_version"), 1);
    }

    // An answer younger than the limit stands for a lookup; at or over it,
    // with reuse off (0), or dated after now, the line is asked again.
    void reuse_data() {
        QTest::addColumn<int>("maxAgeDays");
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("reused");
        QTest::newRow("under") << 1 << kDay - 1 << true;
        QTest::newRow("at") << 1 << kDay << false;
        QTest::newRow("over") << 1 << kDay + 1 << false;
        QTest::newRow("just found") << 7 << qint64(0) << true;
        QTest::newRow("a year") << 365 << 365 * kDay - 60 << true;
        QTest::newRow("off") << 0 << qint64(1) << false;
        QTest::newRow("future") << 7 << qint64(-60) << false;
    }
    void reuse() {
        QFETCH(int, maxAgeDays);
        QFETCH(qint64, age);
        QFETCH(bool, reused);
        for (const bool filed : {true, false}) {
            const PreviousAnswer before{kNoon, filed, filed ? "京ICP备1号" : ""};
            QCOMPARE(HistoryPolicy::Reusable(before, maxAgeDays, kNoon + age), reused);
            const Result result = HistoryPolicy::AsResult(before);
            QCOMPARE(result.outcome, filed ? Outcome::Filed : Outcome::NotFiled);
            QCOMPARE(result.filing, before.filing);
            QCOMPARE(HistoryPolicy::ChangeOf(before, result), AnswerChange::Same);
        }
        QVERIFY(!HistoryPolicy::Reusable(PreviousAnswer{}, 365, kNoon));
        // The date is the local one: 00:30 in Beijing is the evening before in UTC.
        QCOMPARE(HistoryPolicy::ReuseNote(PreviousAnswer{kNoon - 11 * 3600 - 1800, false, {}}),
                 QString("沿用2026-12-14的结果"));
    }

    // A run with reuse on answers the lines with a young answer from the
    // history, in list order between the lookups, without a slot or the pace;
    // the rest are asked. Its export says which and against what.
    void runReusesAndExports() {
        QTemporaryDir dir;
        AnswerHistory history(dir.filePath("h.sqlite3"));
        history.Append("fresh.cn", Filed("京ICP备1号"), kNoon - kDay);
        history.Append("none.cn", NotFiled(), kNoon - 2 * kDay);
        history.Append("stale.cn", Filed("京ICP备2号"), kNoon - 9 * kDay);
        history.Append("gone.cn", Filed("京ICP备3号"), kNoon - 9 * kDay);
        const TextLines list = List("new.cn\nfresh.cn\nstale.cn\nnone.cn\ngone.cn\nlate.cn");

        RunRecord record;
        record.Start(list);
        RunHistory run;
        run.SetPrevious(history.Previous(list));
        run.SetReuse(7, kNoon);
        RunPlan plan(record);
        RunSettings settings;
        settings.retries = 0;
        plan.Begin(settings, true, 1, record.Count(), [&] { return list.Count(); });
        plan.SetHistory(&run);

        QStringList steps;
        for (qint64 now = 0;; now += 10) {
            const RunPlan::Step step = plan.Next(now);
            if (step.kind == RunPlan::Kind::Complete) break;
            if (step.kind == RunPlan::Kind::Reuse) {
                steps << "reuse " + record.Domain(step.entry);
                const Result r = plan.Reused(step);
                QCOMPARE(r.outcome, step.entry == 1 ? Outcome::Filed : Outcome::NotFiled);
                continue;
            }
            if (step.kind != RunPlan::Kind::Ask) continue;
            steps << "ask " + record.Domain(step.entry);
            plan.Started(step, now);
            // One lookup out at a time: it ends before the next step.
            const Result r = step.entry == 2   ? Filed("京ICP备9号")
                             : step.entry == 4 ? NotFiled()
                             : step.entry == 5 ? NoAnswer()
                                               : Filed("京ICP备5号");
            record.SetOutcome(step.entry, r);
            QVERIFY(plan.Took(step.entry, r, now + 5).done);
        }
        QCOMPARE(steps, QStringList({"ask new.cn", "reuse fresh.cn", "ask stale.cn",
                                     "reuse none.cn", "ask gone.cn", "ask late.cn"}));
        QCOMPARE(plan.Done(), 6);
        QCOMPARE(run.ReusedCount(), 2);
        QVERIFY(run.Reused(1) && run.Reused(3) && !run.Reused(2));
        QCOMPARE(record.AnsweredCount(), 5);
        QVERIFY(!record.Waiting(1));

        // A line added during the run was not looked for: no columns at all.
        record.Dispatch();
        record.SetDomain(6, "added.cn");
        record.SetOutcome(6, NotFiled());
        const QStringList csv =
            QString::fromUtf8(ResultExport::Csv(record, &run)).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(csv,
                 QStringList({
                     "\uFEFF域名,备案号,结果,说明,变化,上次备案号,上次查询时间",
                     "new.cn,京ICP备5号,已备案,,首次查询,,",
                     "fresh.cn,京ICP备1号,已备案,沿用2026-12-13的结果,,京ICP备1号,"
                     "2026-12-13T12:00:00+08:00",
                     "stale.cn,京ICP备9号,已备案,,备案号变更,京ICP备2号,2026-12-05T12:00:00+08:00",
                     "none.cn,,未备案,沿用2026-12-12的结果,,,2026-12-12T12:00:00+08:00",
                     "gone.cn,,未备案,,备案注销,京ICP备3号,2026-12-05T12:00:00+08:00",
                     "late.cn,,未得到结果,超时,,,",
                     "added.cn,,未备案,,,,",
                 }));
        // Without the history's answers (off, or unreadable) the columns
        // stay empty rather than calling each line new.
        RunHistory unknown;
        QCOMPARE(ResultExport::Table(record, &unknown).Row(0),
                 QStringList({"new.cn", "京ICP备5号", "已备案", "", "", "", ""}));
        // An answer kept before a restore is this run's own.
        run.SetUnknown(2);
        QCOMPARE(ResultExport::Table(record, &run).Row(2).mid(4), QStringList({"", "", ""}));
    }

    // A new history is its owner's alone, carries its schema version, and
    // counts and forgets its answers; off, it makes no file at all.
    void fileCountClear() {
        QTemporaryDir dir;
        const QString path = dir.filePath("sub/history.sqlite3");
        {
            AnswerHistory off(path);
            off.SetEnabled(false);
            off.Append("a.cn", Filed("x"));
            off.Flush();
            QCOMPARE(off.Previous(List("a.cn\n")).FoundCount(), 0);
            QCOMPARE(off.Count(), 0);
        }
        QVERIFY(!QFileInfo::exists(path));
        {
            // Turned off, it still writes what came before: that run kept it.
            AnswerHistory turned(dir.filePath("turned.sqlite3"));
            turned.Append("kept.cn", NotFiled(), kNoon);
            turned.SetEnabled(false);
            turned.Append("dropped.cn", NotFiled(), kNoon);
            turned.Close();
        }
        QCOMPARE(AnswerHistory(dir.filePath("turned.sqlite3")).Count(), 1);

        AnswerHistory history(path);
        QCOMPARE(history.Count(), 0);
        QVERIFY(!QFileInfo::exists(path));  // counting makes nothing
        for (int i = 0; i < 300; ++i)
            history.Append(QStringLiteral("secret%1.cn").arg(i % 100), Filed("京ICP备7号"), kNoon);
        QCOMPARE(history.Count(), 300);  // in memory or written alike
        history.Flush();
        QCOMPARE(history.Count(), 300);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(Raw(path).Scalar("PRAGMA user_version"), qint64(AnswerHistory::kSchemaVersion));

        history.Append("late.cn", Filed("x"), kNoon);
        QVERIFY(history.Clear());
        QCOMPARE(history.Count(), 0);
        QCOMPARE(history.Previous(List("secret1.cn\nlate.cn\n")).FoundCount(), 0);
        for (const QString& file : {path, path + "-wal"})
            QVERIFY2(!ReadAll(file).contains("secret"), qPrintable(file));
        // It goes on after a clear.
        history.Append("new.cn", NotFiled(), kNoon);
        QCOMPARE(history.Previous(List("new.cn\n")).FoundCount(), 1);
        QVERIFY(!history.Failed());
    }

    // A history that cannot serve: reported once, the run's calls go on and
    // return at once, and a file that is not a history of this version is
    // left as it was.
    void faults_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("random bytes") << "random";
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("read-only") << "readonly";
        QTest::newRow("newer schema") << "newer";
        QTest::newRow("another program's database") << "foreign";
        QTest::newRow("a folder") << "folder";
    }
    void faults() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite3");
        if (kind == "random") {
            QByteArray bytes(64 * 1024, Qt::Uninitialized);
            QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                          bytes.size() / 4);
            WriteAll(path, bytes);
        } else if (kind == "truncated") {
            WriteSome(path, 20000);
            QVERIFY(QFile::resize(path, QFileInfo(path).size() / 2));
        } else if (kind == "readonly") {
            WriteSome(path, 10);
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        } else if (kind == "newer") {
            WriteSome(path, 10);
            QVERIFY(Raw(path).Exec(
                QStringLiteral("PRAGMA user_version = %1").arg(AnswerHistory::kSchemaVersion + 1)));
        } else if (kind == "foreign") {
            QVERIFY(Raw(path).Exec("CREATE TABLE notes(text)"));
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        const QByteArray before = QFileInfo(path).isFile() ? ReadAll(path) : QByteArray();
        if (kind == "readonly" && ::access(QFile::encodeName(path).constData(), W_OK) == 0)
            QSKIP("the file is writable all the same (root)");

        AnswerHistory history(path);
        Reports reports;
        reports.Watch(history);
        const TextLines list = List("d1.cn\nd19999.cn\nnew.cn\n");
        history.Previous(list);
        for (int i = 0; i < 50; ++i) history.Append(QStringLiteral("new%1.cn").arg(i), NotFiled());
        history.Flush();
        history.Append("new.cn", NotFiled());
        history.Flush();
        QCOMPARE(history.Previous(list).FoundCount(), 0);
        QCOMPARE(history.Count(), -1);
        QVERIFY(history.Failed());
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains(path), qPrintable(reports[0]));
        if (kind != "truncated" && kind != "folder") QCOMPARE(ReadAll(path), before);
    }

    // Another program holds the history's write lock past the wait: the
    // writer gives up (reported once) rather than hold the run's answers
    // back without end; the answers written before stay.
    void locked() {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite3");
        WriteSome(path, 5);
        AnswerHistory history(path);
        std::atomic<int> reports{0};
        history.SetFailureHandler([&](const QString&) { ++reports; });
        {
            Raw other(path);
            QVERIFY(other.Exec("BEGIN EXCLUSIVE"));
            history.Append("a.cn", NotFiled());
            history.Flush();
            QVERIFY(history.Failed());
            QCOMPARE(reports.load(), 1);
            QVERIFY(other.Exec("COMMIT"));
        }
        history.Append("b.cn", NotFiled());
        history.Flush();
        QCOMPARE(reports.load(), 1);
        AnswerHistory reader(path);
        QCOMPARE(reader.Count(), 5);
    }

    // A full disk (a file size limit stands in for it): reported once, and
    // the database keeps every batch written before.
    void fullDisk() {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite3");
        AnswerHistory history(path);
        std::atomic<int> reports{0};
        history.SetFailureHandler([&](const QString&) { ++reports; });
        history.Append("first.cn", Filed("京ICP备1号"), kNoon);
        history.Flush();
        QVERIFY(!history.Failed());
        signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = rlim_t(QFileInfo(path).size() + QFileInfo(path + "-wal").size() + 4096);
        setrlimit(RLIMIT_FSIZE, &small);
        for (int i = 0; i < 20000; ++i) {
            history.Append(QStringLiteral("d%1.cn").arg(i), Filed("京ICP备1号"), kNoon);
            if (i % 2000 == 0) history.Flush();
        }
        history.Flush();
        setrlimit(RLIMIT_FSIZE, &old);
        QVERIFY(history.Failed());
        QCOMPARE(reports.load(), 1);
        history.Close();
        AnswerHistory reader(path);
        QCOMPARE(reader.Previous(List("first.cn\n")).FoundCount(), 1);
        QVERIFY(!reader.Failed());
        QCOMPARE(Raw(path).Text("PRAGMA integrity_check"), QString("ok"));
    }

    // The window and domvela-cli writing one history at once: every answer
    // of both kept, each domain's latest answer the one written last.
    void twoWriters_data() {
        QTest::addColumn<QString>("backend");
        for (const QString& backend : Backends()) Row(backend, "two at once");
    }
    void twoWriters() {
        QFETCH(QString, backend);
        QTemporaryDir dir;
        const QString path = Location(backend, dir, "history.sqlite3");
        QStringList reports;
        std::mutex mutex;
        const auto write = [&](int who) {
            AnswerHistory history(path);
            history.SetFailureHandler([&](const QString& reason) {
                std::lock_guard lock(mutex);
                reports << reason;
            });
            for (int i = 0; i < 5000; ++i) {
                // Shared domains: both write each of them, at times of their own.
                const QString domain = i % 2 ? QStringLiteral("w%1-%2.cn").arg(who).arg(i)
                                             : QStringLiteral("s%1.cn").arg(i);
                history.Append(domain, Filed(QString::number(who)), kNoon + 2 * i + who);
                if (i % 50 == 0) QThread::usleep(1000);
            }
        };
        std::thread first(write, 1);
        std::thread second(write, 2);
        first.join();
        second.join();
        QVERIFY2(reports.isEmpty(), qPrintable(reports.join('\n')));
        AnswerHistory reader(path);
        QCOMPARE(reader.Count(), 10000);
        QString text;
        for (int i = 0; i < 5000; i += 2) text += QStringLiteral("s%1.cn\n").arg(i);
        text += "w1-1.cn\nw2-4999.cn\n";
        const PreviousAnswers previous = reader.Previous(List(text));
        QCOMPARE(previous.FoundCount(), 2502);
        QCOMPARE(Rows(path, "SELECT count(*) FROM domain"), QStringList{"7500"});
        // Both wrote each shared domain; whoever wrote it last is its latest.
        for (int k = 0; k < 2500; k += 101) {
            const PreviousAnswer p = previous.At(k);
            QVERIFY(p.filing == "1" || p.filing == "2");
            QCOMPARE(p.at, kNoon + 4 * k + p.filing.toInt());
        }
    }

    // A process killed while it appends: what it appended a while before
    // (a second, with room for a slow or sanitized build) is in the history,
    // and the history is sound.
    void killed() {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.sqlite3");
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {"--append-forever", path});
        QVERIFY(child.waitForStarted());
        // The last number the child has appended, as it says on its output.
        qint64 appended = -1;
        const auto readProgress = [&] {
            for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
                if (!line.isEmpty()) appended = line.toLongLong();
        };
        // Once its first answers are written (a slow start on a slow machine
        // is no loss), what it has appended up to now must survive the kill.
        QElapsedTimer clock;
        clock.start();
        AnswerHistory watcher(path);
        while (clock.elapsed() < 60000 && (appended < 256 || watcher.Count() <= 0)) {
            child.waitForReadyRead(200);
            readProgress();
        }
        const qint64 mark = appended;
        QThread::msleep(3000);
        child.kill();  // SIGKILL
        QVERIFY(child.waitForFinished());
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(mark >= 256, child.readAllStandardError().constData());

        AnswerHistory reader(path);
        const qint64 kept = reader.Count();
        QVERIFY2(kept > mark, qPrintable(QStringLiteral("%1 of %2").arg(kept).arg(mark)));
        const PreviousAnswers previous =
            reader.Previous(List(QStringLiteral("d0.cn\nd%1.cn\n").arg(mark)));
        QCOMPARE(previous.TimeOf(1), kNoon + mark);
        QCOMPARE(previous.FoundCount(), 2);
        QVERIFY(!reader.Failed());
    }
};

// The child of `killed`: appends answers until it is killed, saying on its
// output how far it has got.
int AppendForever(const QString& path) {
    AnswerHistory history(path);
    for (qint64 i = 0;; ++i) {
        history.Append(QStringLiteral("d%1.cn").arg(i), NotFiled(), kNoon + i);
        if (i % 64 == 0) {
            std::printf("%lld\n", static_cast<long long>(i));
            std::fflush(stdout);
        }
        QThread::usleep(1000);
    }
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], "--append-forever") == 0)
        return AppendForever(QString::fromLocal8Bit(argv[2]));
    TestHistory test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_history.moc"
