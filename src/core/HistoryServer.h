#pragma once

#include <QByteArrayView>
#include <QString>
#include <functional>

class QSqlDatabase;

// A history of answers on a PostgreSQL server, reached through Qt's QPSQL
// driver and named by a libpq connection URI
// (postgresql://user@host:port/dbname?sslmode=verify-full). The password is
// never part of it, of the settings or of a message: libpq reads it from
// ~/.pgpass (or PGPASSFILE) or PGPASSWORD.
namespace HistoryServer {

// Whether a history location names a server rather than a file.
bool IsUri(const QString& location);

// What stands between the program and a usable history on the server.
enum class Problem {
    None,
    NoDriver,        // Qt's PostgreSQL driver is not installed
    BadUri,          // not a connection URI, or one that carries a password
    NoServer,        // nothing answers at that address
    Refused,         // the server turns the connection away (pg_hba.conf)
    Authentication,  // wrong or missing password, or no such role
    NoDatabase,      // no database of that name
    NoPrivilege,     // the tables are not there and may not be made
    NewerSchema,     // written by a newer version of the program
    Other,
};

struct Checked {
    Problem problem = Problem::None;
    QString detail;  // the server's or driver's own words, for a tip
};

// The schema this version writes on a server.
constexpr int kSchemaVersion = 2;

// Sets `db` (made with the QPSQL driver, not yet open) to the URI's server,
// user, database and options.
Checked Configure(QSqlDatabase& db, const QString& uri);
// Sorts what a failed connection said.
Problem ProblemOf(const QString& driverText);
// Opens `db` (configured), makes the tables if they are not there and it may,
// and checks that their schema is one this version reads.
Checked Open(QSqlDatabase& db);
// 测试连接: a connection of its own to `uri`, opened and checked as Open does.
Checked Test(const QString& uri);
// What a problem means, in the window's language.
QString Text(const Checked& checked);

// One row of a binary COPY: each field's bytes as the server sends them (text
// in UTF-8, a bigint as BigintOf reads it), a null view for NULL.
using CopyRow = std::function<void(const QByteArrayView* fields, int count)>;
// Streams the rows of `query` to `row` over the libpq connection under `db`
// (open, not in a query): a million rows cost a fraction of what Qt's
// per-row values do. The failure's text, or empty.
QString CopyOut(QSqlDatabase& db, const QByteArray& query, const CopyRow& row);
qint64 BigintOf(QByteArrayView field);

}  // namespace HistoryServer
