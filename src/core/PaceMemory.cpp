#include "core/PaceMemory.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <cmath>

#include "core/HistoryFile.h"
#include "core/HistoryServer.h"
#include "core/SqlConnection.h"

namespace {

const QString kTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS pace(service TEXT PRIMARY KEY, per_second REAL NOT NULL, "
    "learnt_at INTEGER NOT NULL)");

// Runs `use` over a connection of its own to the history at `path` (made
// when `create`), if it opens as a history; false otherwise.
template <typename Use>
bool WithHistory(const QString& path, bool create, Use use) {
    if (HistoryServer::IsUri(path)) {
        // On a server the history's tables, this one too, are made with it.
        SqlConnection sql(QStringLiteral("QPSQL"));
        QSqlDatabase& db = sql.Db();
        return db.isValid() &&
               HistoryServer::Configure(db, path).problem == HistoryServer::Problem::None &&
               HistoryServer::Open(db).problem == HistoryServer::Problem::None && use(db);
    }
    SqlConnection sql(QStringLiteral("QSQLITE"));
    sql.UseFile(path);
    QString error;
    return HistoryFile::Open(sql.Db(), path, create, &error) == HistoryFile::Opened::Ready &&
           use(sql.Db());
}

}  // namespace

std::optional<RememberedPace> PaceMemory::Recall(const QString& service, qint64 now) const {
    std::optional<RememberedPace> found;
    // Read only: a history without the table has nothing remembered.
    WithHistory(path_, false, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT per_second, learnt_at FROM pace WHERE service = ?"));
        q.addBindValue(service);
        if (!q.exec() || !q.next()) return false;
        RememberedPace pace{q.value(0).toDouble(), q.value(1).toLongLong()};
        const qint64 age = now - pace.at;
        if (std::isfinite(pace.perSecond) && pace.perSecond > 0 && age >= 0 && age < kMaxAgeS)
            found = pace;
        return true;
    });
    return found;
}

bool PaceMemory::Remember(const QString& service, double perSecond, qint64 at) {
    if (!std::isfinite(perSecond) || perSecond <= 0) return false;
    return WithHistory(path_, true, [&](QSqlDatabase& db) {
        if (db.driverName() != QLatin1String("QPSQL") && HistoryFile::Exec(db, kTable))
            return false;
        QSqlQuery q(db);
        // The same statement for the file and a server.
        q.prepare(QStringLiteral(
            "INSERT INTO pace(service, per_second, learnt_at) VALUES (?, ?, ?) ON "
            "CONFLICT(service) "
            "DO UPDATE SET per_second = excluded.per_second, learnt_at = excluded.learnt_at"));
        q.addBindValue(service);
        q.addBindValue(perSecond);
        q.addBindValue(at);
        return q.exec();
    });
}

bool PaceMemory::Forget(const QString& service) {
    return WithHistory(path_, false, [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("DELETE FROM pace WHERE service = ?"));
        q.addBindValue(service);
        // No table: nothing was remembered, which is what was asked.
        return q.exec() || !db.tables().contains(QStringLiteral("pace"));
    });
}

namespace PaceMemoryText {

QString Shown(const std::optional<RememberedPace>& pace) {
    if (!pace) return QStringLiteral("尚未测得");
    return QStringLiteral("上次测得: 每秒%1个, %2")
        .arg(QString::number(pace->perSecond, 'f', 1),
             QDateTime::fromSecsSinceEpoch(pace->at).toString(QStringLiteral("MM-dd HH:mm")));
}

}  // namespace PaceMemoryText
