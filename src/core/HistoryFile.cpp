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

namespace HistoryFile {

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
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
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
        // An empty file is a new database to SQLite; made here so that only
        // its owner can read it (SQLite gives its -wal and -shm the same).
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            *error = QStringLiteral("cannot create %1: %2").arg(where, qt_error_string(errno));
            return std::nullopt;
        }
        ::close(fd);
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
    if (*version == 0) {
        if (objects) return fail(QStringLiteral("not a history of this program"));
        if (!create) return Opened::Empty;
        // WAL first: it cannot change inside a transaction.
        if (const auto e = Exec(db, QStringLiteral("PRAGMA journal_mode=WAL"))) return fail(*e);
        if (const auto e = Exec(db, QStringLiteral("BEGIN IMMEDIATE"))) return fail(*e);
        // Another process may have made it meanwhile.
        version = Scalar(db, QStringLiteral("PRAGMA user_version"), &why);
        if (version && *version == 0) {
            // A domain's id is the number of its first answer; `last` is its
            // latest answer. The domain table is keyed by the name alone so
            // that the name is stored once.
            for (const char* sql : {
                     "CREATE TABLE domain(name TEXT PRIMARY KEY, id INTEGER NOT NULL, "
                     "last INTEGER NOT NULL) WITHOUT ROWID",
                     "CREATE TABLE answer(id INTEGER PRIMARY KEY, domain INTEGER NOT NULL, "
                     "at INTEGER NOT NULL, filing TEXT)",
                     "PRAGMA user_version = 1",
                 }) {
                if (const auto e = Exec(db, QString::fromLatin1(sql))) {
                    Exec(db, QStringLiteral("ROLLBACK"));
                    return fail(*e);
                }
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
