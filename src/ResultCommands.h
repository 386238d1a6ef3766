#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class TForm1;
class TSaveDialog;

// The commands on a run's results and on the domain list, offered after the
// standard items of the two lists' context menus: export of the results,
// copy of the domains that got no answer, tidy of the domain list.
class TResultCommands : public QObject {
    Q_OBJECT
public:
    explicit TResultCommands(TForm1* form);

    QAction* ExportAction;
    QAction* CopyNoAnswerAction;
    QAction* TidyAction;
    TSaveDialog* SaveDialog1;

    // Asks for a file and writes the results there as CSV or text.
    void ExportResults();
    // Puts the domains of the current run that got no answer on the clipboard.
    void CopyNoAnswer();
    // Tidies the domain list as one undoable change.
    void TidyList();

private:
    void AddToResultsMenu(QMenu* menu);
    void AddToListMenu(QMenu* menu);

    TForm1* form_;
};
