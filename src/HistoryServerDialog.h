#pragma once

#include <QDialog>
#include <optional>

#include "core/RunSettings.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// 历史数据库...: the local file or a PostgreSQL server (its connection URI),
// and 测试连接, which says in Chinese what stands in the way. The check runs
// on a thread of its own; only the dialog's thread touches its widgets.
class HistoryServerDialog : public QDialog {
public:
    HistoryServerDialog(QWidget* parent, const HistoryLocation& location);
    ~HistoryServerDialog() override;

    HistoryLocation Chosen() const;
    // Runs the dialog; what the user chose, or nothing for 取消.
    static std::optional<HistoryLocation> Edit(QWidget* parent, const HistoryLocation& location);

    QRadioButton* FileButton;
    QRadioButton* ServerButton;
    QLineEdit* UriEdit;
    QPushButton* TestButton;
    QLabel* ResultLabel;

private:
    void TestClick();
    void TakeAnswer();
    void UpdateEnabled();

    struct Check;
    std::shared_ptr<Check> check_;
};
