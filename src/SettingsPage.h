#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/PaceMemory.h"
#include "core/RunSettings.h"

class AnswerHistory;
class QWidget;
class RunControl;
class THistoryClear;
namespace Ui {
class Form1;
}

// The 设置 tab: its controls show the saved settings and save each change at
// once (~/.config/Domvela/Domvela.conf), with the pace remembered across
// runs under 自动调速, where the history is kept, 历史数据库... and 清除历史.
class TSettingsPage : public QObject {
    Q_OBJECT
public:
    // `form` holds the page's controls; `window` owns the page and its dialogs.
    TSettingsPage(Ui::Form1& form, QWidget* window);
    ~TSettingsPage() override;

    // Where the history is kept, as saved: what the program opens at start.
    static HistoryLocation SavedLocation();
    // Shows the saved settings, then saves each change. `history` (opened
    // at SavedLocation) takes what it keeps now; the run's remembered pace is
    // read and shown; `show` says the outcome of 清除历史 (status panel 0).
    void Load(AnswerHistory& history, RunControl& run, std::function<void(const QString&)> show);

    // The pace and retries that the next 开始 or 继续查询 takes.
    RunSettings Run() const;
    // What the page says of the history of answers.
    HistorySettings History() const;
    // What is remembered of the pace (none: not measured yet), under 自动调速.
    void ShowRememberedPace(const std::optional<RememberedPace>& pace);

private:
    void Save();
    // The note of where the history is kept: the one in use, or that
    // `chosen` is used from the next start.
    void ShowHistoryWhere(const QString& chosen);

    Ui::Form1& form_;
    QWidget* window_;
    AnswerHistory* history_ = nullptr;
    std::unique_ptr<THistoryClear> clear_;
};
