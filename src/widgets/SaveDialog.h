#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

// The save-file dialog: Qt's own, like the open dialog, with types from a
// filter of "description|pattern" pairs. The dialog asks before an existing
// file is replaced.
class TSaveDialog : public QObject {
    Q_OBJECT
public:
    explicit TSaveDialog(QObject* parent = nullptr);

    QString Title;
    QString Filter;
    int FilterIndex = 0;  // the chosen type, from 0
    QString FileName;
    // Turns the typed name into the name to save under (the chosen type's
    // extension, say), before the dialog checks whether that file exists.
    std::function<QString(const QString& typed, int filterIndex)> FinalName;

    // Shows the dialog; true with FileName (full path) and FilterIndex set,
    // false when the user cancels.
    // A choice in TDialogsTesting (widgets/Dialogs.h) answers in its place.
    bool Execute(QWidget* parent);
};
