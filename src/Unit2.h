#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "core/Thread.h"

class TMemo;

// A lookup worker: looks up one line of the domain list, reports into the
// main window and ends.
class T1 : public TThread {
public:
    // Makes a worker for line Num of M1 reporting into M2, attaches the end
    // handler and starts it. Run and Entry say where in which run's record
    // the worker reports what it read and found. With a Domain given (a
    // retry, 继续查询) the worker asks for it and does not read M1.
    static T1* Create(TMemo* M1, TMemo* M2, qint32 Num, TNotifyEvent onTerminate, qint32 Run = 0,
                      qint32 Entry = -1, std::optional<QString> Domain = std::nullopt);

    // A worker not yet started: Start() runs it, or the caller deletes it.
    T1(TMemo* M1, TMemo* M2, qint32 Num);

    TMemo* TmpM1;
    TMemo* TmpM2;
    qint32 TmpNum;
    qint32 TmpRun = 0;
    qint32 TmpEntry = -1;
    // Asks an answered line again only to learn whether the service answers
    // (the pace's probe): it shows and reports no result line of its own.
    // Set on the user-interface thread right after Create, before the
    // worker's report can run there.
    bool TmpProbe = false;

protected:
    void Execute() override;

private:
    void KestaGet(qint32 num);

    // Line TmpNum of TmpM1, when Create read it on the user-interface thread.
    std::optional<QString> line_;
};
