// Writes the record of a 1,000,000-line run as an Excel workbook, as 导出结果...
// writes it, and reports the time, the peak memory of the process and the
// file's size. Run from a release build:
//   ./bench_xlsx [lines] [folder]
// The folder (default: a new one under the system's temporary folder) takes
// the workbook and the library's temporary files.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

#include "BenchCommon.h"
#include "BenchRecord.h"
#include "core/ResultExport.h"
#include "core/RunRecord.h"
#include "core/TextLines.h"
#include "core/XlsxExport.h"

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    QTemporaryDir temporary;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temporary.path();

    // The record as bench_results makes it: half filed, a quarter not filed,
    // a quarter without an answer, answered out of order.
    RunRecord record;
    AnswerAll(record, HostList(lines), lines);
    const double before = ProcStatusMiB("VmRSS:");

    const QString path = folder + QStringLiteral("/bench.xlsx");
    QElapsedTimer clock;
    clock.start();
    const double cpu = ProcessCpuSeconds();
    ResultExport::WriteXlsx(path, record);
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double cpuSeconds = ProcessCpuSeconds() - cpu;
    const double peak = ProcStatusMiB("VmHWM:");
    const double size = QFileInfo(path).size() / 1048576.0;
    QFile::remove(path);

    std::printf("xlsx of %d rows (%s): %.2f s wall, %.2f s cpu; file %.1f MiB\n", lines,
                lines >= XlsxExport::kConstantMemoryRows ? "constant memory" : "shared strings",
                seconds, cpuSeconds, size);
    std::printf("memory: %.1f MiB before the export (the record), peak %.1f MiB\n", before, peak);
    std::printf("xlsx_seconds=%.3f xlsx_peak_mib=%.1f\n", seconds, peak);
    std::printf("goals: under 15 s: %s; peak under 300 MiB: %s\n", seconds < 15 ? "met" : "NOT met",
                peak < 300 ? "met" : "NOT met");
    return 0;
}
