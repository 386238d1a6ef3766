#include "core/HistoryServer.h"

#include <libpq-fe.h>

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <QtEndian>
#include <vector>

#include "core/SqlConnection.h"

namespace HistoryServer {

namespace {

QString ErrorText(const QSqlError& error) {
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    return text.trimmed().isEmpty() ? QStringLiteral("unknown error") : text.trimmed();
}

bool Run(QSqlDatabase& db, const QString& sql, QString* error) {
    QSqlQuery q(db);
    if (q.exec(sql)) return true;
    *error = ErrorText(q.lastError());
    return false;
}

// The tables are made in one transaction under a lock of the database's
// own, so that two programs starting on a new database at once leave one set
// of them.
// The same tables as the file's (so that the history's statements are the
// same on both), beside the schema's version and the function that keeps a
// batch of answers as spans in one round trip.
constexpr const char* kTables[] = {
    // One maker at a time: CREATE ... IF NOT EXISTS of two at once can clash.
    "SELECT pg_advisory_xact_lock(7126041)",
    "CREATE TABLE IF NOT EXISTS domvela_schema(version integer NOT NULL)",
    "INSERT INTO domvela_schema SELECT 2 WHERE NOT EXISTS (SELECT 1 FROM domvela_schema)",
    "CREATE TABLE IF NOT EXISTS domain(name text PRIMARY KEY, id bigint NOT NULL, "
    "last bigint NOT NULL)",
    "CREATE TABLE IF NOT EXISTS span(id bigint PRIMARY KEY, domain bigint NOT NULL, "
    "first bigint NOT NULL, at bigint NOT NULL, filing text, asks integer NOT NULL)",
    "CREATE SEQUENCE IF NOT EXISTS span_id",
    "CREATE TABLE IF NOT EXISTS pace(service text PRIMARY KEY, "
    "per_second double precision NOT NULL, learnt_at bigint NOT NULL)",
    // As the file's writer does, answer by answer, in the order given (the
    // caller sorts by name, so that two writers lock domains in one order):
    // the same answer as the latest widens its span, another one starts a
    // span, the latest only if found no earlier than it.
    "CREATE OR REPLACE FUNCTION domvela_add(names text[], ats bigint[], filings text[]) "
    "RETURNS void LANGUAGE plpgsql AS $$\n"
    "DECLARE d record; sid bigint;\n"
    "BEGIN\n"
    "FOR i IN 1 .. coalesce(array_length(names, 1), 0) LOOP\n"
    "  SELECT dm.id, dm.last, s.at, s.filing INTO d FROM domain dm "
    "JOIN span s ON s.id = dm.last WHERE dm.name = names[i] FOR UPDATE OF dm;\n"
    "  IF NOT FOUND THEN\n"
    "    sid := nextval('span_id');\n"
    "    INSERT INTO domain(name, id, last) VALUES (names[i], sid, sid) "
    "ON CONFLICT (name) DO NOTHING;\n"
    "    IF FOUND THEN\n"
    "      INSERT INTO span VALUES (sid, sid, ats[i], ats[i], filings[i], 1);\n"
    "      CONTINUE;\n"
    "    END IF;\n"
    "    SELECT dm.id, dm.last, s.at, s.filing INTO d FROM domain dm "
    "JOIN span s ON s.id = dm.last WHERE dm.name = names[i] FOR UPDATE OF dm;\n"
    "  END IF;\n"
    "  IF d.filing IS NOT DISTINCT FROM filings[i] THEN\n"
    "    UPDATE span SET first = least(first, ats[i]), at = greatest(at, ats[i]), "
    "asks = asks + 1 WHERE id = d.last;\n"
    "  ELSE\n"
    "    sid := nextval('span_id');\n"
    "    INSERT INTO span VALUES (sid, d.id, ats[i], ats[i], filings[i], 1);\n"
    "    IF ats[i] >= d.at THEN UPDATE domain SET last = sid WHERE name = names[i]; END IF;\n"
    "  END IF;\n"
    "END LOOP;\n"
    "END $$",
};

// libpq's own connection under Qt's driver (the same libpq it loads).
PGconn* HandleOf(const QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    // Qt names the type by libpq's struct (pg_conn*).
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "pg_conn*") != 0 && qstrcmp(handle.typeName(), "PGconn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

// Reads the rows of one CopyData message of a binary COPY; false when it is
// not one this parser knows.
bool ReadRows(const char* at, const char* end, bool& header, std::vector<QByteArrayView>& fields,
              const CopyRow& row) {
    const auto take = [&](qint64 bytes) -> const char* {
        if (bytes < 0 || end - at < bytes) return nullptr;
        const char* from = at;
        at += bytes;
        return from;
    };
    if (header) {
        // "PGCOPY\n\377\r\n\0", the flags, then an extension of its own length.
        static constexpr char kSignature[] = "PGCOPY\n\377\r\n";
        const char* signature = take(11);
        const char* lengths = signature ? take(8) : nullptr;
        if (!lengths || memcmp(signature, kSignature, 11) != 0) return false;
        if (!take(qFromBigEndian<qint32>(lengths + 4))) return false;
        header = false;
    }
    while (at < end) {
        const char* count = take(2);
        if (!count) return false;
        const qint16 n = qFromBigEndian<qint16>(count);
        if (n < 0) return at == end;  // the trailer
        fields.clear();
        for (int k = 0; k < n; ++k) {
            const char* length = take(4);
            if (!length) return false;
            const qint32 size = qFromBigEndian<qint32>(length);
            if (size < 0) {
                fields.emplace_back();
                continue;
            }
            const char* bytes = take(size);
            if (!bytes) return false;
            fields.emplace_back(bytes, size);
        }
        row(fields.data(), n);
    }
    return true;
}

}  // namespace

bool IsUri(const QString& location) {
    return location.startsWith(QLatin1String("postgresql://")) ||
           location.startsWith(QLatin1String("postgres://"));
}

Checked Configure(QSqlDatabase& db, const QString& uri) {
    const QUrl url(uri, QUrl::StrictMode);
    if (!IsUri(uri) || !url.isValid())
        return {Problem::BadUri, url.isValid() ? QString() : url.errorString()};
    if (!url.password().isEmpty()) return {Problem::BadUri, {}};
    db.setHostName(url.host());
    if (url.port() > 0) db.setPort(url.port());
    db.setUserName(url.userName());
    const QString name = url.path().mid(1);
    db.setDatabaseName(name);
    QStringList options;
    bool timeout = false;
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (key == QLatin1String("password")) return {Problem::BadUri, {}};
        if (key.contains(u';') || value.contains(u';') || value.contains(u' '))
            return {Problem::BadUri, key};
        timeout = timeout || key == QLatin1String("connect_timeout");
        options << key + u'=' + value;
    }
    // An unreachable server is said in seconds, not after the system's minutes.
    if (!timeout) options << QStringLiteral("connect_timeout=5");
    db.setConnectOptions(options.join(u';'));
    return {};
}

Problem ProblemOf(const QString& text) {
    const auto has = [&](const char* words) {
        return text.contains(QLatin1String(words), Qt::CaseInsensitive);
    };
    if (has("pg_hba.conf")) return Problem::Refused;
    if (has("password authentication failed") || has("no password supplied") ||
        has("authentication failed") || (has("role \"") && has("does not exist")))
        return Problem::Authentication;
    if (has("database \"") && has("does not exist")) return Problem::NoDatabase;
    if (has("could not connect") || has("connection refused") || has("could not translate") ||
        has("timeout expired") || has("no route to host") || has("network is unreachable") ||
        has("Connection to server") || has("server closed the connection") ||
        has("no connection to the server") || has("terminating connection"))
        return Problem::NoServer;
    return Problem::Other;
}

Checked Open(QSqlDatabase& db) {
    if (!db.open()) {
        const QString text = ErrorText(db.lastError());
        return {ProblemOf(text), text};
    }
    QString error;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT to_regclass('domvela_schema') IS NOT NULL, "
                               "has_database_privilege(current_database(), 'TEMPORARY'), "
                               "has_schema_privilege(current_schema(), 'CREATE')")) ||
        !q.next())
        return {Problem::Other, ErrorText(q.lastError())};
    const bool made = q.value(0).toBool();
    const bool mayCreate = q.value(2).toBool();
    q.finish();
    if (!made) {
        if (!mayCreate) return {Problem::NoPrivilege, QStringLiteral("CREATE ON SCHEMA public")};
        if (!Run(db, QStringLiteral("BEGIN"), &error)) return {Problem::Other, error};
        for (const char* sql : kTables) {
            if (!Run(db, QString::fromLatin1(sql), &error)) {
                Run(db, QStringLiteral("ROLLBACK"), &error);
                return {Problem::Other, error};
            }
        }
        if (!Run(db, QStringLiteral("COMMIT"), &error)) return {Problem::Other, error};
    }
    if (!q.exec(QStringLiteral("SELECT max(version) FROM domvela_schema")) || !q.next())
        return {Problem::NoPrivilege, ErrorText(q.lastError())};
    const int version = q.value(0).toInt();
    if (version > kSchemaVersion) return {Problem::NewerSchema, QString::number(version)};
    // The privileges every run needs, asked at once rather than at the
    // first write.
    if (!q.exec(QStringLiteral(
            "SELECT has_table_privilege('span', 'SELECT, INSERT, UPDATE, DELETE') AND "
            "has_table_privilege('domain', 'SELECT, INSERT, UPDATE, DELETE') AND "
            "has_table_privilege('pace', 'SELECT, INSERT, UPDATE, DELETE') AND "
            "has_sequence_privilege('span_id', 'USAGE') AND "
            "has_function_privilege('domvela_add(text[], bigint[], text[])', 'EXECUTE')")) ||
        !q.next())
        return {Problem::Other, ErrorText(q.lastError())};
    if (!q.value(0).toBool())
        return {Problem::NoPrivilege,
                QStringLiteral("SELECT, INSERT, UPDATE, DELETE ON domain, span, pace; USAGE ON "
                               "SEQUENCE span_id; EXECUTE ON FUNCTION domvela_add")};
    return {};
}

Checked Test(const QString& uri) {
    SqlConnection sql(QStringLiteral("QPSQL"));
    if (!sql.Db().isValid()) return {Problem::NoDriver, {}};
    Checked checked = Configure(sql.Db(), uri);
    if (checked.problem == Problem::None) checked = Open(sql.Db());
    return checked;
}

QString CopyOut(QSqlDatabase& db, const QByteArray& query, const CopyRow& row) {
    PGconn* conn = HandleOf(db);
    if (!conn) return QStringLiteral("Qt's SQL driver gives no PostgreSQL handle");
    PGresult* start = PQexec(conn, "COPY (" + query + ") TO STDOUT (FORMAT binary)");
    QString error;
    if (PQresultStatus(start) != PGRES_COPY_OUT)
        error = QString::fromUtf8(PQresultErrorMessage(start)).trimmed();
    const bool copying = PQresultStatus(start) == PGRES_COPY_OUT;
    PQclear(start);
    bool header = true;
    std::vector<QByteArrayView> fields;
    int size = 0;
    char* buffer = nullptr;
    while (copying && (size = PQgetCopyData(conn, &buffer, 0)) > 0) {
        // What is left of a message that cannot be read is drained unread.
        if (error.isEmpty() && !ReadRows(buffer, buffer + size, header, fields, row))
            error = QStringLiteral("unexpected COPY data from the server");
        PQfreemem(buffer);
    }
    if (copying && size == -2 && error.isEmpty())
        error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    // The COPY's own end: the connection is left idle, as Qt expects it.
    while (PGresult* result = PQgetResult(conn)) {
        if (PQresultStatus(result) != PGRES_COMMAND_OK && error.isEmpty())
            error = QString::fromUtf8(PQresultErrorMessage(result)).trimmed();
        PQclear(result);
    }
    return error;
}

qint64 BigintOf(QByteArrayView field) {
    return field.size() == 8 ? qFromBigEndian<qint64>(field.data()) : 0;
}

QString Text(const Checked& checked) {
    switch (checked.problem) {
        case Problem::None:
            return QStringLiteral("连接成功");
        case Problem::NoDriver:
            return QStringLiteral("未安装 Qt 的 PostgreSQL 驱动 (libqt6sql6-psql)");
        case Problem::BadUri:
            return QStringLiteral(
                "地址应为 postgresql://用户@主机:端口/数据库, 不含密码 (密码写在 ~/.pgpass)");
        case Problem::NoServer:
            return QStringLiteral("无法连接到服务器: 地址或端口上没有 PostgreSQL 服务");
        case Problem::Refused:
            return QStringLiteral("服务器拒绝了连接: 请在 pg_hba.conf 中允许本机");
        case Problem::Authentication:
            return QStringLiteral("身份验证失败: 用户名或密码不对 (密码写在 ~/.pgpass)");
        case Problem::NoDatabase:
            return QStringLiteral("服务器上没有这个数据库");
        case Problem::NoPrivilege:
            return QStringLiteral("权限不足: 需要 %1").arg(checked.detail);
        case Problem::NewerSchema:
            return QStringLiteral("历史数据库由更新的版本写入, 本版本不能使用");
        case Problem::Other:
            break;
    }
    return QStringLiteral("无法使用历史数据库: %1").arg(checked.detail);
}

}  // namespace HistoryServer
