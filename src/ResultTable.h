#pragma once

#include <QWidget>

#include "core/ResultTableModel.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class RunHistory;
class RunRecord;
class TSaveDialog;

// 结果表: the current run's record as a table of its own window (not modal,
// one per main window), filtered by outcome, searched, sorted by a header
// click or Ctrl+R, copied (Ctrl+C the selected rows as tab-separated text,
// Ctrl+Shift+C with the header line first) and exported as shown (CSV or an
// Excel workbook). Remembers
// its size and column widths.
class TResultTable : public QWidget {
    Q_OBJECT
public:
    // The record (and the history) must outlive the window; `owner` is the
    // main window, which the table closes with.
    TResultTable(const RunRecord& record, const RunHistory* history, QWidget* owner);
    ~TResultTable() override;

    QComboBox* FilterBox;
    QLineEdit* SearchEdit;
    QTableView* Table;
    QLabel* ShownLabel;
    QPushButton* ExportButton;
    TSaveDialog* SaveDialog1;

    ResultTableModel* Model() const { return model_; }
    // The run changed an entry (-1: the record was started again, with this
    // history).
    void EntryChanged(int entry);
    void Reload(const RunHistory* history);

    // The selected rows in the order shown, as lines of tab-separated fields
    // (tabs and line breaks inside a field turned into blanks), optionally
    // after the header line; on the clipboard.
    QString SelectedText(bool withHeader) const;
    void CopyRows(bool withHeader);
    // Asks for a file and writes the rows shown there, as CSV or XLSX.
    void ExportRows();
    // Shows the lines of a filter, all of them: the search is cleared.
    void ShowFilter(ResultTableModel::Filter filter);
    // Sorts by the current cell's column, the other way round when it is
    // the sort column already.
    void SortByCurrentColumn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowCounts();
    void ApplySearch();
    void LoadLayout();
    void SaveLayout();

    ResultTableModel* model_;
    QTimer* searchDelay_;
};
