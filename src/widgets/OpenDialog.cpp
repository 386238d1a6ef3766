#include "widgets/OpenDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>

#include "widgets/Dialogs.h"

namespace {

class FileDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

protected:
    // A typed name with wildcards that names no file (such as the initial
    // "*.txt") lists what it matches and keeps the dialog open.
    void accept() override {
        const QStringList chosen = selectedFiles();
        if (chosen.size() == 1) {
            const QFileInfo typed(chosen.first());
            const QString name = typed.fileName();
            auto* model = findChild<QFileSystemModel*>();
            if (model && (name.contains(u'*') || name.contains(u'?')) && !typed.exists()) {
                setDirectory(typed.absolutePath());
                model->setNameFilters({name});
                return;
            }
        }
        QFileDialog::accept();
    }
};

}  // namespace

void SetDialogFilter(QFileDialog& dialog, const QString& filter) {
    const QStringList parts = filter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // Qt reads the pattern from the parentheses after the description.
        filters << parts[i] + QStringLiteral(" (") + parts[i + 1] + u')';
    }
    if (filters.isEmpty()) return;
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    dialog.setNameFilters(filters);
}

void PrepareFileDialog(QFileDialog& dialog, const QString& objectName) {
    dialog.setObjectName(objectName);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(true);
}

TOpenDialog::TOpenDialog(QObject* parent) : QObject(parent) {}

bool TOpenDialog::Execute(QWidget* parent) {
    if (!TDialogsTesting::openChoices.isEmpty()) {
        const TDialogsTesting::FileChoice choice = TDialogsTesting::openChoices.takeFirst();
        if (choice.name.isEmpty()) return false;
        FileName = QFileInfo(choice.name).absoluteFilePath();
        return true;
    }
    FileDialog dialog(parent);
    PrepareFileDialog(dialog, QStringLiteral("OpenDialog1"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name of a file that does not exist is accepted, as is any
    // extension: the import reports what it cannot open.
    dialog.setFileMode(QFileDialog::AnyFile);
    SetDialogFilter(dialog, Filter);
    dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    FileName = QFileInfo(chosen.first()).absoluteFilePath();
    return true;
}
