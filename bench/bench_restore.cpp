// Restore of an interrupted 1,000,000-line run: writes its journal (every
// line answered but the last thousand, the run not completed) into a data
// folder of its own, then times the window from its start-up restore to
// ready for input, and prints one line of key=value figures.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

#include "BenchCommon.h"
#include "Unit1.h"
#include "core/JournalRun.h"
#include "core/RunJournal.h"
#include "widgets/Memo.h"
#include "widgets/StatusBar.h"

namespace {

constexpr int kLines = 1000000;
constexpr int kUnanswered = 1000;

}  // namespace

int main(int argc, char* argv[]) {
    QTemporaryDir data;
    if (!data.isValid()) return 1;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Domvela"));

    {
        QStringList domains;
        domains.reserve(kLines);
        for (int i = 0; i < kLines; ++i) domains << SiteDomain(i);
        RunJournal journal;
        if (!journal.Begin(domains.join(u'\n'), RunSettings())) return 1;
        const Kesta::Result filed{Kesta::Outcome::Filed, QStringLiteral("京ICP备12345678号-1")};
        Kesta::Result notFiled;
        notFiled.outcome = Kesta::Outcome::NotFiled;
        for (int i = 0; i < kLines - kUnanswered; ++i)
            journal.Append(i, domains[i], i % 4 ? filed : notFiled);
        journal.Close();
    }

    TForm1 form;
    form.show();
    QApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    const double cpuAtStart = ThreadCpuSeconds();
    form.RestoreLastRun();
    const qint64 restoreNs = clock.nsecsElapsed();
    // Ready for input: everything the restore queued is handled and painted.
    QApplication::processEvents();
    QApplication::processEvents();
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpuSeconds = ThreadCpuSeconds() - cpuAtStart;
    const bool ok = form.StatusBar1->PanelText(0) == QStringLiteral("上次查询未完成") &&
                    form.Memo_UrlList->LineCount() == kLines &&
                    form.Memo_Log->LineCount() == kLines - kUnanswered &&
                    form.Record.AnsweredCount() == kLines - kUnanswered;
    std::printf(
        "restore_seconds=%.3f restore_call_seconds=%.3f cpu_seconds=%.3f rss_after_mib=%.1f "
        "lines=%d ok=%d\n",
        seconds, restoreNs / 1e9, cpuSeconds, ProcStatusMiB("VmRSS:"), kLines, int(ok));
    return ok ? 0 : 1;
}
