#pragma once

#include <QObject>
#include <QString>

class QFileDialog;
class QWidget;

// Sets the dialog's types from a filter of "description|pattern" pairs, each
// listed by its description alone.
void SetDialogFilter(QFileDialog& dialog, const QString& filter);
// The non-native dialog's common look and setup.
void PrepareFileDialog(QFileDialog& dialog, const QString& objectName);

// The open-file dialog: one filter in "description|pattern" form, an initial
// file name, Qt's own dialog so the skin reaches it.
class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QObject* parent = nullptr);

    QString Filter;
    QString FileName;

    // Shows the dialog; true with FileName set to the chosen file's full path,
    // false when the user cancels.
    // A choice in TDialogsTesting (widgets/Dialogs.h) answers in its place.
    bool Execute(QWidget* parent);
};
