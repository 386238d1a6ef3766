#include "ResultCommands.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>

#include "Unit1.h"
#include "core/DomainTidy.h"
#include "core/FileWrite.h"
#include "core/ResultExport.h"
#include "widgets/Dialogs.h"
#include "widgets/Memo.h"
#include "widgets/SaveDialog.h"

namespace {

// The filter's types, in the order of ResultExport::Format.
const QString kExportFilter = QStringLiteral("CSV 文件(*.csv)|*.csv|文本文件(*.txt)|*.txt");

ResultExport::Format FormatAt(int filterIndex) {
    return filterIndex == 1 ? ResultExport::Format::Txt : ResultExport::Format::Csv;
}

}  // namespace

TResultCommands::TResultCommands(TForm1* form) : QObject(form), form_(form) {
    ExportAction = new QAction(QStringLiteral("导出结果..."), form->Memo_Log);
    ExportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    ExportAction->setShortcutContext(Qt::WidgetShortcut);
    form->Memo_Log->addAction(ExportAction);
    CopyNoAnswerAction = new QAction(form->Memo_Log);
    TidyAction = new QAction(QStringLiteral("整理域名列表"), form->Memo_UrlList);

    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->Title = QStringLiteral("导出结果");
    SaveDialog1->Filter = kExportFilter;
    SaveDialog1->FileName = QDir::home().filePath(QStringLiteral("查询结果.csv"));
    SaveDialog1->FinalName = [](const QString& typed, int filterIndex) {
        return ResultExport::FileNameFor(typed, FormatAt(filterIndex));
    };

    connect(ExportAction, &QAction::triggered, this,
            [this] { RunHandler([this] { ExportResults(); }); });
    connect(CopyNoAnswerAction, &QAction::triggered, this,
            [this] { RunHandler([this] { CopyNoAnswer(); }); });
    connect(TidyAction, &QAction::triggered, this, [this] { RunHandler([this] { TidyList(); }); });
    connect(form->Memo_Log, &TMemo::contextMenuAboutToShow, this,
            &TResultCommands::AddToResultsMenu);
    connect(form->Memo_UrlList, &TMemo::contextMenuAboutToShow, this,
            &TResultCommands::AddToListMenu);
}

void TResultCommands::AddToResultsMenu(QMenu* menu) {
    const int missing = form_->Record.NoAnswerCount();
    CopyNoAnswerAction->setText(QStringLiteral("复制未得到结果的网址 (%1)").arg(missing));
    CopyNoAnswerAction->setEnabled(missing > 0);
    menu->addSeparator();
    menu->addAction(ExportAction);
    menu->addAction(CopyNoAnswerAction);
}

void TResultCommands::AddToListMenu(QMenu* menu) {
    TidyAction->setEnabled(!form_->Memo_UrlList->IsEmpty());
    menu->addSeparator();
    menu->addAction(TidyAction);
}

void TResultCommands::ExportResults() {
    if (!SaveDialog1->Execute(form_)) return;
    const QString path = SaveDialog1->FileName;
    const ResultExport::Format format =
        ResultExport::FormatOf(path).value_or(FormatAt(SaveDialog1->FilterIndex));
    const QByteArray bytes = format == ResultExport::Format::Csv
                                 ? ResultExport::Csv(form_->Record)
                                 : ResultExport::Txt(form_->Memo_Log->toPlainText());
    WriteFileReplacing(path, bytes);
}

void TResultCommands::CopyNoAnswer() {
    if (form_->Record.NoAnswerCount() == 0) return;
    QGuiApplication::clipboard()->setText(ResultExport::NoAnswerText(form_->Record));
}

void TResultCommands::TidyList() {
    TMemo* list = form_->Memo_UrlList;
    const QString tidy = TidyDomainList(list->toPlainText());
    if (tidy == list->toPlainText()) return;
    // The whole text replaced at once: one undo step, one change.
    list->ReplaceRange(0, -1, tidy);
    list->SetCursorPosition(0);
}
