#pragma once

#include <QByteArray>
#include <QFile>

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
