#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/Lookup.h"
#include "core/TextLines.h"
#include "core/Utf8Pool.h"

class QSqlDatabase;
namespace HistoryDetail {
class Connection;
}

// The answer a line had before this run: filed with its filing text, or not
// filed, and when it was found (seconds since the epoch). None when the
// history holds no answer for the domain.
struct PreviousAnswer {
    qint64 at = 0;  // 0: none
    bool filed = false;
    QString filing;  // empty unless filed

    bool Exists() const { return at != 0; }
};

// How a line's new answer stands against its previous one.
enum class AnswerChange : quint8 {
    First,          // 首次查询: no earlier answer
    Same,           // 无变化
    NewFiling,      // 新备案: not filed before, filed now
    Cancelled,      // 备案注销: filed before, not filed now
    FilingChanged,  // 备案号变更: filed under another filing text
};

namespace HistoryPolicy {

// What a line's answers are kept and found under, for the window (its lines as
// they are) and domvela-cli (lines tidied or not) alike: the domain as the
// lookup's request carries it, before the request's percent-encoding, so that
// lines the lookup asks alike share their answers ("a.cn#top" and "a.cn?" are
// "a.cn"; a plain domain is itself).
QString KeyOf(const QString& line);

// The change of a line answered `now` (nothing for no answer: it says nothing
// of the filing).
std::optional<AnswerChange> ChangeOf(const PreviousAnswer& before, const Kesta::Result& now);
QString ChangeText(AnswerChange change);
// When an answer was found, as ISO 8601 in local time with its offset
// (2026-12-14T21:05:09+08:00); empty for none.
QString TimeText(qint64 at);
// The same time as people read it on screen (2026-12-14 21:05:09); empty
// for none.
QString ShownTimeText(qint64 at);

// Whether a previous answer is young enough to stand for a new lookup: found
// less than `maxAgeDays` days before `now` (0 turns reuse off). An answer
// dated after `now` (the clock was set back) is not trusted.
bool Reusable(const PreviousAnswer& before, int maxAgeDays, qint64 now);
// The lookup's result a reused answer stands for.
Kesta::Result AsResult(const PreviousAnswer& before);
// The CSV 说明 of a line answered from the history: 沿用2026-12-14的结果 (the
// local date it was found).
QString ReuseNote(const PreviousAnswer& before);

}  // namespace HistoryPolicy

// The previous answers of a whole list, by line number (the run's entries),
// kept compact for a million lines: a time and a slot per line, the filing
// texts in one UTF-8 pool (lines of one domain share theirs).
class PreviousAnswers {
public:
    // Lines the answers were looked for (the list's line count).
    int Count() const { return int(at_.size()); }
    // Lines that have a previous answer.
    int FoundCount() const { return found_; }
    // The previous answer of line `entry`; none past the list.
    PreviousAnswer At(int entry) const;
    qint64 TimeOf(int entry) const;

private:
    friend class AnswerHistory;
    void Reset(int count);
    void Set(int entry, qint64 at, qint32 slot);
    qint32 AddFiling(QByteArrayView utf8);

    std::vector<qint64> at_;       // 0: none
    std::vector<qint32> slot_;     // -1: not filed, else the filing's number
    Utf8Pool filings_;             // filing texts end to end
    std::vector<qsizetype> ends_;  // where each filing text ends
    int found_ = 0;
};

// Every answered line of every run (filed with its filing text, or not
// filed), with its time, in an SQLite database that the window and
// domvela-cli share. A domain's answers are kept as spans of the same answer
// (first and last found): a list asked again and again with the same answers
// keeps its size.
//
// Append only adds to memory under a short lock; a thread of the history's
// own writes what came at least once a second over a connection of its own
// (WAL), in transactions of at most 4,096 answers, so a kill loses at most
// the last second and never the database, and the caller's thread never
// waits for the disk.
// Two processes may write one history at once; a writer that finds it locked
// waits a few seconds for its turn.
//
// Nothing stops a run: a file that is not a history, a damaged one, one that
// cannot be written or stays locked, a full disk, a history of a newer
// version (left untouched), or Qt without its SQLite driver is reported once
// through the failure handler, and the history then does nothing until it is
// made again.
class AnswerHistory {
public:
    using FailureHandler = std::function<void(const QString& reason)>;
    // The schema this version writes (PRAGMA user_version); a later version
    // migrates from it, an older one leaves a newer history alone.
    static constexpr int kSchemaVersion = 2;

    // Domvela/history.sqlite3 in the user's data folder, for the window and
    // domvela-cli alike (beside the window's journals).
    static QString DefaultPath();

    explicit AnswerHistory(const QString& path = DefaultPath());
    ~AnswerHistory();
    AnswerHistory(const AnswerHistory&) = delete;
    AnswerHistory& operator=(const AnswerHistory&) = delete;

    // The handler may run on the history's threads or the caller of
    // Previous, and must not call back into the history.
    void SetFailureHandler(FailureHandler handler);
    // Off: nothing more is kept or read, and the file is not touched once
    // the answers appended before are written (记录查询历史: the run that
    // kept them keeps every one).
    void SetEnabled(bool enabled);
    bool Enabled() const { return enabled_.load(std::memory_order_relaxed); }
    bool Failed() const { return failed_.load(std::memory_order_relaxed); }
    const QString& Path() const { return path_; }

    // A line's answer as it arrives, found now or at `at` (seconds since the
    // epoch), kept under the line's KeyOf. Lines without an answer are not
    // kept; a domain's latest answer is the one found last, whenever written.
    void Append(const QString& domain, const Kesta::Result& result);
    void Append(const QString& domain, const Kesta::Result& result, qint64 at);
    // Waits until everything appended so far is written (or given up).
    void Flush();
    // Writes what is left and stops the writer; Append starts it again.
    void Close();

    // The latest answer of each line of `list` (entries past it have none),
    // everything appended before the call included. Reads over a connection
    // of its own on the calling thread, a second or two for a million lines:
    // call it off the window's thread (FindPrevious does).
    PreviousAnswers Previous(const TextLines& list);
    // The same on a thread of its own; `done` runs there when the answers
    // are found (empty ones when the history is off or failed). A search
    // still going is waited for first. Destroying the history waits too.
    void FindPrevious(const TextLines& list, std::function<void(PreviousAnswers)> done);
    // Waits for a search of FindPrevious still going (its `done` included).
    // Not from inside `done`.
    void WaitForSearch();

    // 保留N天内的历史: the spans last found `days` days or more before now
    // are dropped when the history is next read or written (at most once an
    // hour); 0 keeps everything.
    void SetKeepDays(int days);
    // Drops the spans last found before `now` less `days` days at once: how
    // many were dropped, -1 (reported) when it could not.
    qint64 Prune(int days, qint64 now);

    // How many answers are kept (for 清除历史...), those still in memory
    // too; -1 when the history cannot be read.
    qint64 Count();
    // Forgets every answer, written or still in memory, and leaves no trace
    // of them in the file (it is rewritten: call it off the window's thread
    // for a large history). False (reported) when it cannot.
    bool Clear();

private:
    struct Pending {
        QString domain;
        qint64 at;
        bool filed;
        QString filing;
    };
    void Fail(const QString& reason);
    // Keeps a batch on a PostgreSQL server, taking out what went in: the
    // failure's text, or empty.
    static QString WriteToServer(QSqlDatabase& db, std::vector<Pending>& batch);
    // The writer's step on a server: `batch` joins the answers held for it,
    // and what the server takes leaves them.
    void WriteHeld(std::optional<HistoryDetail::Connection>& connection,
                   std::vector<Pending>& batch, std::vector<Pending>& held, qint64& dropped,
                   bool stop);
    bool PruneIfDue(QSqlDatabase& db);
    qint64 PruneOn(QSqlDatabase& db, int days, qint64 now);
    void StartWriter();
    void WriterLoop();

    const QString path_;
    FailureHandler onFailure_;
    std::atomic<bool> enabled_{true};
    std::atomic<bool> failed_{false};
    std::atomic<bool> reported_{false};
    std::atomic<int> keepDays_{0};
    std::atomic<qint64> prunedAt_{0};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::vector<Pending> pending_;
    bool stop_ = false;
    quint64 requested_ = 0;  // flush requests made and done
    quint64 done_ = 0;
    std::thread writer_;
    std::thread finder_;
};
