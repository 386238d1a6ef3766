// 结果表 at a million lines: how long the window takes to open, to show a
// new filter, a search and a sort, to scroll, and the longest stall of its
// thread while a run answers lines under it. The record holds 1,000,000
// lines with a history of an earlier run (the change columns on), nine in
// ten answered; the run answers the rest at about 2,000 lines a second.
// Wall times (ms) with the thread's CPU time beside them (on a loaded machine
// the CPU time is what the table costs, the rest is waiting for a core; the
// goals are checked against the wall time); a picture of the
// table with a filter on goes to table-1m.png in the working folder.
//
//   QT_QPA_PLATFORM=offscreen ./bench_table [lines] [--no-history]
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "BenchCommon.h"
#include "KestaApp.h"
#include "ResultTable.h"
#include "core/AnswerHistory.h"
#include "core/RunHistory.h"
#include "core/RunRecord.h"
#include "core/TextLines.h"

namespace {

// Two lines in three filed, one in ten of the rest without an answer.
Kesta::Result AnswerOf(int i, int run) {
    Kesta::Result r;
    if (i % 3) {
        r.outcome = Kesta::Outcome::Filed;
        // One filed line in a hundred changes its filing between the runs.
        const int serial = i % 100 == 1 ? i + run : i;
        r.filing = QStringLiteral("京ICP备%1号-%2")
                       .arg(qint64(serial) * 7919 % 100000000, 8, 10, QLatin1Char('0'))
                       .arg(i % 5 + 1);
    } else if (i % 10 == 9) {
        r.reason = Kesta::Reason::TimedOut;
    } else {
        r.outcome = Kesta::Outcome::NotFiled;
    }
    return r;
}

struct Timing {
    double wallMs;
    double cpuMs;
};

// Runs `step`, then lets the window paint what it changed.
template <typename Step>
Timing Time(QWidget& window, Step step) {
    QElapsedTimer wall;
    wall.start();
    const double cpu = ThreadCpuSeconds();
    step();
    window.repaint();
    QCoreApplication::processEvents();
    return {double(wall.nsecsElapsed()) / 1e6, (ThreadCpuSeconds() - cpu) * 1e3};
}

void Print(const char* what, Timing t, double goalMs) {
    std::printf("%-34s %8.1f ms wall %8.1f ms CPU   goal < %.0f ms%s\n", what, t.wallMs, t.cpuMs,
                goalMs, t.wallMs < goalMs ? "" : "   MISSED");
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    PrepareApplication(app);
    const int lines = argc > 1 && argv[1][0] != '-' ? QByteArray(argv[1]).toInt() : 1000000;
    const bool withHistory = !(argc > 1 && QByteArray(argv[argc - 1]) == "--no-history");
    // The table keeps its size in the settings: the benchmark's own.
    QTemporaryDir folder;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.filePath(QStringLiteral("config"))));

    QString text;
    text.reserve(qsizetype(lines) * 18);
    for (int i = 0; i < lines; ++i) text += SiteDomain(i) + u'\n';
    TextLines list;
    list.SetText(text);
    RunRecord record;
    record.Start(list);
    RunHistory history;
    if (withHistory) {
        AnswerHistory answers(folder.filePath(QStringLiteral("history.sqlite3")));
        const qint64 then = QDateTime::currentSecsSinceEpoch() - 10 * 86400;
        for (int i = 0; i < lines; ++i)
            if (AnswerOf(i, 0).outcome != Kesta::Outcome::NoAnswer)
                answers.Append(SiteDomain(i), AnswerOf(i, 0), then);
        answers.Flush();
        history.SetPrevious(answers.Previous(list));
    }
    // Nine lines in ten answered; the rest are out, the run answers them.
    const int answered = lines / 10 * 9;
    for (int i = 0; i < lines; ++i) record.Dispatch();
    for (int i = 0; i < answered; ++i) record.SetOutcome(i, AnswerOf(i, 1));
    std::printf("%d lines, %d answered, %s\n", lines, answered,
                withHistory ? "with the history's columns" : "without a history");

    TResultTable* table = nullptr;
    QWidget none;
    const Timing open = Time(none, [&] {
        table = new TResultTable(record, withHistory ? &history : nullptr, nullptr);
        table->show();
    });
    Print("open", open, 500);
    QTableView* view = table->Table;
    // The user reads the table a moment: the search texts are made meanwhile.
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < 1500) QCoreApplication::processEvents();

    Timing worst{0, 0};
    for (int f = 1; f < ResultTableModel::kFilterCount; ++f) {
        const Timing t = Time(*table, [&] { table->FilterBox->setCurrentIndex(f); });
        std::printf("  filter %-26s %8.1f ms wall (%d rows)\n",
                    qPrintable(table->FilterBox->currentText()), t.wallMs,
                    table->Model()->rowCount());
        if (t.wallMs > worst.wallMs) worst = t;
    }
    Print("filter (slowest)", worst, 300);
    Time(*table, [&] { table->FilterBox->setCurrentIndex(0); });

    const auto search = [&](const QString& what) {
        return Time(*table, [&] {
            table->SearchEdit->setText(what);
            emit table->SearchEdit->returnPressed();
        });
    };
    Print("search, first", search(QStringLiteral("ICP备0001")), 300);
    Print("search, next", search(QStringLiteral("site0999")), 300);
    Print("search, cleared", search(QString()), 300);

    worst = {0, 0};
    for (int column = 1; column < table->Model()->columnCount(); ++column) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            const Timing t = Time(*table, [&] { view->sortByColumn(column, order); });
            std::printf(
                "  sort by %-25s %8.1f ms wall\n",
                qPrintable(table->Model()->HeaderTexts().value(column) +
                           (order == Qt::AscendingOrder ? QString() : QStringLiteral(" ↓"))),
                t.wallMs);
            if (t.wallMs > worst.wallMs) worst = t;
        }
    }
    Print("sort (slowest)", worst, 1000);
    Time(*table, [&] { view->sortByColumn(0, Qt::AscendingOrder); });

    worst = {0, 0};
    QScrollBar* bar = view->verticalScrollBar();
    for (int step = 0; step < 50; ++step) {
        const Timing t = Time(*table, [&] { bar->setValue(bar->maximum() / 50 * step); });
        if (t.wallMs > worst.wallMs) worst = t;
    }
    Print("scroll step (slowest of 50)", worst, 50);

    // The run under the table, sorted by 域名 with 已备案 shown: 20 lines
    // every 10 ms, as the window's run hands them over. The longest gap
    // between two turns of the event loop is the longest stall.
    view->sortByColumn(1, Qt::AscendingOrder);
    table->FilterBox->setCurrentIndex(1);
    QCoreApplication::processEvents();
    int next = answered;
    // 500 lines answered, taken in and painted.
    const auto refresh500 = [&] {
        return Time(*table, [&] {
            for (int k = 0; k < 500; ++k, ++next) {
                record.SetOutcome(next, AnswerOf(next, 1));
                table->EntryChanged(next);
            }
            table->Model()->Refresh();
        });
    };
    // A refresh of 500 answers with rows selected, which it keeps: half the
    // rows shown (a Shift+click), then all of them (Ctrl+A).
    for (const bool all : {false, true}) {
        QItemSelectionModel* selection = view->selectionModel();
        const int shown = table->Model()->rowCount();
        const int last = table->Model()->columnCount() - 1;
        selection->select(QItemSelection(table->Model()->index(0, 0),
                                         table->Model()->index(all ? shown - 1 : shown / 2, last)),
                          QItemSelectionModel::ClearAndSelect);
        QCoreApplication::processEvents();
        Print(all ? "refresh of 500, every row selected" : "refresh of 500, half selected",
              refresh500(), 20);
        int kept = 0;
        for (const QItemSelectionRange& range : selection->selection()) kept += range.height();
        std::printf("  %d rows still selected\n", kept);
        selection->clearSelection();
    }
    // On a busy machine the thread also waits for a core: the CPU it spent
    // between two turns is what the table itself costs.
    double longestMs = 0, longestCpuMs = 0;
    double lastCpu = -1;
    QElapsedTimer gap;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double cpu = ThreadCpuSeconds();
        if (gap.isValid()) {
            longestMs = std::max(longestMs, double(gap.nsecsElapsed()) / 1e6);
            longestCpuMs = std::max(longestCpuMs, (cpu - lastCpu) * 1e3);
        }
        lastCpu = cpu;
        gap.start();
    });
    tick.start(1);
    QTimer run;
    QObject::connect(&run, &QTimer::timeout, [&] {
        for (int k = 0; k < 20 && next < lines; ++k, ++next) {
            record.SetOutcome(next, AnswerOf(next, 1));
            table->EntryChanged(next);
        }
    });
    run.start(10);
    // One refresh alone, under the run.
    Print("refresh of 500 answers", refresh500(), 50);
    QElapsedTimer live;
    live.start();
    const double liveCpu = ThreadCpuSeconds();
    while (live.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    run.stop();
    std::printf("live run: %d lines answered in %.1f s, %.0f%% of the thread's CPU\n",
                next - answered, live.elapsed() / 1000.0,
                (ThreadCpuSeconds() - liveCpu) * 1e3 / double(live.elapsed()) * 100);
    Print("longest stall during the live run", {longestMs, longestCpuMs}, 50);

    table->FilterBox->setCurrentIndex(int(ResultTableModel::Filter::Changed));
    table->resize(1200, 600);
    QCoreApplication::processEvents();
    table->grab().save(QStringLiteral("table-1m.png"));
    std::printf("peak memory %.0f MiB\n", ProcStatusMiB("VmHWM:"));
    delete table;

    // A search typed the moment the table opens makes what texts are left.
    table = new TResultTable(record, withHistory ? &history : nullptr, nullptr);
    table->show();
    QCoreApplication::processEvents();
    Print("search at once after open", search(QStringLiteral("ICP备0001")), 300);
    delete table;
    return 0;
}
