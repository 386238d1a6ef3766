#pragma once

// The record the export and results benchmarks measure: `lines` hosts, half
// filed, a quarter not filed, a quarter without an answer, answered out of
// order.
#include <QString>

#include "core/RunRecord.h"
#include "core/TextLines.h"

inline TextLines HostList(int lines) {
    QString listText;
    for (int i = 0; i < lines; ++i) listText += QStringLiteral("host%1.example.com\n").arg(i);
    TextLines list;
    list.SetText(listText);
    return list;
}

// Starts `record` over the `lines` lines of `list` and answers every one.
inline void AnswerAll(RunRecord& record, const TextLines& list, int lines) {
    record.Start(list);
    for (int i = 0; i < lines; ++i) record.Dispatch();
    const QString filing = QStringLiteral("京ICP备12345678号-1");
    for (int i = 0; i < lines; ++i) {
        const int e = (i ^ 1) < lines ? (i ^ 1) : i;
        record.SetDomain(e, QStringLiteral("host%1.example.com").arg(e));
        const int kind = e % 4;
        record.SetOutcome(e, {kind < 2    ? Kesta::Outcome::Filed
                              : kind == 2 ? Kesta::Outcome::NotFiled
                                          : Kesta::Outcome::NoAnswer,
                              kind < 2 ? filing : QString(), Kesta::Reason::TimedOut});
    }
}
