// The run journal at a million lines: what an append costs the calling
// (user-interface) thread, what writing costs in all, and how long reading an
// interrupted run back takes. The same for SQLite through Qt's SQL module when
// it is built with it (Debian libqt6sql6-sqlite at run time), committing once
// a second from the calling thread, the way a journal in SQLite would run.
//
//   bench_journal [lines]      (default 1000000; release build)
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

#include "BenchCommon.h"
#include "core/JournalRun.h"
#include "core/RunJournal.h"

#ifdef DOMVELA_BENCH_SQLITE
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#endif

namespace {

// Pads the index to seven digits, so Domain(42) is d0000042.example.com. Names stay 20 characters
// long up to index 9999999, which keeps the cost per line even over the list.
QString Domain(int i) {
    return QStringLiteral("d%1.example.com").arg(i, 7, 10, QLatin1Char('0'));
}

// A mix like a real run: a third filed, a third not, a third without an answer.
Kesta::Result ResultOf(int i) {
    // The caller's index modulo 3 picks the kind: 0 is filed, 1 not filed, 2 an HTTP 503. Fields a
    // case doesn't set keep the defaults of Kesta::Result.
    Kesta::Result r;
    switch (i % 3) {
        case 0:
            r.outcome = Kesta::Outcome::Filed;
            r.filing = QStringLiteral("京ICP备%1号-1").arg(10000000 + i);
            break;
        case 1:
            r.outcome = Kesta::Outcome::NotFiled;
            break;
        default:
            r.reason = Kesta::Reason::HttpStatus;
            r.httpStatus = 503;
            break;
    }
    return r;
}

void Report(const char* what, double value, const char* unit) {
    std::printf("%-44s %10.3f %s\n", what, value, unit);
}

// Appends and closes first, then loads the run back from the folder alone, so the reading half
// depends on what the writing half left on disk.
void OwnFormat(const QString& folder, const QString& list, int lines) {
    std::printf("append-only file\n");
    RunJournal journal(folder);
    // Process CPU, not thread CPU, because the journal's writing also runs on a second thread. The
    // span takes in Begin and the building of the domain strings below.
    const double cpu0 = ProcessCpuSeconds();
    journal.Begin(list, RunSettings{});
    std::vector<QString> domains;
    domains.reserve(size_t(lines));
    // Domains and results are built before the append loop so that formatting strings doesn't
    // count as append time.
    for (int i = 0; i < lines; ++i) domains.push_back(Domain(i));
    std::vector<Kesta::Result> results;
    for (int i = 0; i < 3; ++i) results.push_back(ResultOf(i));
    // The thread's CPU over the whole loop: a clock read per append would cost
    // more than the append.
    const double t = ThreadCpuSeconds();
    for (int i = 0; i < lines; ++i) journal.Append(i, domains[size_t(i)], results[size_t(i % 3)]);
    const double appendS = ThreadCpuSeconds() - t;
    // Closing comes before the total CPU and the file size are read, so the work done in closing
    // is part of both.
    journal.Close();
    // Seconds over lines times 1e6 gives microseconds a line: 0.5 s for 1000000 lines is 0.5 us.
    Report("append, calling thread CPU per line", appendS / lines * 1e6, "us");
    Report("write in all (both threads), CPU per line", (ProcessCpuSeconds() - cpu0) / lines * 1e6,
           "us");
    Report("file size", QFileInfo(journal.Path()).size() / 1048576.0, "MiB");

    QElapsedTimer clock;
    clock.start();
    const double read0 = ThreadCpuSeconds();
    const JournalRun run = JournalRun::LoadLast(folder);
    Report("read back (list, settings, outcomes), wall", clock.elapsed() / 1000.0, "s");
    Report("  CPU", ThreadCpuSeconds() - read0, "s");
    qsizetype chars = 0;
    // Calling At for each entry is what forces the decoding. The clock isn't restarted, so the two
    // figures after this include the load above.
    for (int k = 0; k < run.Count(); ++k) chars += run.At(k).domain.size();
    Report("  and every outcome decoded, wall", clock.elapsed() / 1000.0, "s");
    Report("  CPU", ThreadCpuSeconds() - read0, "s");
    if (run.Count() != lines || chars == 0) std::printf("  WRONG: %d outcomes\n", run.Count());
}

#ifdef DOMVELA_BENCH_SQLITE
// All the work happens on the calling thread, so thread CPU is enough here for the total as well.
void Sqlite(const QString& folder, const QString& list, int lines) {
    std::printf("SQLite (Qt SQL), WAL, synchronous=NORMAL, a commit a second\n");
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"));
    db.setDatabaseName(folder + QStringLiteral("/run.sqlite"));
    // Without the driver or a writable file this half is skipped with a message, and main still
    // goes on to its last report.
    if (!db.open()) {
        std::printf("  not measured: %s\n", qPrintable(db.lastError().text()));
        return;
    }
    QSqlQuery q(db);
    q.exec("PRAGMA journal_mode=WAL");
    q.exec("PRAGMA synchronous=NORMAL");
    q.exec("CREATE TABLE run(list TEXT)");
    q.exec(
        "CREATE TABLE outcome(entry INTEGER, domain TEXT, outcome INTEGER, reason INTEGER, "
        "status INTEGER, retry_after INTEGER, filing TEXT)");
    const double cpu0 = ThreadCpuSeconds();
    q.prepare("INSERT INTO run VALUES(?)");
    q.addBindValue(list);
    q.exec();
    std::vector<QString> domains;
    for (int i = 0; i < lines; ++i) domains.push_back(Domain(i));
    std::vector<Kesta::Result> results;
    for (int i = 0; i < 3; ++i) results.push_back(ResultOf(i));
    QSqlQuery insert(db);
    // Prepared once and only rebound in the loop, so the statement isn't parsed again for each
    // row.
    insert.prepare("INSERT INTO outcome VALUES(?,?,?,?,?,?,?)");
    QElapsedTimer sinceCommit;
    sinceCommit.start();
    db.transaction();
    double commitS = 0, longestCommitS = 0;
    const double loop0 = ThreadCpuSeconds();
    for (int i = 0; i < lines; ++i) {
        const Kesta::Result& r = results[size_t(i % 3)];
        insert.bindValue(0, i);
        insert.bindValue(1, domains[size_t(i)]);
        insert.bindValue(2, int(r.outcome));
        insert.bindValue(3, int(r.reason));
        insert.bindValue(4, r.httpStatus);
        insert.bindValue(5, r.retryAfterS);
        insert.bindValue(6, r.filing);
        insert.exec();
        // A new transaction must open right after each commit, otherwise every following insert
        // would commit by itself. Commit time is summed apart from the inserts.
        if (sinceCommit.elapsed() >= 1000) {
            const double t = ThreadCpuSeconds();
            db.commit();
            db.transaction();
            const double c = ThreadCpuSeconds() - t;
            commitS += c;
            longestCommitS = std::max(longestCommitS, c);
            sinceCommit.restart();
        }
    }
    // Takes the periodic commits out of the loop's time: 4.0 s with 0.5 s of commits leaves 3.5 s,
    // or 3.5 us a line at a million lines. The final commit below counts only in the total.
    const double appendS = ThreadCpuSeconds() - loop0 - commitS;
    db.commit();
    Report("insert, calling thread CPU per line", appendS / lines * 1e6, "us");
    Report("commits, calling thread CPU per line", commitS / lines * 1e6, "us");
    Report("  longest commit", longestCommitS * 1e3, "ms");
    Report("write in all, CPU per line", (ThreadCpuSeconds() - cpu0) / lines * 1e6, "us");

    QElapsedTimer clock;
    clock.start();
    const double read0 = ThreadCpuSeconds();
    QSqlQuery read(db);
    // Has to be set before exec; it spares Qt from caching rows already passed.
    read.setForwardOnly(true);
    read.exec("SELECT list FROM run");
    read.next();
    const QString back = read.value(0).toString();
    read.exec(
        "SELECT entry, domain, outcome, reason, status, retry_after, filing FROM outcome "
        "ORDER BY rowid");
    int count = 0;
    qsizetype chars = back.size();
    while (read.next()) {
        ++count;
        chars += read.value(1).toString().size() + read.value(6).toString().size() +
                 read.value(0).toInt() + read.value(2).toInt();
    }
    Report("read back, every outcome, wall", clock.elapsed() / 1000.0, "s");
    Report("  CPU", ThreadCpuSeconds() - read0, "s");
    // Measured while the connection is open, since recent rows may still be only in the WAL, which
    // SQLite normally removes when the last connection closes.
    Report(
        "database size (with its WAL)",
        (QFileInfo(folder + "/run.sqlite").size() + QFileInfo(folder + "/run.sqlite-wal").size()) /
            1048576.0,
        "MiB");
    if (count != lines) std::printf("  WRONG: %d rows\n", count);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::atoi(argv[1]) : 1000000;
    QString list;
    // Built with the same Domain calls as the outcomes, so line i of the list matches entry i.
    for (int i = 0; i < lines; ++i) list += Domain(i) + QLatin1Char('\n');
    std::printf("%d lines, list %.1f MiB as UTF-8\n", lines, list.toUtf8().size() / 1048576.0);
    QTemporaryDir dir;
    OwnFormat(dir.filePath("own"), list, lines);
#ifdef DOMVELA_BENCH_SQLITE
    // SQLite creates the database file but not its folder.
    QDir().mkpath(dir.filePath("sqlite"));
    Sqlite(dir.filePath("sqlite"), list, lines);
#else
    std::printf("SQLite: not built (Qt6 Sql not found)\n");
#endif
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, hence the 1024. It is the peak of the whole process, covering
    // the list and each half that ran.
    Report("peak RSS of this process", usage.ru_maxrss / 1024.0, "MiB");
    return 0;
}
