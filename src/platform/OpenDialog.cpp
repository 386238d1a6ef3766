#include "platform/OpenDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>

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

TOpenDialog::TOpenDialog(QObject* parent) : QObject(parent) {}

bool TOpenDialog::Execute(QWidget* parent) {
    FileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name of a file that does not exist is accepted, as is any
    // extension: the import reports what it cannot open.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setSizeGripEnabled(true);
    const qsizetype bar = Filter.indexOf(u'|');
    if (bar >= 0) {
        // The list shows the description alone; Qt reads the pattern from the
        // parentheses that follow it.
        dialog.setOption(QFileDialog::HideNameFilterDetails, true);
        dialog.setNameFilter(Filter.left(bar) + QStringLiteral(" (") + Filter.mid(bar + 1) + u')');
    }
    dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    FileName = QFileInfo(chosen.first()).absoluteFilePath();
    return true;
}
