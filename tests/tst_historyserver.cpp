#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include "PgCluster.h"
#include "core/HistoryServer.h"

using HistoryServer::Problem;

Q_DECLARE_METATYPE(HistoryServer::Problem)

namespace {

// The URI of the suite's server with another user, port or database.
QString With(const QString& uri, const QString& from, const QString& to) {
    return QString(uri).replace(from, to);
}

}  // namespace

// 测试连接 and what a run checks before it uses the history on a server:
// against the suite's own PostgreSQL server, never a stand-in.
class TestHistoryServer : public QObject {
    Q_OBJECT

    PgCluster cluster_;
    QSqlDatabase admin_;

    bool Admin(const QString& sql) {
        QSqlQuery q(admin_);
        const bool ok = q.exec(sql);
        if (!ok) qWarning() << sql << q.lastError().text();
        return ok;
    }

private slots:
    void initTestCase() {
        const auto cluster = PgCluster::FromEnv();
        QVERIFY2(cluster, "the pgcluster fixture gives no server");
        cluster_ = *cluster;
        QVERIFY(QSqlDatabase::isDriverAvailable("QPSQL"));
        qputenv("PGPASSFILE", cluster_.pgpassFile.toLocal8Bit());
        admin_ = QSqlDatabase::addDatabase("QPSQL", "admin");
        QCOMPARE(HistoryServer::Configure(admin_, cluster_.uri).problem, Problem::None);
        QVERIFY(admin_.open());
        // A role that may log in but not make tables, and a database of
        // its own without them (public's CREATE is its owner's alone).
        Admin("DROP DATABASE IF EXISTS bare");
        Admin("DROP ROLE IF EXISTS reader");
        QVERIFY(Admin("CREATE ROLE reader LOGIN PASSWORD 'reader-pw'"));
        QVERIFY(Admin("CREATE DATABASE bare"));
    }
    void cleanupTestCase() {
        admin_.close();
        admin_ = QSqlDatabase();
        QSqlDatabase::removeDatabase("admin");
    }
    void cleanup() { qunsetenv("PGPASSWORD"); }

    // Each thing that can stand in the way, found and said in Chinese,
    // never with the password.
    void problems_data() {
        QTest::addColumn<QString>("uri");  // @ for the suite's server
        QTest::addColumn<QString>("password");
        QTest::addColumn<Problem>("problem");
        QTest::addColumn<QString>("says");
        QTest::newRow("tables made on first use") << "@"
                                                  << "" << Problem::None << "连接成功";
        QTest::newRow("made already") << "@"
                                      << "" << Problem::None << "连接成功";
        QTest::newRow("wrong password") << "@"
                                        << "wrong-pw" << Problem::Authentication << "身份验证失败";
        QTest::newRow("no such role") << "@user=nobody"
                                      << "" << Problem::Authentication << "身份验证失败";
        QTest::newRow("no such database") << "@db=nosuch"
                                          << "" << Problem::NoDatabase << "没有这个数据库";
        QTest::newRow("no server") << "@port=1"
                                   << "" << Problem::NoServer << "无法连接到服务器";
        QTest::newRow("password in the address")
            << "postgresql://domvela:secret-pw@127.0.0.1/domvela"
            << "" << Problem::BadUri << "不含密码";
        QTest::newRow("password as an option") << "@opt=password=secret-pw"
                                               << "" << Problem::BadUri << "不含密码";
        QTest::newRow("not a server's address") << "/home/a/history.sqlite3"
                                                << "" << Problem::BadUri << "postgresql://";
        QTest::newRow("may not make the tables") << "@user=reader db=bare"
                                                 << "reader-pw" << Problem::NoPrivilege << "CREATE";
    }
    void problems() {
        QFETCH(QString, uri);
        QFETCH(QString, password);
        QFETCH(Problem, problem);
        QFETCH(QString, says);
        if (uri.startsWith('@')) {
            QString target = cluster_.uri;
            for (const QString& change : uri.mid(1).split(' ', Qt::SkipEmptyParts)) {
                const QString key = change.section('=', 0, 0);
                const QString value = change.section('=', 1);
                const QUrl url(target);
                if (key == "user") target = With(target, "domvela@", value + '@');
                if (key == "db") target = target.left(target.lastIndexOf('/') + 1) + value;
                if (key == "port")
                    target = With(target, ':' + QString::number(url.port()), ':' + value);
                if (key == "opt") target += '?' + value;
            }
            uri = target;
        }
        if (!password.isEmpty()) qputenv("PGPASSWORD", password.toLocal8Bit());
        const HistoryServer::Checked checked = HistoryServer::Test(uri);
        QVERIFY2(checked.problem == problem, qPrintable(checked.detail));
        const QString text = HistoryServer::Text(checked);
        QVERIFY2(text.contains(says), qPrintable(text));
        QVERIFY2(!text.contains("secret-pw") && !text.contains(cluster_.password),
                 qPrintable(text));
    }

    // The words libpq and the server use for a connection turned away.
    void problemOfText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Problem>("problem");
        QTest::newRow("pg_hba.conf") << "FATAL:  no pg_hba.conf entry for host \"10.0.0.5\", "
                                        "user \"a\", database \"b\", no encryption"
                                     << Problem::Refused;
        QTest::newRow("rejected") << "FATAL:  pg_hba.conf rejects connection for host"
                                  << Problem::Refused;
        QTest::newRow("unknown host")
            << "could not translate host name \"nohost\" to address" << Problem::NoServer;
        QTest::newRow("timeout") << "timeout expired" << Problem::NoServer;
        QTest::newRow("gone in the middle") << "no connection to the server" << Problem::NoServer;
        QTest::newRow("ended by the server")
            << "FATAL:  terminating connection due to administrator command" << Problem::NoServer;
        QTest::newRow("something else") << "SSL error: certificate verify failed" << Problem::Other;
    }
    void problemOfText() {
        QFETCH(QString, text);
        QFETCH(Problem, problem);
        QCOMPARE(HistoryServer::ProblemOf(text), problem);
    }

    // A history written by a newer version is refused as such and left as it is.
    void newerSchema() {
        QCOMPARE(HistoryServer::Test(cluster_.uri).problem, Problem::None);
        QVERIFY(Admin("UPDATE domvela_schema SET version = version + 1"));
        const HistoryServer::Checked checked = HistoryServer::Test(cluster_.uri);
        QVERIFY(Admin("UPDATE domvela_schema SET version = version - 1"));
        QCOMPARE(checked.problem, Problem::NewerSchema);
        QVERIFY(HistoryServer::Text(checked).contains("更新的版本"));
    }
};

QTEST_GUILESS_MAIN(TestHistoryServer)
#include "tst_historyserver.moc"
