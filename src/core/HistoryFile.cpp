#include "core/HistoryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <cerrno>

#include "core/AnswerHistory.h"
#include "core/SqlConnection.h"

namespace HistoryFile {

namespace {

// An empty file is a new database to SQLite; made here so that only its owner
// can read it (SQLite gives its -wal and -shm the same).
std::optional<QString> MakePrivate(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return QStringLiteral("cannot create %1: %2")
            .arg(QDir::toNativeSeparators(path), qt_error_string(errno));
    ::close(fd);
    return std::nullopt;
}

// Runs statements in order; the first failure's text, or nothing.
std::optional<QString> ExecAll(QSqlDatabase& db, std::initializer_list<const char*> sqls) {
    for (const char* sql : sqls) {
        if (const auto e = Exec(db, QString::fromLatin1(sql))) return e;
    }
    return std::nullopt;
}

// A domain's id is the number of its first span; `last` is its latest span.
// The domain table is keyed by the name alone so that the name is stored
// once. A span is one answer (filed with `filing`, or not filed: NULL) a
// domain kept from `first` to `at`, the last time it was found, over `asks`
// answers: an unchanged list adds nothing however often it is asked.
constexpr const char* kSpanTable =
    "CREATE TABLE span(id INTEGER PRIMARY KEY, domain INTEGER NOT NULL, "
    "first INTEGER NOT NULL, at INTEGER NOT NULL, filing TEXT, asks INTEGER NOT NULL)";

// From schema 1 (a row per answer) to spans, inside the caller's transaction:
// a domain's answers in the order they were found, a new span wherever the
// answer differs from the one before; the domain's latest answer (the one
// found last) lies in its last span.
std::optional<QString> UpgradeFrom1(QSqlDatabase& db) {
    return ExecAll(
        db, {kSpanTable,
             "CREATE TEMP TABLE spans AS SELECT min(id) AS id, domain, n, min(at) AS first, "
             "max(at) AS at, min(filing) AS filing, count(*) AS asks FROM ("
             "SELECT id, domain, at, filing, sum(starts) OVER (PARTITION BY domain ORDER BY at, id "
             "ROWS UNBOUNDED PRECEDING) AS n FROM ("
             "SELECT id, domain, at, filing, filing IS NOT lag(filing, 1, '') OVER "
             "(PARTITION BY domain ORDER BY at, id) AS starts FROM answer)) GROUP BY domain, n",
             "CREATE INDEX temp.spans_by_domain ON spans(domain, n)",
             "INSERT INTO span(id, domain, first, at, filing, asks) "
             "SELECT id, domain, first, at, filing, asks FROM temp.spans",
             "UPDATE domain SET last = (SELECT id FROM temp.spans s WHERE s.domain = domain.id "
             "ORDER BY n DESC LIMIT 1)",
             "DROP TABLE temp.spans", "DROP TABLE answer", "PRAGMA user_version = 2"});
}

// Upgrades a history of an older schema in place, in one transaction, with a
// copy of it beside it until the upgrade is committed: a failure leaves the
// history as it was and the copy to fall back on.
std::optional<QString> Upgrade(QSqlDatabase& db, const QString& path) {
    const QString copy = path + QStringLiteral(".before-upgrade");
    QFile::remove(copy);
    if (const auto e = MakePrivate(copy)) return e;
    QSqlQuery vacuum(db);
    vacuum.prepare(QStringLiteral("VACUUM INTO ?"));
    vacuum.addBindValue(copy);
    if (!vacuum.exec())
        return QStringLiteral("cannot copy it to %1 before the upgrade: %2")
            .arg(QDir::toNativeSeparators(copy), ErrorOf(vacuum.lastError()));
    vacuum.finish();
    if (const auto e = Exec(db, QStringLiteral("BEGIN IMMEDIATE"))) return e;
    QString why;
    // Another process may have upgraded it meanwhile.
    const auto version = Scalar(db, QStringLiteral("PRAGMA user_version"), &why);
    std::optional<QString> failed;
    if (!version)
        failed = why;
    else if (*version == 1)
        failed = UpgradeFrom1(db);
    if (!failed) failed = Exec(db, QStringLiteral("COMMIT"));
    if (failed) {
        Exec(db, QStringLiteral("ROLLBACK"));
        return QStringLiteral("cannot upgrade it (a copy is kept in %1): %2")
            .arg(QDir::toNativeSeparators(copy), *failed);
    }
    QFile::remove(copy);
    // The rows of answers upgraded to spans leave free pages: given back to
    // the disk now if no one else has the file open, else reused later.
    Exec(db, QStringLiteral("VACUUM"));
    return std::nullopt;
}

}  // namespace

QString ErrorOf(const QSqlError& error) {
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

std::optional<QString> Exec(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (q.exec(sql)) return std::nullopt;
    return ErrorOf(q.lastError());
}

std::optional<qint64> Scalar(QSqlDatabase& db, const QString& sql, QString* error) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(sql) || !q.next()) {
        *error = ErrorOf(q.lastError());
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

std::optional<Opened> Open(QSqlDatabase& db, const QString& path, bool create, QString* error) {
    const QString where = QDir::toNativeSeparators(path);
    if (!SqlConnection::DriverAvailable(QStringLiteral("QSQLITE"))) {
        *error = QStringLiteral("Qt's SQLite driver is not installed (libqt6sql6-sqlite)");
        return std::nullopt;
    }
    if (!QFileInfo::exists(path)) {
        if (!create) return Opened::Missing;
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot make the folder %1").arg(folder);
            return std::nullopt;
        }
        if (const auto e = MakePrivate(path)) {
            *error = *e;
            return std::nullopt;
        }
    }
    if (!db.open()) {
        *error = QStringLiteral("cannot open %1: %2").arg(where, ErrorOf(db.lastError()));
        return std::nullopt;
    }
    const auto fail = [&](const QString& why) {
        *error = QStringLiteral("%1: %2").arg(where, why);
        return std::nullopt;
    };
    QString why;
    // The version and whether anything else is there, read at one moment: a
    // history another process is making counts as made or not yet begun.
    QSqlQuery state(db);
    state.setForwardOnly(true);
    if (!state.exec(QStringLiteral("SELECT user_version, (SELECT count(*) FROM sqlite_master) "
                                   "FROM pragma_user_version")) ||
        !state.next())
        return fail(ErrorOf(state.lastError()));
    std::optional<qint64> version = state.value(0).toLongLong();
    const qint64 objects = state.value(1).toLongLong();
    state.finish();
    if (*version > AnswerHistory::kSchemaVersion)
        return fail(
            QStringLiteral("written by a newer version (schema %1), left as it is").arg(*version));
    if (*version > 0 && *version < AnswerHistory::kSchemaVersion) {
        if (const auto e = Upgrade(db, path)) return fail(*e);
    } else if (*version == 0) {
        if (objects) return fail(QStringLiteral("not a history of this program"));
        if (!create) return Opened::Empty;
        // WAL first: it cannot change inside a transaction.
        if (const auto e = Exec(db, QStringLiteral("PRAGMA journal_mode=WAL"))) return fail(*e);
        if (const auto e = Exec(db, QStringLiteral("BEGIN IMMEDIATE"))) return fail(*e);
        // Another process may have made it meanwhile.
        version = Scalar(db, QStringLiteral("PRAGMA user_version"), &why);
        if (version && *version == 0) {
            if (const auto e = ExecAll(db, {"CREATE TABLE domain(name TEXT PRIMARY KEY, "
                                            "id INTEGER NOT NULL, last INTEGER NOT NULL) "
                                            "WITHOUT ROWID",
                                            kSpanTable, "PRAGMA user_version = 2"})) {
                Exec(db, QStringLiteral("ROLLBACK"));
                return fail(*e);
            }
        }
        if (const auto e = Exec(db, QStringLiteral("COMMIT"))) {
            Exec(db, QStringLiteral("ROLLBACK"));
            return fail(*e);
        }
    }
    // A commit then costs no sync; the WAL is synced at each checkpoint.
    if (const auto e = Exec(db, QStringLiteral("PRAGMA synchronous=NORMAL"))) return fail(*e);
    return Opened::Ready;
}

}  // namespace HistoryFile
