// Memory over many whole runs in one process: prints the resident size after
// each run of N lookups and fails when the last run's exceeds the first's by
// more than 10%. Not a CI test (it takes minutes): see scripts/soak.sh.
//   soak_runs [runs=10] [lookups=10000] [threads=16]
#include <malloc.h>

#include <QApplication>
#include <QFile>
#include <cstdio>
#include <unistd.h>

#include "ScriptServer.h"
#include "WindowRun.h"
#include "core/Lookup.h"

namespace {

// The second field of statm counts resident pages, so 25600 pages of 4096 bytes give 100 MiB. A
// failed read gives 0.
double ResidentMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is constructed, which is when Qt picks its platform plugin; a
    // platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    const int lookups = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 16;

    const QByteArray page = ScriptServer::Answer(
        200, "text/html; charset=UTF-8",
        QStringLiteral("<td width=\"7%\"><b>详细信息</b></td><a target=\"_blank\">京ICP备00000000号</a>").toUtf8());
    QStringList domains;
    for (int i = 0; i < lookups; ++i) domains << QStringLiteral("d%1.test").arg(i);
    const QString list = domains.join(u'\n');

    // One window serves all the runs, so whatever it keeps from run to run shows up in the
    // figures.
    WindowRun window;
    double first = 0;
    double last = 0;
    for (int r = 1; r <= runs; ++r) {
        qint64 ms = 0;
        {
            // The server lives only in this inner block, so it is destroyed before the memory is
            // read. Each run points the lookups at its new address.
            ScriptServer server([&](ScriptServer::Conn& c) { c.Send(page); });
            Kesta::SetBaseUrl(server.BaseUrl());
            if (!window.RunToCompletion(list, threads, 3600 * 1000, &ms)) {
                std::printf("run %d did not complete\n", r);
                return 2;
            }
        }
        const int lines = window.form->Memo_Log->LineCount();
        // Taken before malloc_trim, so the compared figures include freed memory the allocator
        // still holds; the trimmed figure is only printed.
        last = ResidentMiB();
        if (r == 1) first = last;
        malloc_trim(0);
        std::printf("run %2d: %d lookups, %d lines, %lld ms, RSS %.1f MiB (%.1f MiB after malloc_trim)\n", r,
                    lookups, lines, ms, last, ResidentMiB());
        std::fflush(stdout);
        // A run must leave exactly one line per lookup; exit code 2 keeps this apart from 1, too
        // much growth.
        if (lines != lookups) return 2;
    }
    // From 200 MiB to 215 is 7.5% and passes; to 225 is 12.5% and fails. A first reading of 0
    // counts as no growth.
    const double growth = first > 0 ? (last - first) / first * 100.0 : 0;
    std::printf("RSS after run %d is %+.1f%% of run 1\n", runs, growth);
    return growth <= 10.0 ? 0 : 1;
}
