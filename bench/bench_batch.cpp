// Measures one batch run against a lookup service on loopback and prints one
// line of key=value figures. Each measurement is its own process so that the
// peak resident memory belongs to that measurement alone.
//
//   bench_batch program URL N n   the window's own run: TForm1 offscreen,
//                                 N domains, n in the thread box, Start
//   bench_batch threads URL N n   the same lookups on n plain threads, no window
//   bench_batch idle SECONDS      a 10 ms timer alone: the machine's own stalls
//
// The window's history of answers: BENCH_HISTORY=off turns 记录查询历史 off,
// BENCH_REUSE_DAYS=N sets 复用N天内的结果 (the history lives under the
// caller's XDG_DATA_HOME). A program run then also prints how long the run
// waited for its previous answers and how many lines it took from them.
#include <sys/resource.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "BenchCommon.h"
#include "KestaApp.h"
#include "Unit1.h"
#include "core/Lookup.h"
#include "core/RunJournal.h"
#include "widgets/Memo.h"
#include "widgets/StatusBar.h"

namespace {

const QString kDone = QStringLiteral("查询完成");
const QString kReadingHistory = QStringLiteral("正在读取查询历史");

// CPU time used so far, in microseconds: by the whole process, and by the
// calling thread (the user-interface thread in a program run).
struct CpuTime {
    double process = 0;
    double thread = 0;
    double threadSystem = 0;  // the part of `thread` spent in the kernel
};

CpuTime CpuNow() {
    const auto us = [](const rusage& u) {
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec +
               u.ru_stime.tv_usec;
    };
    rusage self{}, thread{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_THREAD, &thread);
    return {us(self), us(thread), thread.ru_stime.tv_sec * 1e6 + thread.ru_stime.tv_usec};
}

void Report(const char* mode, int count, int n, double seconds, qsizetype results, double maxGapMs,
            const CpuTime& atStart) {
    const CpuTime now = CpuNow();
    std::printf(
        "mode=%s N=%d n=%d seconds=%.4f lookups_per_s=%.1f us_per_lookup=%.2f results=%lld "
        "max_gap_ms=%.1f peak_rss_mib=%.1f cpu_us_per_lookup=%.1f ui_cpu_us_per_lookup=%.1f "
        "ui_sys_us_per_lookup=%.1f\n",
        mode, count, n, seconds, count / seconds, seconds * 1e6 / count,
        static_cast<long long>(results), maxGapMs, ProcStatusMiB("VmHWM:"),
        (now.process - atStart.process) / count, (now.thread - atStart.thread) / count,
        (now.threadSystem - atStart.threadSystem) / count);
    std::fflush(stdout);
}

// The largest gap between ticks of a 10 ms timer on the calling thread, from
// Start on: how long that thread's event loop could not answer. For that gap
// it also keeps what the thread itself did meanwhile (its CPU time, page
// faults, and being switched out by choice or preempted), which tells a
// stall the thread computed through from one it spent waiting.
class GapMeter {
public:
    struct Gap {
        qint64 ns = 0;
        double cpuMs = 0;
        long minorFaults = 0, majorFaults = 0, waits = 0, preemptions = 0;
        qint64 atNs = 0;  // when the gap ended, from Start
    };

    explicit GapMeter(std::function<void()> onTick = {}) {
        ticker_.setTimerType(Qt::PreciseTimer);
        ticker_.setInterval(10);
        QObject::connect(&ticker_, &QTimer::timeout, [this, onTick] {
            Note();
            if (onTick) onTick();
        });
    }
    void Start() {
        getrusage(RUSAGE_THREAD, &lastUsage_);
        sinceStart_.start();
        sinceTick_.start();
        ticker_.start();
    }
    // Counts the time since the last tick too, then stops.
    double StopMs() {
        Note();
        ticker_.stop();
        return max_.ns / 1e6;
    }
    const Gap& Longest() const { return max_; }
    // From the next tick on, gaps count also towards LongestSinceMark: the
    // one that holds the mark (a long handler just run) does not.
    void Mark() { marked_ = skipNext_ = true; }
    double LongestSinceMarkMs() const { return maxSinceMarkNs_ / 1e6; }
    // That gap's own CPU time on the thread, and when it ended.
    double SinceMarkCpuMs() const { return sinceMarkCpuMs_; }
    double SinceMarkAtS() const { return sinceMarkAtS_; }

private:
    void Note() {
        const qint64 gapNs = sinceTick_.nsecsElapsed();
        sinceTick_.restart();
        rusage now{};
        getrusage(RUSAGE_THREAD, &now);
        const auto cpuUs = [](const rusage& u) {
            return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec +
                   u.ru_stime.tv_usec;
        };
        if (marked_ && !skipNext_ && gapNs > maxSinceMarkNs_) {
            maxSinceMarkNs_ = gapNs;
            sinceMarkCpuMs_ = (cpuUs(now) - cpuUs(lastUsage_)) / 1e3;
            sinceMarkAtS_ = sinceStart_.nsecsElapsed() / 1e9;
        }
        skipNext_ = false;
        if (gapNs > max_.ns) {
            const auto us = [](const rusage& u) {
                return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec +
                       u.ru_stime.tv_usec;
            };
            max_ = {gapNs,
                    (us(now) - us(lastUsage_)) / 1e3,
                    now.ru_minflt - lastUsage_.ru_minflt,
                    now.ru_majflt - lastUsage_.ru_majflt,
                    now.ru_nvcsw - lastUsage_.ru_nvcsw,
                    now.ru_nivcsw - lastUsage_.ru_nivcsw,
                    sinceStart_.nsecsElapsed()};
        }
        lastUsage_ = now;
    }
    QTimer ticker_;
    QElapsedTimer sinceStart_;
    QElapsedTimer sinceTick_;
    rusage lastUsage_{};
    Gap max_;
    bool marked_ = false;
    bool skipNext_ = false;
    qint64 maxSinceMarkNs_ = 0;
    double sinceMarkCpuMs_ = 0;
    double sinceMarkAtS_ = 0;
};

void ReportGap(const GapMeter::Gap& g) {
    std::printf(
        "longest_gap: ms=%.1f at_s=%.2f ui_cpu_ms=%.1f minor_faults=%ld major_faults=%ld "
        "waits=%ld preemptions=%ld\n",
        g.ns / 1e6, g.atNs / 1e9, g.cpuMs, g.minorFaults, g.majorFaults, g.waits, g.preemptions);
    std::fflush(stdout);
}

// The lookups on n plain threads; the main thread runs only the gap timer, so
// its gaps are what the machine and the lookups alone cause.
int RunThreads(int argc, char** argv, int count, int n) {
    QCoreApplication app(argc, argv);
    std::vector<std::optional<QString>> results(count);
    std::vector<QString> domains;
    domains.reserve(count);
    for (int i = 0; i < count; ++i) domains.push_back(SiteDomain(i));

    std::atomic<int> next{0};
    std::atomic<int> running{n};
    std::atomic<qint64> endNs{0};
    GapMeter gaps;
    const CpuTime cpuAtStart = CpuNow();
    QElapsedTimer clock;
    clock.start();
    gaps.Start();
    std::vector<std::thread> threads;
    for (int t = 0; t < n; ++t) {
        threads.emplace_back([&] {
            for (int i = next++; i < count; i = next++) results[i] = Kesta::Lookup(domains[i]);
            if (--running == 0) {
                endNs = clock.nsecsElapsed();
                QMetaObject::invokeMethod(
                    &app, [&app] { app.quit(); }, Qt::QueuedConnection);
            }
        });
    }
    app.exec();
    const double maxGapMs = gaps.StopMs();
    for (std::thread& t : threads) t.join();

    qsizetype filed = 0;
    for (const auto& r : results) filed += r.has_value();
    Report("threads", count, n, endNs / 1e9, filed, maxGapMs, cpuAtStart);
    return filed == count ? 0 : 1;
}

// With BENCH_PROFILE set, tells where the user-interface thread's time goes:
// exclusive time per event type and receiver class, printed to stderr.
class ProfilingApp : public QApplication {
public:
    using QApplication::QApplication;
    bool profile = !qEnvironmentVariableIsEmpty("BENCH_PROFILE");

    bool notify(QObject* receiver, QEvent* event) override {
        if (!profile || QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        const QByteArray key = QByteArray::number(int(event->type())) + ' ' +
                               receiver->metaObject()->className() + ' ' +
                               receiver->objectName().toUtf8();
        QElapsedTimer t;
        t.start();
        nested_.push_back(0);
        const bool r = QApplication::notify(receiver, event);
        const qint64 total = t.nsecsElapsed();
        const qint64 inner = nested_.back();
        nested_.pop_back();
        if (!nested_.empty()) nested_.back() += total;
        Slot& slot = slots_[key];
        slot.ns += total - inner;
        slot.count += 1;
        return r;
    }

    void Print() const {
        std::vector<std::pair<qint64, QByteArray>> rows;
        qint64 sum = 0;
        for (auto it = slots_.cbegin(); it != slots_.cend(); ++it) {
            rows.emplace_back(it->ns, it.key() + " x" + QByteArray::number(it->count));
            sum += it->ns;
        }
        std::sort(rows.rbegin(), rows.rend());
        std::fprintf(stderr, "UI thread, exclusive ms by event type / receiver (total %.0f ms):\n",
                     sum / 1e6);
        for (size_t i = 0; i < rows.size() && i < 25; ++i)
            std::fprintf(stderr, "%9.1f  %s\n", rows[i].first / 1e6, rows[i].second.constData());
    }

private:
    struct Slot {
        qint64 ns = 0;
        qint64 count = 0;
    };
    QHash<QByteArray, Slot> slots_;
    std::vector<qint64> nested_;
};

int RunProgram(int argc, char** argv, int count, int n) {
    PrepareProcess();
    ProfilingApp app(argc, argv);
    PrepareApplication(app);
    TForm1 form;
    form.show();

    QString list;
    list.reserve(count * 19);
    for (int i = 0; i < count; ++i) list += SiteDomain(i) + u'\n';
    form.Memo_UrlList->setPlainText(list);
    list.clear();
    form.XianCheng->setText(QString::number(n));
    form.Check_History->setChecked(qgetenv("BENCH_HISTORY") != "off");
    form.Spin_ReuseDays->setValue(qEnvironmentVariableIntValue("BENCH_REUSE_DAYS"));

    QElapsedTimer clock;
    // When status panel 0 stopped saying that the run reads its history.
    double historyFoundS = 0;
    // How long the 开始 handler itself took.
    double startMs = 0;
    bool readingHistory = false;
    CpuTime cpuAtStart;
    bool running = false;
    int exitCode = 1;
    std::function<void()> checkDone;
    GapMeter gaps([&] { checkDone(); });

    // The run is over when panel 0 says so; looked at each time the loop is
    // about to wait and at every tick, so the clock stops within one event.
    checkDone = [&] {
        if (!running) return;
        if (readingHistory && form.StatusBar1->PanelText(0) != kReadingHistory) {
            readingHistory = false;
            historyFoundS = clock.nsecsElapsed() / 1e9;
        }
        if (form.StatusBar1->PanelText(0) != kDone) return;
        running = false;
        const double seconds = clock.nsecsElapsed() / 1e9;
        const double maxGapMs = gaps.StopMs();
        const qsizetype results = form.Memo_Log->LineCount();
        Report("program", count, n, seconds, results, maxGapMs, cpuAtStart);
        ReportGap(gaps.Longest());
        // Lines answered from the history: asked ones are on the server.
        std::printf(
            "history: keep=%d reuse_days=%d found_s=%.3f start_ms=%.1f gap_after_start_ms=%.1f "
            "gap_after_start_cpu_ms=%.1f gap_after_start_at_s=%.2f\n",
            int(form.Check_History->isChecked()), form.Spin_ReuseDays->value(), historyFoundS,
            startMs, gaps.LongestSinceMarkMs(), gaps.SinceMarkCpuMs(), gaps.SinceMarkAtS());
        std::fflush(stdout);
        exitCode = results == count ? 0 : 1;
        if (app.profile) app.Print();
        // BENCH_HOLD_S keeps the finished window on screen for a look at it.
        const int holdMs = int(qEnvironmentVariableIntValue("BENCH_HOLD_S") * 1000);
        QTimer::singleShot(holdMs, &app, [&app, exitCode] { app.exit(exitCode); });
    };
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     [&] { checkDone(); });

    // Start once the window has been laid out and painted.
    QTimer::singleShot(200, [&] {
        running = true;
        gaps.Start();
        cpuAtStart = CpuNow();
        clock.start();
        QElapsedTimer handler;
        handler.start();
        form.Button3->click();
        startMs = handler.nsecsElapsed() / 1e6;
        gaps.Mark();
        readingHistory = form.StatusBar1->PanelText(0) == kReadingHistory;
    });
    app.exec();
    std::fflush(stdout);
    // The journal and the history are written out, as the program does at
    // exit (a journal left without its completion mark would be read again
    // by the next run's 开始); workers are not waited for, as in the program
    // itself.
    if (form.Journal()) form.Journal()->Flush();
    form.FlushHistory();
    _exit(exitCode);
}

}  // namespace

// The machine's own share of the timer gap: the same 10 ms timer in a process
// that does nothing else, for the given time.
int RunIdle(int argc, char** argv, double seconds) {
    QCoreApplication app(argc, argv);
    QElapsedTimer clock;
    GapMeter gaps([&] {
        if (clock.nsecsElapsed() >= seconds * 1e9) app.quit();
    });
    clock.start();
    gaps.Start();
    app.exec();
    std::printf("mode=idle seconds=%.4f max_gap_ms=%.1f\n", clock.nsecsElapsed() / 1e9,
                gaps.StopMs());
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "idle") == 0)
        return RunIdle(argc, argv, std::atof(argv[2]));
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: %s program|threads BASE_URL DOMAINS THREADS\n       %s idle SECONDS\n",
                     argv[0], argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[3]);
    const int n = std::atoi(argv[4]);
    if (count <= 0 || n <= 0) {
        std::fprintf(stderr, "DOMAINS and THREADS must be positive\n");
        return 2;
    }
    Kesta::SetBaseUrl(QString::fromLocal8Bit(argv[2]));
    if (std::strcmp(argv[1], "threads") == 0) return RunThreads(argc, argv, count, n);
    if (std::strcmp(argv[1], "program") == 0) {
        qputenv("QT_QPA_PLATFORM",
                qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
        return RunProgram(argc, argv, count, n);
    }
    std::fprintf(stderr, "unknown mode %s\n", argv[1]);
    return 2;
}
