// The history of answers at a million lines: what appending costs the
// caller's thread (the window's, in a run) and the writer's, the database's
// size per 1,000,000 answers, how long the previous answers of a
// 1,000,000-line list take to find, and how fast a second run of that list
// with reuse on answers from them (the lookup side: finding, deciding and
// forming each result line), and the size after ten runs of the unchanged
// list. Release build; the figures go to the report.
//
//   bench_history [lines] [postgresql://user@host:port/dbname]      (default 1000000, a file)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchCommon.h"
#include "core/AnswerHistory.h"

namespace {

// Two lines in three filed, each domain under a filing text of its own.
Kesta::Result AnswerOf(int i) {
    Kesta::Result r;
    r.outcome = i % 3 ? Kesta::Outcome::Filed : Kesta::Outcome::NotFiled;
    if (i % 3)
        r.filing = QStringLiteral("京ICP备%1号-%2")
                       .arg(i * 7919 % 100000000, 8, 10, QLatin1Char('0'))
                       .arg(i % 5 + 1);
    return r;
}

double FileMB(const QString& path) {
    return double(QFileInfo(path).size() + QFileInfo(path + "-wal").size()) / 1e6;
}

// Appends one run's answers and waits for the writer; prints the costs.
void WriteRun(AnswerHistory& history, const std::vector<int>& order, const char* what, qint64 at) {
    std::vector<QString> domains;
    domains.reserve(order.size());
    for (const int i : order) domains.push_back(SiteDomain(i));
    std::vector<Kesta::Result> results;
    results.reserve(order.size());
    for (const int i : order) results.push_back(AnswerOf(i));

    QElapsedTimer wall;
    wall.start();
    const double process0 = ProcessCpuSeconds();
    const double caller0 = ThreadCpuSeconds();
    for (size_t k = 0; k < order.size(); ++k) history.Append(domains[k], results[k], at);
    const double caller = ThreadCpuSeconds() - caller0;
    history.Flush();
    const double total = ProcessCpuSeconds() - process0;
    const double n = double(order.size());
    std::printf(
        "%s: %zu answers, caller %.3f us/answer, writer %.2f us/answer (CPU), "
        "written in %.2f s\n",
        what, order.size(), caller / n * 1e6, (total - caller) / n * 1e6, wall.elapsed() / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, atoi(argv[1])) : 1000000;
    QTemporaryDir dir;
    // A PostgreSQL server's history (an empty database) in place of the file.
    const QString path =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.filePath("history.sqlite3");

    // A list in no order the database would favour.
    std::vector<int> order(static_cast<size_t>(lines));
    for (int i = 0; i < lines; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
    QString text;
    text.reserve(qsizetype(lines) * 19);
    for (const int i : order) text += SiteDomain(i) + QLatin1Char('\n');
    TextLines list;
    list.SetText(text);
    text.clear();

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    double firstMB = 0;
    {
        AnswerHistory history(path);
        WriteRun(history, order, "first run", now - 86400);
        history.Close();
        firstMB = FileMB(path);
        std::printf("database after %d answers: %.1f MB (%.1f MB per 1,000,000)\n", lines, firstMB,
                    firstMB * 1e6 / lines);
    }

    AnswerHistory history(path);
    QElapsedTimer wall;
    wall.start();
    double cpu0 = ThreadCpuSeconds();
    const PreviousAnswers previous = history.Previous(list);
    const double findS = wall.elapsed() / 1000.0;
    std::printf("previous answers of %d lines: %.2f s (%.2f s CPU), %d found, %.1f MiB peak\n",
                lines, findS, ThreadCpuSeconds() - cpu0, previous.FoundCount(),
                ProcStatusMiB("VmHWM:"));

    // The second run with reuse (7 days): every line answered from the history.
    wall.restart();
    cpu0 = ThreadCpuSeconds();
    const PreviousAnswers again = history.Previous(list);
    qsizetype chars = 0;
    int reused = 0;
    for (int k = 0; k < again.Count(); ++k) {
        const PreviousAnswer before = again.At(k);
        if (!HistoryPolicy::Reusable(before, 7, now)) continue;
        const auto line = Kesta::ResultLine(list.At(k), HistoryPolicy::AsResult(before));
        chars += line ? line->size() : 0;
        ++reused;
    }
    const double reuseS = wall.elapsed() / 1000.0;
    std::printf(
        "second run with reuse: %d of %d lines answered in %.2f s (%.2f s CPU): "
        "%.0f lines/s (%lld chars)\n",
        reused, lines, reuseS, ThreadCpuSeconds() - cpu0, lines / reuseS, (long long)chars);

    // The same list asked again (reuse off): the database's growth.
    const double before = FileMB(path);
    WriteRun(history, order, "second run", now);
    history.Close();
    std::printf("database after %d answers: %.1f MB (+%.1f MB)\n", 2 * lines, FileMB(path),
                FileMB(path) - before);
    // Eight more runs of the unchanged list, a day apart: spans keep the size.
    for (int run = 3; run <= 10; ++run) {
        const QByteArray what = QByteArray("run ") + QByteArray::number(run);
        WriteRun(history, order, what.constData(), now + (run - 2) * 86400);
    }
    history.Close();
    std::printf("database after 10 runs of the unchanged list: %.1f MB (%.1f %% of one run)\n",
                FileMB(path), FileMB(path) / firstMB * 100);
    wall.restart();
    const qint64 count = history.Count();
    std::printf("count %lld in %.2f s\n", (long long)count, wall.elapsed() / 1000.0);
    wall.restart();
    history.Clear();
    std::printf("clear in %.2f s, %.1f MB left\n", wall.elapsed() / 1000.0, FileMB(path));
    return 0;
}
