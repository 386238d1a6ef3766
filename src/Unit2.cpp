#include "Unit2.h"

#include <QThread>
#include <memory>
#include <optional>

#include "Unit1.h"
#include "core/Lookup.h"
#include "widgets/Memo.h"

T1::T1(TMemo* M1, TMemo* M2, qint32 Num) : TmpM1(M1), TmpM2(M2), TmpNum(Num) {}

T1* T1::Create(TMemo* M1, TMemo* M2, qint32 Num, TNotifyEvent onTerminate, qint32 Run, qint32 Entry,
               std::optional<QString> Domain) {
    std::unique_ptr<T1> worker(new T1(M1, M2, Num));
    worker->TmpRun = Run;
    worker->TmpEntry = Entry;
    worker->OnTerminate = std::move(onTerminate);
    // Made on the user-interface thread, as the run makes every worker, it
    // reads its line here, before it begins: that spares it a round trip to
    // this thread, and nothing a user could do comes in between.
    if (Domain) {
        worker->line_ = std::move(Domain);
    } else if (QThread::currentThread() == M1->thread()) {
        worker->line_ = M1->Line(Num);
    }
    worker->Start();
    return worker.release();  // from here on it releases itself
}

void T1::Execute() {
    if (!Terminated()) KestaGet(TmpNum);
}

void T1::KestaGet(qint32 num) {
    QString domain;
    if (line_ && num == TmpNum) {
        domain = *line_;
    } else {
        Synchronize([&] { domain = TmpM1->Line(num); });
    }

    const Kesta::Result result = Kesta::Ask(domain);
    std::optional<QString> resultLine = Kesta::ResultLine(domain, result);

    // One call, so the line, its record, the progress step and the count
    // text arrive together and in this order; it shares the end handler's
    // visit, which saves the user-interface thread a wake-up per lookup.
    SynchronizeAtEnd([this, domain, result, resultLine = std::move(resultLine)] {
        if (resultLine && !TmpProbe) TmpM2->AddLine(*resultLine);
        if (Form1) Form1->KestaLookupDone(TmpRun, TmpEntry, domain, result, TmpProbe);
    });
}
