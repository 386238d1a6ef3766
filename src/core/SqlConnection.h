#pragma once

#include <QSqlDatabase>
#include <QString>

// One connection in Qt SQL's registry under a name of its own, removed from
// it with this object. Connections are made and dropped on several threads
// at once (the history's search and writer, the pace's memory, a connection
// check); the registry is changed by one of them at a time, so that its own
// lock is never contended.
class SqlConnection {
public:
    // Nothing is added for a driver that is not there: Db() stays invalid.
    explicit SqlConnection(const QString& driver);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    QSqlDatabase& Db() { return db_; }
    // A SQLite file at `path` that waits for the history's other writers.
    void UseFile(const QString& path);

    static bool DriverAvailable(const QString& driver);

private:
    QString name_;
    QSqlDatabase db_;
};
