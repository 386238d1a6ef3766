#include "platform/OpenDialog.h"

#include <QFileDialog>
#include <QFileInfo>

TOpenDialog::TOpenDialog(QObject* parent) : QObject(parent) {}

bool TOpenDialog::Execute(QWidget* parent) {
    QFileDialog dialog(parent);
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
