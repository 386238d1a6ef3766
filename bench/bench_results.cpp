// Times the tidy of a 1,000,000-line domain list through the window's
// 整理域名列表 command and its reduction to main domains through 整理为主域名,
// and measures the memory a run's record of 1,000,000
// lines takes. Run from a release build:
//   QT_QPA_PLATFORM=offscreen ./bench_results [lines]
#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "BenchCommon.h"
#include "BenchRecord.h"
#include "KestaApp.h"
#include "ResultCommands.h"
#include "Unit1.h"
#include "core/DomainTidy.h"
#include "core/MainDomain.h"
#include "core/RunRecord.h"
#include "core/TextLines.h"
#include "widgets/Memo.h"

namespace {

// A list as pasted from a browser: schemes, paths, ports, upper case, blanks
// and one line in eight repeated.
QString MessyList(int lines) {
    QString text;
    text.reserve(qsizetype(lines) * 48);
    for (int i = 0; i < lines; ++i) {
        const int n = i % 8 == 7 ? i - 4 : i;
        switch (i % 4) {
            case 0:
                text += QStringLiteral("https://www.Host%1.example.com/path?q=1\n").arg(n);
                break;
            case 1:
                text += QStringLiteral("  host%1.example.com:8080\t\n").arg(n);
                break;
            case 2:
                text += QStringLiteral("HOST%1.例子.中国.\n").arg(n);
                break;
            default:
                text += QStringLiteral("host%1.example.cn\n").arg(n);
                break;
        }
    }
    return text;
}

// Hosts under main domains of their own: subdomains of .com.cn, a city
// domain, an IDN under 中国, .com; one line in eight repeated.
QString SubdomainList(int lines) {
    QString text;
    text.reserve(qsizetype(lines) * 40);
    for (int i = 0; i < lines; ++i) {
        const int n = i % 8 == 7 ? i - 4 : i;
        switch (i % 4) {
            case 0:
                text += QStringLiteral("https://www.Site%1.com.cn/path\n").arg(n);
                break;
            case 1:
                text += QStringLiteral("bbs.site%1.sh.cn\n").arg(n);
                break;
            case 2:
                text += QStringLiteral("WWW.站点%1.中国.\n").arg(n);
                break;
            default:
                text += QStringLiteral("m.shop.site%1.com\n").arg(n);
                break;
        }
    }
    return text;
}

// The machine may be busy with other work: the UI thread's CPU time is what
// the tidy would take on an idle one.
double CpuMs() {
    return ThreadCpuSeconds() * 1e3;
}

size_t HeapInUse() {
    return mallinfo2().uordblks + mallinfo2().hblkhd;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    PrepareApplication(app);
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;

    TForm1 form;
    form.show();
    QCoreApplication::processEvents();

    // Best of three: other work on the machine only ever adds time.
    const QString messy = MessyList(lines);
    double commandMs = 1e12;
    double commandCpuMs = 1e12;
    double functionCpuMs = 1e12;
    int tidyLines = 0;
    for (int round = 0; round < 3; ++round) {
        double cpu = CpuMs();
        const QString tidy = TidyDomainList(messy);
        functionCpuMs = std::min(functionCpuMs, CpuMs() - cpu);

        form.Memo_UrlList->setPlainText(messy);
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        cpu = CpuMs();
        form.ResultCommands1->TidyAction->trigger();
        form.repaint();
        QCoreApplication::processEvents();
        commandMs = std::min(commandMs, clock.nsecsElapsed() / 1e6);
        commandCpuMs = std::min(commandCpuMs, CpuMs() - cpu);
        tidyLines = form.Memo_UrlList->LineCount();
    }
    std::printf(
        "tidy %d lines (%d left): the tidy alone %.1f ms cpu; the command, list shown, %.1f ms "
        "cpu, %.1f ms wall\n",
        lines, tidyLines, functionCpuMs, commandCpuMs, commandMs);

    // A list to main domains: every host has a subdomain or two.
    const QString subdomains = SubdomainList(lines);
    double mainMs = 1e12;
    double mainCpuMs = 1e12;
    double mainFunctionCpuMs = 1e12;
    int mainLines = 0;
    for (int round = 0; round < 3; ++round) {
        double cpu = CpuMs();
        const QString main = MainDomain::TidyList(subdomains);
        mainFunctionCpuMs = std::min(mainFunctionCpuMs, CpuMs() - cpu);

        form.Memo_UrlList->setPlainText(subdomains);
        QCoreApplication::processEvents();
        QElapsedTimer clock;
        clock.start();
        cpu = CpuMs();
        form.ResultCommands1->MainDomainAction->trigger();
        form.repaint();
        QCoreApplication::processEvents();
        mainMs = std::min(mainMs, clock.nsecsElapsed() / 1e6);
        mainCpuMs = std::min(mainCpuMs, CpuMs() - cpu);
        mainLines = form.Memo_UrlList->LineCount();
    }
    std::printf(
        "main domains of %d lines (%d left): the function alone %.1f ms cpu; the command, list "
        "shown, %.1f ms cpu, %.1f ms wall\n",
        lines, mainLines, mainFunctionCpuMs, mainCpuMs, mainMs);
    form.Memo_UrlList->clear();

    // The record of a whole run: domains of the usual length, half of them
    // filed, a quarter not filed, a quarter without an answer, read and
    // answered out of order as workers do.
    // The list's text is the window's, shared by the record: made before the
    // count starts.
    const TextLines list = HostList(lines);
    malloc_trim(0);
    const size_t heapBefore = HeapInUse();
    RunRecord record;
    AnswerAll(record, list, lines);
    const double recordMb = (HeapInUse() - heapBefore) / 1e6;
    std::printf("record of %d lines: %.1f MB (%.1f bytes a line)\n", lines, recordMb,
                recordMb * 1e6 / lines);

    std::printf(
        "tidy_seconds=%.3f record_mb=%.1f main_domain_seconds=%.3f (the commands' CPU time, best "
        "of three)\n",
        commandCpuMs / 1e3, recordMb, mainCpuMs / 1e3);
    std::printf(
        "goals: tidy under 1000 ms: %s; record under 100 MB: %s; main domains under 2000 ms: %s\n",
        commandCpuMs < 1000 ? "met" : "NOT met", recordMb < 100 ? "met" : "NOT met",
        mainCpuMs < 2000 ? "met" : "NOT met");
    return record.Count() == lines ? 0 : 2;
}
