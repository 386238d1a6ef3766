#pragma once

#include <QObject>
#include <QString>

class QWidget;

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
    bool Execute(QWidget* parent);
};
