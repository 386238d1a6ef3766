#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <optional>

// The suite's own PostgreSQL server (tests/support/pg-cluster.sh), for tests
// that carry FIXTURES_REQUIRED pgcluster: its folder comes in
// DOMVELA_TEST_PG_DIR.
struct PgCluster {
    QString uri;         // postgresql://domvela@127.0.0.1:PORT/domvela
    QString password;    // the role domvela's
    QString pgpassFile;  // a PGPASSFILE that holds it

    // Nothing when the server was not started for this test.
    static std::optional<PgCluster> FromEnv() {
        const QString dir = qEnvironmentVariable("DOMVELA_TEST_PG_DIR");
        if (dir.isEmpty()) return std::nullopt;
        PgCluster cluster;
        cluster.uri = Read(dir + QStringLiteral("/uri"));
        cluster.password = Read(dir + QStringLiteral("/password"));
        cluster.pgpassFile = dir + QStringLiteral("/pgpass");
        if (cluster.uri.isEmpty()) return std::nullopt;
        return cluster;
    }

    // A new, empty database on the server, for one test's history; its URI.
    QString NewDatabase() const {
        static int made = 0;
        const QString name =
            QStringLiteral("t%1_%2").arg(QCoreApplication::applicationPid()).arg(++made);
        QProcess psql;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSFILE"), pgpassFile);
        psql.setProcessEnvironment(env);
        psql.start(QStringLiteral("psql"),
                   {QStringLiteral("-X"), QStringLiteral("-q"), uri, QStringLiteral("-c"),
                    QStringLiteral("CREATE DATABASE ") + name});
        if (!psql.waitForFinished(60000) || psql.exitCode() != 0)
            qWarning("cannot make a database: %s", psql.readAllStandardError().constData());
        return uri.left(uri.lastIndexOf(u'/') + 1) + name;
    }

private:
    static QString Read(const QString& path) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).trimmed();
    }
};
