#pragma once

// A real main window offscreen for whole batch runs, kept for a whole test
// case: workers of a stopped run may still report into it. Message boxes are
// answered without opening and their texts kept, so a run never blocks on one.
#include <QApplication>
#include <QElapsedTimer>
#include <QtTest>

#include "KestaApp.h"
#include "Unit1.h"
#include "widgets/Dialogs.h"
#include "widgets/Memo.h"
#include "widgets/StatusBar.h"

class WindowRun {
public:
    WindowRun() {
        PrepareApplication(*qApp);
        form = new TForm1;
        form->show();
        TDialogsTesting::answerBoxes = true;
    }
    ~WindowRun() {
        // End notifications of the last workers may still be queued.
        QTest::qWait(300);
        delete form;
        TDialogsTesting::answerBoxes = false;
        TDialogsTesting::boxes.clear();
    }

    // The texts of the message boxes that came up since the last call.
    QStringList TakeBoxes() {
        QStringList texts;
        for (const TDialogsTesting::Box& box : TDialogsTesting::boxes) texts << box.text;
        TDialogsTesting::boxes.clear();
        return texts;
    }

    QStringList ResultLines() const {
        QStringList lines;
        for (int i = 0; i < form->Memo_Log->LineCount(); ++i) lines << form->Memo_Log->Line(i);
        return lines;
    }

    // Presses Start on these lines; true once "查询完成" shows, with the time
    // the run took in *ms.
    bool RunToCompletion(const QString& list, int threads, int timeoutMs, qint64* ms) {
        form->Memo_UrlList->setPlainText(list);
        form->XianCheng->setText(QString::number(threads));
        QElapsedTimer timer;
        timer.start();
        form->Button3->click();
        const bool done =
            QTest::qWaitFor([&] { return form->StatusBar1->PanelText(0) == kDone; }, timeoutMs);
        *ms = timer.elapsed();
        return done;
    }

    static inline const QString kDone = QStringLiteral("查询完成");
    TForm1* form = nullptr;
};

inline QStringList Sorted(QStringList lines) {
    lines.sort();
    return lines;
}
