#pragma once

#include <QString>
#include <functional>

class AnswerHistory;
class QPushButton;
class RunControl;

// 清除历史: counts the answers kept, asks the user, clears them. The count
// and the clear run on the control's thread; `button` stays disabled while
// either goes, and `show` says the outcome (status panel 0).
class THistoryClear {
public:
    THistoryClear(QPushButton* button, RunControl& control, AnswerHistory& history,
                  std::function<void(const QString&)> show);
    void Click();

private:
    void Counted(qint64 count);

    QPushButton* button_;
    RunControl& control_;
    AnswerHistory& history_;
    std::function<void(const QString&)> show_;
};
