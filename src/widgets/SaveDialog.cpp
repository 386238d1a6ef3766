#include "widgets/SaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

#include "widgets/Dialogs.h"
#include "widgets/OpenDialog.h"

namespace {

class SaveFileDialog : public QFileDialog {
public:
    SaveFileDialog(QWidget* parent, const TSaveDialog& owner)
        : QFileDialog(parent), owner_(owner) {}

protected:
    // The name is made final before Qt looks for an existing file, so the
    // question "replace it?" is asked about the file that will be written.
    void accept() override {
        const QStringList chosen = selectedFiles();
        if (owner_.FinalName && chosen.size() == 1 && !QFileInfo(chosen.first()).isDir()) {
            const QString named =
                owner_.FinalName(chosen.first(), nameFilters().indexOf(selectedNameFilter()));
            // selectFile leaves the name box alone while it has the focus, as
            // it has when the user pressed Return there: set the box itself.
            auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (named != chosen.first() && nameEdit) nameEdit->setText(named);
        }
        QFileDialog::accept();
    }

private:
    const TSaveDialog& owner_;
};

// ".csv" from "*.csv"; empty when the pattern is no single extension.
QString Suffix(const QString& filter) {
    const qsizetype open = filter.lastIndexOf(QStringLiteral("(*."));
    if (open < 0 || !filter.endsWith(u')')) return {};
    const QString suffix = filter.mid(open + 2, filter.size() - open - 3);
    return suffix.contains(u' ') || suffix.contains(u'*') ? QString() : suffix;
}

}  // namespace

TSaveDialog::TSaveDialog(QObject* parent) : QObject(parent) {}

bool TSaveDialog::Execute(QWidget* parent) {
    if (!TDialogsTesting::saveChoices.isEmpty()) {
        // A test's choice counts as confirmed: no question about replacing.
        const TDialogsTesting::FileChoice choice = TDialogsTesting::saveChoices.takeFirst();
        if (choice.name.isEmpty()) return false;
        FilterIndex = choice.type;
        FileName = QFileInfo(FinalName ? FinalName(choice.name, FilterIndex) : choice.name)
                       .absoluteFilePath();
        return true;
    }
    SaveFileDialog dialog(parent, *this);
    PrepareFileDialog(dialog, QStringLiteral("SaveDialog1"));
    dialog.setWindowTitle(Title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    SetDialogFilter(dialog, Filter);
    const QStringList filters = dialog.nameFilters();
    if (FilterIndex >= 0 && FilterIndex < filters.size())
        dialog.selectNameFilter(filters[FilterIndex]);
    // The dialog opens in the file's folder with its bare name to edit; given
    // the whole path it would show the path relative to the working folder.
    const QFileInfo start(FileName);
    if (start.isAbsolute()) dialog.setDirectory(start.absolutePath());
    dialog.selectFile(start.isAbsolute() ? start.fileName() : FileName);
    // Choosing another type changes the extension of the name typed so far.
    auto* nameEdit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    connect(&dialog, &QFileDialog::filterSelected, &dialog,
            [&dialog, nameEdit](const QString& filter) {
                const QString to = Suffix(filter);
                if (!nameEdit || to.isEmpty()) return;
                const QString name = nameEdit->text();
                for (const QString& other : dialog.nameFilters()) {
                    const QString from = Suffix(other);
                    if (!from.isEmpty() && name.endsWith(from, Qt::CaseInsensitive)) {
                        nameEdit->setText(name.left(name.size() - from.size()) + to);
                        return;
                    }
                }
            });
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return false;
    FilterIndex = std::max<qsizetype>(0, filters.indexOf(dialog.selectedNameFilter()));
    FileName = QFileInfo(chosen.first()).absoluteFilePath();
    return true;
}
