#include "core/AnswerHistory.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimeZone>
#include <QVariant>
#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/HistoryFile.h"
#include "core/HistoryServer.h"
#include "core/RequestTarget.h"
#include "core/SqlConnection.h"

namespace {

using HistoryFile::ErrorOf;
using HistoryFile::Exec;
using HistoryFile::Opened;
using HistoryFile::Scalar;

// A kill loses at most what was appended since the last transaction.
constexpr auto kWriteEvery = std::chrono::milliseconds(1000);
// Answers in one transaction at most: a writer holds the lock a short while
// (the other process waits at most SqlConnection's busy timeout), and the pages one
// touches fit the cache.
constexpr size_t kTransactionMost = 4096;
// Answers kept for a server that went away, until it is back (about 200
// bytes each).
constexpr size_t kHoldMost = 200000;
// Below this many lines each is looked up by its domain; from it on the
// latest answers are read in one pass, which costs the same for any list.
constexpr int kSeekBelow = 20000;

// Whether a line is its own key: only these characters change on the way
// into the lookup's request.
bool IsOwnKey(QStringView line) {
    return std::none_of(line.cbegin(), line.cend(),
                        [](QChar c) { return c == u'\\' || c == u'#' || c == u'?'; });
}

}  // namespace

namespace HistoryDetail {

// One connection of this thread, removed from Qt's registry with it.
class Connection {
public:
    explicit Connection(const QString& path)
        : server_(HistoryServer::IsUri(path)),
          sql_(server_ ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE")) {
        if (!server_) {
            sql_.UseFile(path);
        } else if (!sql_.Db().isValid()) {
            serverState_.problem = HistoryServer::Problem::NoDriver;
        } else {
            serverState_ = HistoryServer::Configure(sql_.Db(), path);
        }
    }
    bool Server() const { return server_; }
    HistoryServer::Problem ServerProblem() const { return serverState_.problem; }
    // Opens the history at `path`: a file made when `create`; on a server,
    // the tables are made whenever they are not there and may be.
    std::optional<Opened> Open(const QString& path, bool create, QString* error) {
        if (!server_) return HistoryFile::Open(Db(), path, create, error);
        if (serverState_.problem == HistoryServer::Problem::None)
            serverState_ = HistoryServer::Open(Db());
        if (serverState_.problem == HistoryServer::Problem::None) return Opened::Ready;
        *error = QStringLiteral("%1: %2").arg(path, HistoryServer::Text(serverState_));
        return std::nullopt;
    }
    QSqlDatabase& Db() { return sql_.Db(); }
    // SQLite's own handle of the open connection, for the loops that run
    // once per answer: Qt's per-value wrapping would cost them several
    // times what SQLite does.
    sqlite3* Handle() {
        const QVariant handle = Db().driver()->handle();
        if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return nullptr;
        return *static_cast<sqlite3* const*>(handle.constData());
    }

private:
    const bool server_;
    SqlConnection sql_;
    HistoryServer::Checked serverState_;
};

}  // namespace HistoryDetail

using HistoryDetail::Connection;

namespace {

// A PostgreSQL array literal of texts (NULL for none), bound as one value.
template <typename Text>
QString ArrayLiteral(size_t count, Text text) {
    QString out = QStringLiteral("{");
    for (size_t k = 0; k < count; ++k) {
        if (k) out += u',';
        const std::optional<QString> value = text(k);
        if (!value) {
            out += QLatin1String("NULL");
            continue;
        }
        out += u'"';
        for (const QChar c : *value) {
            if (c == u'"' || c == u'\\') out += u'\\';
            out += c;
        }
        out += u'"';
    }
    return out + u'}';
}

// Opens the history that is there (none is made); a failure goes to `fail`.
template <typename Fail>
std::optional<Opened> OpenKept(Connection& connection, const QString& path, Fail fail) {
    QString error;
    const auto opened = connection.Open(path, false, &error);
    if (!opened) fail(error);
    return opened;
}

// A prepared statement on SQLite's handle, finalized with it.
class Statement {
public:
    Statement(sqlite3* db, const QByteArray& sql) {
        if (db) sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &st_, nullptr);
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return st_ != nullptr; }
    sqlite3_stmt* Get() const { return st_; }
    int Step() { return sqlite3_step(st_); }
    void Reset() {
        sqlite3_reset(st_);
        sqlite3_clear_bindings(st_);
    }
    // Bound as UTF-16; the text must outlive the step.
    void BindText(int at, const QString& text) {
        sqlite3_bind_text16(st_, at, text.utf16(), int(text.size() * 2), SQLITE_STATIC);
    }
    static QString ErrorOf(sqlite3* db) {
        return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("no SQLite handle");
    }

private:
    sqlite3_stmt* st_ = nullptr;
};

// Keeps answers as spans, over SQLite's handle inside the caller's
// transaction: an answer equal to its domain's latest one widens that span;
// another one found later starts the domain's new latest span; another one
// found before the latest (held back, or written by another program late) is
// kept as a span of its own and leaves the latest as it is.
class SpanWriter {
public:
    explicit SpanWriter(sqlite3* db)
        : maxId_(db, "SELECT coalesce(max(id), 0) FROM span"),
          find_(db,
                "SELECT d.id, s.id, s.first, s.at, s.filing FROM domain d "
                "JOIN span s ON s.id = d.last WHERE d.name = ?1"),
          addDomain_(db, "INSERT INTO domain(name, id, last) VALUES(?1, ?2, ?2)"),
          addSpan_(db,
                   "INSERT INTO span(id, domain, first, at, filing, asks) "
                   "VALUES(?1, ?2, ?3, ?3, ?4, 1)"),
          widen_(db,
                 "UPDATE span SET first = min(first, ?2), at = max(at, ?2), "
                 "asks = asks + 1 WHERE id = ?1"),
          setLast_(db, "UPDATE domain SET last = ?2 WHERE name = ?1") {}
    explicit operator bool() const {
        return maxId_ && find_ && addDomain_ && addSpan_ && widen_ && setLast_;
    }

    // At the start of each transaction: the numbers another writer took
    // meanwhile are not given again.
    bool Begin() {
        const bool ok = maxId_.Step() == SQLITE_ROW;
        id_ = ok ? sqlite3_column_int64(maxId_.Get(), 0) : 0;
        maxId_.Reset();
        return ok;
    }

    bool Add(const QString& domain, qint64 at, bool filed, const QString& filing) {
        find_.BindText(1, domain);
        int step = find_.Step();
        if (step != SQLITE_ROW) {
            find_.Reset();
            if (step != SQLITE_DONE) return false;
            const qint64 id = ++id_;
            addDomain_.BindText(1, domain);
            sqlite3_bind_int64(addDomain_.Get(), 2, id);
            return Done(addDomain_) && AddSpan(id, id, at, filed, filing);
        }
        sqlite3_stmt* st = find_.Get();
        const qint64 domainId = sqlite3_column_int64(st, 0);
        const qint64 latest = sqlite3_column_int64(st, 1);
        const qint64 latestAt = sqlite3_column_int64(st, 3);
        const bool wasFiled = sqlite3_column_type(st, 4) != SQLITE_NULL;
        const bool same =
            wasFiled == filed &&
            (!filed || QStringView(static_cast<const char16_t*>(sqlite3_column_text16(st, 4)),
                                   sqlite3_column_bytes16(st, 4) / 2) == filing);
        find_.Reset();
        if (same) {
            sqlite3_bind_int64(widen_.Get(), 1, latest);
            sqlite3_bind_int64(widen_.Get(), 2, at);
            return Done(widen_);
        }
        const qint64 id = ++id_;
        if (!AddSpan(id, domainId, at, filed, filing)) return false;
        // Found at the same second as the latest: the one written later wins.
        if (at < latestAt) return true;
        setLast_.BindText(1, domain);
        sqlite3_bind_int64(setLast_.Get(), 2, id);
        return Done(setLast_);
    }

private:
    static bool Done(Statement& st) {
        const bool ok = st.Step() == SQLITE_DONE;
        st.Reset();
        return ok;
    }
    bool AddSpan(qint64 id, qint64 domainId, qint64 at, bool filed, const QString& filing) {
        sqlite3_bind_int64(addSpan_.Get(), 1, id);
        sqlite3_bind_int64(addSpan_.Get(), 2, domainId);
        sqlite3_bind_int64(addSpan_.Get(), 3, at);
        if (filed)
            addSpan_.BindText(4, filing);
        else
            sqlite3_bind_null(addSpan_.Get(), 4);
        return Done(addSpan_);
    }

    Statement maxId_, find_, addDomain_, addSpan_, widen_, setLast_;
    qint64 id_ = 0;
};

// The list's distinct lines: an open-addressed table of line numbers, each
// line chained to the later lines of the same text. Each slot keeps its
// text's hash beside the line, so that a probe compares texts (a line read
// from far in memory) only where the hashes agree.
class LineIndex {
public:
    explicit LineIndex(const TextLines& list) : list_(list) {
        const int count = list.Count();
        size_t size = 16;
        while (size < size_t(count) * 2) size *= 2;
        mask_ = size - 1;
        slots_.assign(size, Slot{});
        next_.assign(size_t(count), -1);
        for (int k = 0; k < count; ++k) {
            const QStringView line = list.Block(k);
            Slot& slot = Probe(line);
            if (slot.line < 0) {
                slot.line = k;
                firsts_.push_back(k);
            } else {
                next_[size_t(k)] = next_[size_t(slot.line)];
                next_[size_t(slot.line)] = k;
            }
        }
    }
    // The first line of this text, or -1.
    int Find(QStringView text) const { return const_cast<LineIndex*>(this)->Probe(text).line; }
    int Next(int line) const { return next_[size_t(line)]; }
    const std::vector<qint32>& Firsts() const { return firsts_; }

private:
    struct Slot {
        qint32 line = -1;
        quint32 hash = 0;
    };
    // The slot of this text: its own, or the empty one it would take.
    Slot& Probe(QStringView text) {
        const size_t hash = qHash(text);
        size_t at = hash & mask_;
        for (;; at = (at + 1) & mask_) {
            Slot& slot = slots_[at];
            if (slot.line < 0) {
                slot.hash = quint32(hash);
                return slot;
            }
            if (slot.hash == quint32(hash) && list_.Block(slot.line) == text) return slot;
        }
    }

    const TextLines& list_;
    size_t mask_ = 0;
    std::vector<Slot> slots_;
    std::vector<qint32> next_;
    std::vector<qint32> firsts_;
};

// Every domain's latest answer on a server, for a list too long to send:
// the domains, then the answers, each in one binary COPY under one snapshot,
// joined here (the server's hash join of the two cost it more than both
// scans). `keep(first line, at, filing)` takes each line's answer (the
// filing in UTF-8, a null view for not filed).
template <typename Keep>
QString ReadLatestByCopy(QSqlDatabase& db, const LineIndex& index, Keep keep) {
    if (const auto e = Exec(db, QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY")))
        return *e;
    std::vector<std::pair<qint64, qint32>> wanted;  // answer, first line
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString name;
    QString error = HistoryServer::CopyOut(
        db, "SELECT name, last FROM domain", [&](const QByteArrayView* fields, int count) {
            if (count != 2 || fields[0].isNull()) return;
            // Decoded into one buffer: no string made per domain.
            if (name.size() < fields[0].size()) name.resize(fields[0].size());
            utf8.resetState();
            const QChar* end = utf8.appendToBuffer(name.data(), fields[0]);
            const int first = index.Find(QStringView(name.constData(), end));
            if (first >= 0) wanted.emplace_back(HistoryServer::BigintOf(fields[1]), first);
        });
    std::sort(wanted.begin(), wanted.end());
    if (error.isEmpty() && !wanted.empty()) {
        error = HistoryServer::CopyOut(
            db, "SELECT id, at, filing FROM span", [&](const QByteArrayView* fields, int count) {
                if (count != 3) return;
                const qint64 id = HistoryServer::BigintOf(fields[0]);
                const auto it = std::lower_bound(wanted.begin(), wanted.end(),
                                                 std::pair<qint64, qint32>(id, -1));
                if (it == wanted.end() || it->first != id) return;
                keep(it->second, HistoryServer::BigintOf(fields[1]), fields[2]);
            });
    }
    const auto end = Exec(db, QStringLiteral("COMMIT"));
    return !error.isEmpty() ? error : end.value_or(QString());
}

}  // namespace

// ---- Policy ----------------------------------------------------------------

namespace HistoryPolicy {

QString KeyOf(const QString& line) {
    if (IsOwnKey(line)) return line;  // shared, no copy
    // After the path's one slash, as after "/search/": the line is its last
    // segments.
    return RequestTargetText(u'/' + line).mid(1);
}

namespace {

// The local time of `at` through a time zone read once: QDateTime's own local
// time asks the C library, which reads /etc/localtime again for every call
// when TZ is not set (a million rows of an export took seconds for it).
QDateTime LocalTime(qint64 at) {
    static const QTimeZone zone = QTimeZone::systemTimeZone();
    return zone.isValid() ? QDateTime::fromSecsSinceEpoch(at, zone)
                          : QDateTime::fromSecsSinceEpoch(at);
}

}  // namespace

std::optional<AnswerChange> ChangeOf(const PreviousAnswer& before, const Kesta::Result& now) {
    if (now.outcome == Kesta::Outcome::NoAnswer) return std::nullopt;
    if (!before.Exists()) return AnswerChange::First;
    const bool filed = now.outcome == Kesta::Outcome::Filed;
    if (filed != before.filed) return filed ? AnswerChange::NewFiling : AnswerChange::Cancelled;
    if (filed && now.filing != before.filing) return AnswerChange::FilingChanged;
    return AnswerChange::Same;
}

QString ChangeText(AnswerChange change) {
    switch (change) {
        case AnswerChange::First:
            return QStringLiteral("首次查询");
        case AnswerChange::Same:
            return QStringLiteral("无变化");
        case AnswerChange::NewFiling:
            return QStringLiteral("新备案");
        case AnswerChange::Cancelled:
            return QStringLiteral("备案注销");
        case AnswerChange::FilingChanged:
            return QStringLiteral("备案号变更");
    }
    return {};
}

QString TimeText(qint64 at) {
    if (!at) return {};
    const QDateTime local = LocalTime(at);
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
}

QString ShownTimeText(qint64 at) {
    if (!at) return {};
    return LocalTime(at).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool Reusable(const PreviousAnswer& before, int maxAgeDays, qint64 now) {
    if (!before.Exists() || maxAgeDays <= 0) return false;
    const qint64 age = now - before.at;
    return age >= 0 && age < qint64(maxAgeDays) * 86400;
}

Kesta::Result AsResult(const PreviousAnswer& before) {
    Kesta::Result result;
    result.outcome = before.filed ? Kesta::Outcome::Filed : Kesta::Outcome::NotFiled;
    if (before.filed) result.filing = before.filing;
    return result;
}

QString ReuseNote(const PreviousAnswer& before) {
    return QStringLiteral("沿用%1的结果").arg(LocalTime(before.at).date().toString(Qt::ISODate));
}

}  // namespace HistoryPolicy

// ---- Previous answers ------------------------------------------------------

void PreviousAnswers::Reset(int count) {
    at_.assign(size_t(count), 0);
    slot_.assign(size_t(count), -1);
    filings_.Clear();
    ends_.clear();
    found_ = 0;
}

void PreviousAnswers::Set(int entry, qint64 at, qint32 slot) {
    if (!at_[size_t(entry)]) ++found_;
    at_[size_t(entry)] = at;
    slot_[size_t(entry)] = slot;
}

qint32 PreviousAnswers::AddFiling(QByteArrayView utf8) {
    filings_.Append(utf8);
    ends_.push_back(filings_.Size());
    return qint32(ends_.size() - 1);
}

PreviousAnswer PreviousAnswers::At(int entry) const {
    PreviousAnswer answer;
    if (entry < 0 || entry >= Count()) return answer;
    answer.at = at_[size_t(entry)];
    const qint32 slot = slot_[size_t(entry)];
    answer.filed = answer.at && slot >= 0;
    if (answer.filed) {
        const qsizetype start = slot ? ends_[size_t(slot) - 1] : 0;
        answer.filing = filings_.Text(start, ends_[size_t(slot)] - start);
    }
    return answer;
}

qint64 PreviousAnswers::TimeOf(int entry) const {
    return entry >= 0 && entry < Count() ? at_[size_t(entry)] : 0;
}

// ---- The history -----------------------------------------------------------

QString AnswerHistory::DefaultPath() {
    // The window's data folder, whichever program asks (domvela-cli too).
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Domvela/history.sqlite3");
}

AnswerHistory::AnswerHistory(const QString& path) : path_(path) {}

AnswerHistory::~AnswerHistory() {
    if (finder_.joinable()) finder_.join();
    Close();
}

void AnswerHistory::SetFailureHandler(FailureHandler handler) {
    onFailure_ = std::move(handler);
}

void AnswerHistory::SetEnabled(bool enabled) {
    enabled_ = enabled;
}

void AnswerHistory::Fail(const QString& reason) {
    failed_ = true;
    if (!reported_.exchange(true) && onFailure_) onFailure_(reason);
}

void AnswerHistory::Append(const QString& domain, const Kesta::Result& result) {
    Append(domain, result, QDateTime::currentSecsSinceEpoch());
}

void AnswerHistory::Append(const QString& domain, const Kesta::Result& result, qint64 at) {
    if (result.outcome == Kesta::Outcome::NoAnswer || !Enabled() || Failed()) return;
    const bool filed = result.outcome == Kesta::Outcome::Filed;
    std::lock_guard lock(mutex_);
    pending_.push_back(
        Pending{HistoryPolicy::KeyOf(domain), at, filed, filed ? result.filing : QString()});
    if (!writer_.joinable()) {
        stop_ = false;
        writer_ = std::thread(&AnswerHistory::WriterLoop, this);
    }
}

void AnswerHistory::Flush() {
    std::unique_lock lock(mutex_);
    if (!writer_.joinable()) return;
    const quint64 ticket = ++requested_;
    wake_.notify_one();
    written_.wait(lock, [&] { return done_ >= ticket || stop_; });
}

void AnswerHistory::Close() {
    {
        std::lock_guard lock(mutex_);
        if (!writer_.joinable()) return;
        stop_ = true;
    }
    wake_.notify_one();
    writer_.join();
    std::lock_guard lock(mutex_);
    writer_ = std::thread();
    pending_.clear();
}

void AnswerHistory::WriterLoop() {
    std::optional<Connection> connection;
    std::optional<SpanWriter> spans;
    std::vector<Pending> batch;
    // A server's: answers waiting for it to come back, and those given up.
    const bool server = HistoryServer::IsUri(path_);
    std::vector<Pending> held;
    qint64 dropped = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, kWriteEvery, [&] { return stop_ || requested_ > done_; });
        const bool stop = stop_;
        const quint64 ticket = requested_;
        // A swap, so the appending thread never waits for a copy.
        batch.clear();
        batch.swap(pending_);
        lock.unlock();

        if (server && !Failed()) {
            WriteHeld(connection, batch, held, dropped, stop);
        } else if (!batch.empty() && !Failed()) {
            QString error;
            if (!connection) {
                connection.emplace(path_);
                if (connection->Open(path_, true, &error) && !connection->Server()) {
                    sqlite3* db = connection->Handle();
                    if (!db) error = QStringLiteral("Qt's SQL driver gives no SQLite handle");
                    // 4 MiB of pages: a page spilled to the WAL before the
                    // commit is seldom touched again in the same batch;
                    // 16 MiB saved the writer under a tenth of its CPU and
                    // cost a run of a million lines 12 MiB of memory.
                    sqlite3_exec(db, "PRAGMA cache_size = -4096", nullptr, nullptr, nullptr);
                    spans.emplace(db);
                    if (!*spans)
                        error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path_),
                                                             Statement::ErrorOf(db));
                }
            }
            if (error.isEmpty() && connection->Handle()) {
                sqlite3* db = connection->Handle();
                bool ok = true;
                for (size_t from = 0; ok && from < batch.size(); from += kTransactionMost) {
                    const size_t to = std::min(batch.size(), from + kTransactionMost);
                    // IMMEDIATE: the write lock is taken (or waited for) up
                    // front, never in the middle, where waiting could not help.
                    ok =
                        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
                    if (!ok) break;
                    ok = spans->Begin();
                    for (size_t k = from; ok && k < to; ++k) {
                        const Pending& p = batch[k];
                        ok = spans->Add(p.domain, p.at, p.filed, p.filing);
                    }
                    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
                }
                // After the batch: what it brought is measured by the same rule.
                if (ok) PruneIfDue(connection->Db());
                if (!ok) {
                    error = QStringLiteral("cannot write %1: %2")
                                .arg(QDir::toNativeSeparators(path_), Statement::ErrorOf(db));
                    if (!sqlite3_get_autocommit(db))
                        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
                }
            }
            if (!error.isEmpty()) Fail(error);
        }
        if (stop || Failed()) {
            spans.reset();
            connection.reset();
        }

        lock.lock();
        done_ = std::max(done_, ticket);
        written_.notify_all();
        if (stop) return;
    }
}

void AnswerHistory::WriteHeld(std::optional<Connection>& connection, std::vector<Pending>& batch,
                              std::vector<Pending>& held, qint64& dropped, bool stop) {
    held.insert(held.end(), std::make_move_iterator(batch.begin()),
                std::make_move_iterator(batch.end()));
    batch.clear();
    if (!held.empty()) {
        QString error;
        bool gone = false;  // for now: the server may take connections again
        if (!connection) {
            connection.emplace(path_);
            if (!connection->Open(path_, true, &error)) {
                gone = connection->ServerProblem() == HistoryServer::Problem::NoServer;
                connection.reset();
            }
        }
        if (connection) {
            error = WriteToServer(connection->Db(), held);
            gone = HistoryServer::ProblemOf(error) == HistoryServer::Problem::NoServer;
        }
        if (error.isEmpty()) {
            PruneIfDue(connection->Db());
        } else if (gone) {
            // Gone for now: tried again at the next write, on a new connection.
            connection.reset();
            if (!reported_.exchange(true) && onFailure_)
                onFailure_(QStringLiteral("%1: %2; the answers wait for it (at most %3)")
                               .arg(path_, error)
                               .arg(kHoldMost));
        } else {
            connection.reset();
            dropped += qint64(held.size());
            held.clear();
            Fail(QStringLiteral("cannot write %1 (%2 answers not kept): %3")
                     .arg(path_)
                     .arg(dropped)
                     .arg(error));
            dropped = 0;
        }
    }
    // Bounded while the server is away (a batch it takes may be larger):
    // beyond it the oldest go, counted.
    if (held.size() > kHoldMost) {
        const size_t over = held.size() - kHoldMost;
        dropped += qint64(over);
        held.erase(held.begin(), held.begin() + qsizetype(over));
    }
    if (!stop) return;
    dropped += qint64(held.size());
    held.clear();
    connection.reset();
    if (dropped && onFailure_)
        onFailure_(QStringLiteral("%1: %2 answers not kept").arg(path_).arg(dropped));
    dropped = 0;
}

QString AnswerHistory::WriteToServer(QSqlDatabase& db, std::vector<Pending>& batch) {
    // By name, each domain's answers in the order they came: two writers
    // then lock the domains they share in the same order.
    std::stable_sort(batch.begin(), batch.end(),
                     [](const Pending& a, const Pending& b) { return a.domain < b.domain; });
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT domvela_add(?::text[], ?::bigint[], ?::text[])"));
    for (size_t from = 0; from < batch.size(); from += kTransactionMost) {
        const size_t count = std::min(batch.size() - from, kTransactionMost);
        const Pending* rows = batch.data() + from;
        q.addBindValue(
            ArrayLiteral(count, [&](size_t k) { return std::optional<QString>(rows[k].domain); }));
        q.addBindValue(ArrayLiteral(
            count, [&](size_t k) { return std::optional<QString>(QString::number(rows[k].at)); }));
        q.addBindValue(ArrayLiteral(count, [&](size_t k) {
            return rows[k].filed ? std::optional<QString>(rows[k].filing) : std::nullopt;
        }));
        if (!q.exec()) {
            // What went in is not sent again.
            batch.erase(batch.begin(), batch.begin() + qsizetype(from));
            return HistoryFile::ErrorOf(q.lastError());
        }
    }
    batch.clear();
    return {};
}

PreviousAnswers AnswerHistory::Previous(const TextLines& list) {
    PreviousAnswers answers;
    answers.Reset(list.Count());
    if (!Enabled() || Failed()) return answers;
    Flush();
    Connection connection(path_);
    const auto opened = OpenKept(connection, path_, [this](const QString& e) { Fail(e); });
    if (!opened) return answers;
    if (*opened != Opened::Ready) return answers;
    // What is older than the history keeps is no previous answer either.
    PruneIfDue(connection.Db());
    if (!list.Count()) return answers;
    sqlite3* db = connection.Server() ? nullptr : connection.Handle();
    if (!db && !connection.Server()) {
        Fail(QStringLiteral("Qt's SQL driver gives no SQLite handle"));
        return answers;
    }

    // The lines by their keys; the list itself when every line is its key.
    TextLines keyed;
    bool rekeyed = false;
    for (int k = 0; k < list.Count() && !rekeyed; ++k) rekeyed = !IsOwnKey(list.Block(k));
    if (rekeyed) {
        QString text;
        for (int k = 0; k < list.Count(); ++k) text += HistoryPolicy::KeyOf(list.At(k)) + u'\n';
        keyed.SetText(text);
    }
    const TextLines& keys = rekeyed ? keyed : list;
    const LineIndex index(keys);
    // A domain's latest answer; `take` reads its time and filing text.
    constexpr const char* kLatest =
        "SELECT d.name, s.at, s.filing FROM domain d JOIN span s ON s.id = d.last";
    // Every line of one text gets its latest answer.
    const auto keep = [&](int first, qint64 at, qint32 slot) {
        for (int k = first; k >= 0; k = index.Next(k)) answers.Set(k, at, slot);
    };
    const auto take = [&](sqlite3_stmt* st, int first) {
        qint32 slot = -1;
        if (sqlite3_column_type(st, 2) != SQLITE_NULL) {
            const auto* utf8 =
                static_cast<const char*>(static_cast<const void*>(sqlite3_column_text(st, 2)));
            slot = answers.AddFiling(QByteArrayView(utf8, sqlite3_column_bytes(st, 2)));
        }
        keep(first, sqlite3_column_int64(st, 1), slot);
    };
    bool ok = true;
    if (connection.Server()) {
        // A short list sends its domains, a long one reads every latest answer.
        QString error;
        const size_t distinct = index.Firsts().size();
        if (distinct < size_t(kSeekBelow)) {
            QSqlQuery q(connection.Db());
            q.setForwardOnly(true);
            q.prepare(QString::fromLatin1(kLatest) +
                      QStringLiteral(" WHERE d.name = ANY(?::text[])"));
            q.addBindValue(ArrayLiteral(distinct, [&](size_t i) {
                return std::optional<QString>(keys.At(index.Firsts()[i]));
            }));
            ok = q.exec();
            while (ok && q.next()) {
                const int first = index.Find(q.value(0).toString());
                if (first < 0) continue;
                keep(first, q.value(1).toLongLong(),
                     q.isNull(2) ? -1 : answers.AddFiling(q.value(2).toString().toUtf8()));
            }
            if (!ok) error = HistoryFile::ErrorOf(q.lastError());
        } else {
            error = ReadLatestByCopy(
                connection.Db(), index, [&](int first, qint64 at, QByteArrayView filing) {
                    keep(first, at, filing.isNull() ? -1 : answers.AddFiling(filing));
                });
        }
        if (!error.isEmpty()) {
            Fail(QStringLiteral("cannot read %1: %2").arg(path_, error));
            answers.Reset(list.Count());
        }
        return answers;
    }
    if (int(index.Firsts().size()) < kSeekBelow) {
        Statement q(db, QByteArray(kLatest) + " WHERE d.name = ?");
        ok = bool(q);
        for (size_t i = 0; ok && i < index.Firsts().size(); ++i) {
            const int first = index.Firsts()[i];
            const QString line = keys.At(first);
            q.BindText(1, line);
            const int step = q.Step();
            if (step == SQLITE_ROW) take(q.Get(), first);
            ok = step == SQLITE_ROW || step == SQLITE_DONE;
            q.Reset();
        }
    } else {
        // Two passes in file order rather than one that jumps from each
        // domain to its latest answer: the domains, then the answers wanted,
        // by number (a domain's latest answers sit together, from its last run).
        std::vector<std::pair<qint64, qint32>> wanted;  // answer, first line
        Statement names(db, "SELECT name, last FROM domain");
        int step = names ? names.Step() : SQLITE_ERROR;
        for (; step == SQLITE_ROW; step = names.Step()) {
            // The name as UTF-16 in SQLite's own buffer: no copy per row.
            const auto* name = static_cast<const char16_t*>(sqlite3_column_text16(names.Get(), 0));
            const int first =
                index.Find(QStringView(name, sqlite3_column_bytes16(names.Get(), 0) / 2));
            if (first >= 0) wanted.emplace_back(sqlite3_column_int64(names.Get(), 1), first);
        }
        ok = step == SQLITE_DONE;
        std::sort(wanted.begin(), wanted.end());
        // Answers far apart are sought one by one, each in passing.
        const bool sparse = !wanted.empty() &&
                            wanted.back().first - wanted.front().first > 8 * qint64(wanted.size());
        Statement rows(db, sparse ? "SELECT id, at, filing FROM span WHERE id = ?"
                                  : "SELECT id, at, filing FROM span WHERE id >= ?");
        ok = ok && rows;
        size_t w = 0;
        if (ok && !sparse && !wanted.empty()) {
            sqlite3_bind_int64(rows.Get(), 1, wanted.front().first);
            for (step = rows.Step(); step == SQLITE_ROW && w < wanted.size(); step = rows.Step()) {
                const qint64 id = sqlite3_column_int64(rows.Get(), 0);
                while (w < wanted.size() && wanted[w].first < id) ++w;
                if (w < wanted.size() && wanted[w].first == id)
                    take(rows.Get(), wanted[w++].second);
            }
            ok = step == SQLITE_ROW || step == SQLITE_DONE;
        }
        for (; ok && sparse && w < wanted.size(); ++w) {
            sqlite3_bind_int64(rows.Get(), 1, wanted[w].first);
            step = rows.Step();
            if (step == SQLITE_ROW) take(rows.Get(), wanted[w].second);
            ok = step == SQLITE_ROW || step == SQLITE_DONE;
            rows.Reset();
        }
    }
    if (!ok) {
        Fail(QStringLiteral("cannot read %1: %2")
                 .arg(QDir::toNativeSeparators(path_), Statement::ErrorOf(db)));
        answers.Reset(list.Count());
    }
    return answers;
}

void AnswerHistory::WaitForSearch() {
    if (finder_.joinable()) finder_.join();
}

void AnswerHistory::FindPrevious(const TextLines& list, std::function<void(PreviousAnswers)> done) {
    WaitForSearch();
    finder_ = std::thread([this, list, done = std::move(done)] { done(Previous(list)); });
}

qint64 AnswerHistory::Count() {
    if (!Enabled()) return 0;
    qint64 waiting = 0;
    {
        std::lock_guard lock(mutex_);
        waiting = qint64(pending_.size());
    }
    Connection connection(path_);
    const auto opened = OpenKept(connection, path_, [this](const QString& e) { Fail(e); });
    if (!opened) return -1;
    if (*opened != Opened::Ready) return waiting;
    QString error;
    const auto kept =
        Scalar(connection.Db(), QStringLiteral("SELECT coalesce(sum(asks), 0) FROM span"), &error);
    if (!kept) {
        Fail(QStringLiteral("cannot read %1: %2").arg(QDir::toNativeSeparators(path_), error));
        return -1;
    }
    return *kept + waiting;
}

bool AnswerHistory::Clear() {
    {
        std::lock_guard lock(mutex_);
        pending_.clear();
    }
    Flush();  // a batch being written lands before it is deleted
    Connection connection(path_);
    const auto opened = OpenKept(connection, path_, [this](const QString& e) { Fail(e); });
    if (!opened) return false;
    if (*opened != Opened::Ready) return true;
    QSqlDatabase& db = connection.Db();
    // The pages that held answers are zeroed, the file rewritten without
    // them and the WAL emptied: nothing of them is left to read. A server
    // keeps its own files.
    const auto file = {"PRAGMA secure_delete = ON",
                       "BEGIN IMMEDIATE",
                       "DELETE FROM span",
                       "DELETE FROM domain",
                       "COMMIT",
                       "VACUUM",
                       "PRAGMA wal_checkpoint(TRUNCATE)"};
    const auto server = {"BEGIN", "DELETE FROM span", "DELETE FROM domain", "COMMIT"};
    for (const char* sql : connection.Server() ? server : file) {
        if (const auto e = Exec(db, QString::fromLatin1(sql))) {
            Exec(db, QStringLiteral("ROLLBACK"));
            Fail(QStringLiteral("cannot clear %1: %2").arg(QDir::toNativeSeparators(path_), *e));
            return false;
        }
    }
    return true;
}

void AnswerHistory::SetKeepDays(int days) {
    keepDays_ = std::max(days, 0);
}

bool AnswerHistory::PruneIfDue(QSqlDatabase& db) {
    const int days = keepDays_.load();
    if (!days) return true;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Once an hour at most: a prune reads every span.
    qint64 last = prunedAt_.load();
    if (last && now - last < 3600 && now >= last) return true;
    if (!prunedAt_.compare_exchange_strong(last, now)) return true;
    return PruneOn(db, days, now) >= 0;
}

qint64 AnswerHistory::PruneOn(QSqlDatabase& db, int days, qint64 now) {
    const qint64 before = now - qint64(days) * 86400;
    std::optional<QString> error =
        Exec(db, db.driverName() == QLatin1String("QPSQL") ? QStringLiteral("BEGIN")
                                                           : QStringLiteral("BEGIN IMMEDIATE"));
    qint64 dropped = 0;
    // A domain's spans all end by its latest one: a domain whose latest span
    // goes has none left.
    for (const char* sql : {"DELETE FROM domain WHERE last IN (SELECT id FROM span WHERE at < ?)",
                            "DELETE FROM span WHERE at < ?"}) {
        if (error) break;
        QSqlQuery q(db);
        q.prepare(QString::fromLatin1(sql));
        q.addBindValue(before);
        if (!q.exec())
            error = ErrorOf(q.lastError());
        else
            dropped = q.numRowsAffected();
    }
    if (!error) error = Exec(db, QStringLiteral("COMMIT"));
    if (error) {
        Exec(db, QStringLiteral("ROLLBACK"));
        Fail(QStringLiteral("cannot drop old answers from %1: %2")
                 .arg(QDir::toNativeSeparators(path_), *error));
        return -1;
    }
    return dropped;
}

qint64 AnswerHistory::Prune(int days, qint64 now) {
    if (days <= 0) return 0;
    Flush();
    Connection connection(path_);
    const auto opened = OpenKept(connection, path_, [this](const QString& e) { Fail(e); });
    if (!opened) return -1;
    if (*opened != Opened::Ready) return 0;
    return PruneOn(connection.Db(), days, now);
}
