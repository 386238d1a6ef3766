#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

#include "core/RunRecord.h"

class QAction;
class QMenu;
class QWidget;
class RunControl;
class TMemo;
class TResultTable;
class TSaveDialog;
struct TidyCounts;

// The commands on a run's results and on the domain list, offered after the
// standard items of the two lists' context menus: export of the results,
// copy of the domains that got no answer, asking those lines once more, tidy
// of the domain list and its reduction to main domains.
class TResultCommands : public QObject {
    Q_OBJECT
public:
    // `list` is the domain list, `results` the results list, `run` the
    // window's run (its record, and the history for the change columns),
    // `runGoing` whether a run goes now; `window` owns the commands and
    // their dialogs.
    TResultCommands(QWidget* window, TMemo* list, TMemo* results, RunControl& run,
                    std::function<bool()> runGoing);

    QAction* ExportAction;
    QAction* CopyNoAnswerAction;
    QAction* ContinueAction;
    QAction* RetryAllAction;
    QAction* TidyAction;
    QAction* TableAction;
    QAction* MainDomainAction;
    TSaveDialog* SaveDialog1;

    // Asks for a file and writes the results there as CSV, text or an Excel
    // workbook.
    void ExportResults();
    // Puts the domains of the current run that got no answer on the clipboard.
    void CopyNoAnswer();
    // Tidies the domain list as one undoable change; nothing while a run goes.
    void TidyList();
    // The tidy, then each host cut to its main domain (core/MainDomain.h),
    // as one undoable change; nothing while a run goes.
    void MainDomainList();
    // What 继续查询 and 全部重新查询 run: asks the record's lines that
    // another attempt asks, those worth asking or all without an answer.
    std::function<void(RunRecord::Ask)> ContinueRun;

    // 结果表: opens the table of the current run, or raises it when open.
    void OpenTable();
    TResultTable* Table() const;
    // The note of lines whose filing changed: 结果表 showing those lines.
    void OpenChanged();
    // The run gave an entry an outcome or added it (-1: the record was
    // started again); an open table follows.
    void RecordChanged(int entry);

signals:
    // What a command has done, for the status bar: "已导出12行".
    void Done(const QString& text);

private:
    void AddToResultsMenu(QMenu* menu);
    void AddToListMenu(QMenu* menu);
    // Replaces the domain list by what `tidy` makes of it, as one undoable
    // change, and says in the status bar what it did (`lead`:去重N,空行M)
    // or that there was nothing to do (`unchanged`).
    void ReplaceList(const std::function<QString(const QString&, TidyCounts*)>& tidy,
                     const QString& lead, const QString& unchanged);

    QWidget* window_;
    TMemo* list_;
    TMemo* results_;
    RunControl& run_;
    const RunRecord& record_;
    std::function<bool()> runGoing_;
    QPointer<TResultTable> table_;
};
