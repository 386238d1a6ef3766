/*
 * Clears the stored answers in two background jobs with a question between them: Click starts the
 * count, Counted receives it and asks, and a yes starts the clear. Each job writes its result into
 * a shared value that its completion callback reads. The button is disabled from the click until
 * an outcome or a cancel enables it again.
 */
#include "HistoryClear.h"

#include <QPushButton>
#include <memory>

#include "core/AnswerHistory.h"
#include "core/RunControl.h"
#include "widgets/Dialogs.h"

THistoryClear::THistoryClear(QPushButton* button, RunControl& control, AnswerHistory& history,
                             std::function<void(const QString&)> show)
    : button_(button), control_(control), history_(history), show_(std::move(show)) {}

void THistoryClear::Click() {
    if (!button_->isEnabled()) return;
    button_->setEnabled(false);
    // With 记录查询历史 off the window's history reads nothing: the answers
    // kept before are counted and cleared through a history of their own.
    auto count = std::make_shared<qint64>(0);
    AnswerHistory* history = &history_;
    control_.Background(
        [history, count] {
            *count = history->Enabled() ? history->Count() : AnswerHistory(history->Path()).Count();
        },
        [this, count] { Counted(*count); });
}

void THistoryClear::Counted(qint64 count) {
    const auto done = [this](const QString& text) {
        button_->setEnabled(true);
        show_(text);
    };
    // A negative count means the history could not be read, which is told apart from an empty one.
    if (count < 0) {
        done(QStringLiteral("无法读取查询历史"));
        return;
    }
    if (count == 0) {
        done(QStringLiteral("查询历史是空的"));
        return;
    }
    const int choice =
        AskQuestion(QStringLiteral("将清除%1条查询历史,清除后不能恢复。\n确定要清除吗?").arg(count),
                    {QStringLiteral("清除"), QStringLiteral("取消")});
    // Only 清除, at index 0, goes on; any other result leaves the history as it was.
    if (choice != 0) {
        button_->setEnabled(true);
        return;
    }
    show_(QStringLiteral("正在清除查询历史"));
    auto cleared = std::make_shared<bool>(false);
    AnswerHistory* history = &history_;
    control_.Background(
        [history, cleared] {
            *cleared =
                history->Enabled() ? history->Clear() : AnswerHistory(history->Path()).Clear();
        },
        [this, count, cleared] {
            button_->setEnabled(true);
            // The number shown is the one counted before the question, not a count of what was
            // removed.
            show_(*cleared ? QStringLiteral("已清除%1条查询历史").arg(count)
                           : QStringLiteral("无法清除查询历史"));
        });
}
