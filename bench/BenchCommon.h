#pragma once

// Small helpers the benchmark programs share.
#include <time.h>

#include <QByteArray>
#include <QFile>
#include <QString>

// CPU time used so far, in seconds: by the calling thread, and by the whole
// process. On a busy machine they say more than the wall time.
inline double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
inline double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A memory figure of this process from /proc/self/status, in MiB: "VmHWM:"
// the peak resident set so far, "VmRSS:" the resident set now; -1 if unknown.
inline double ProcStatusMiB(const QByteArray& key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// The i-th domain of a benchmark's list, all of one length.
inline QString SiteDomain(int i) {
    return QStringLiteral("site%1.example.cn").arg(i, 6, 10, QLatin1Char('0'));
}
