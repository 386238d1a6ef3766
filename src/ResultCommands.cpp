#include "ResultCommands.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <algorithm>

#include "core/DomainTidy.h"
#include "core/FileWrite.h"
#include "core/ResultExport.h"
#include "core/RunRecord.h"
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

TResultCommands::TResultCommands(QWidget* window, TMemo* list, TMemo* results,
                                 const RunRecord& record, std::function<bool()> runGoing)
    : QObject(window),
      window_(window),
      list_(list),
      results_(results),
      record_(record),
      runGoing_(std::move(runGoing)) {
    ExportAction = new QAction(QStringLiteral("导出结果..."), results);
    ExportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    ExportAction->setShortcutContext(Qt::WidgetShortcut);
    results->addAction(ExportAction);
    CopyNoAnswerAction = new QAction(results);
    ContinueAction = new QAction(results);
    TidyAction = new QAction(QStringLiteral("整理域名列表"), list);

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
    connect(ContinueAction, &QAction::triggered, this, [this] {
        RunHandler([this] {
            if (ContinueRun) ContinueRun();
        });
    });
    connect(TidyAction, &QAction::triggered, this, [this] { RunHandler([this] { TidyList(); }); });
    connect(results, &TMemo::contextMenuAboutToShow, this, &TResultCommands::AddToResultsMenu);
    connect(list, &TMemo::contextMenuAboutToShow, this, &TResultCommands::AddToListMenu);
}

void TResultCommands::AddToResultsMenu(QMenu* menu) {
    const int missing = record_.NoAnswerCount();
    CopyNoAnswerAction->setText(QStringLiteral("复制未得到结果的网址 (%1)").arg(missing));
    CopyNoAnswerAction->setEnabled(missing > 0);
    menu->addSeparator();
    menu->addAction(ExportAction);
    menu->addAction(CopyNoAnswerAction);
    // Lines never asked count too: after 结束 they are what is left to do.
    // A line whose worker, stopped by 结束, is still out is left to it.
    const int unanswered = record_.ToAskCount();
    ContinueAction->setText(QStringLiteral("继续查询 (%1)").arg(unanswered));
    ContinueAction->setEnabled(unanswered > 0 && !runGoing_());
    menu->addAction(ContinueAction);
}

void TResultCommands::AddToListMenu(QMenu* menu) {
    TidyAction->setEnabled(!list_->IsEmpty() && !runGoing_());
    menu->addSeparator();
    menu->addAction(TidyAction);
}

void TResultCommands::ExportResults() {
    if (!SaveDialog1->Execute(window_)) return;
    const QString path = SaveDialog1->FileName;
    const ResultExport::Format format =
        ResultExport::FormatOf(path).value_or(FormatAt(SaveDialog1->FilterIndex));
    qsizetype rows = 0;
    if (format == ResultExport::Format::Csv) {
        // In pieces: a million-line table need not be in memory whole. It
        // has one row per entry of the record.
        WriteFileReplacing(path, ResultExport::CsvPieces(record_));
        rows = record_.Count();
    } else {
        WriteFileReplacing(path, ResultExport::Txt(results_->toPlainText()));
        rows = results_->LineCount();
    }
    emit Done(QStringLiteral("已导出%1行").arg(rows));
}

void TResultCommands::CopyNoAnswer() {
    if (record_.NoAnswerCount() == 0) return;
    const QString domains = ResultExport::NoAnswerText(record_);
    QGuiApplication::clipboard()->setText(domains);
    emit Done(QStringLiteral("已复制%1个网址").arg(record_.NoAnswerCount()));
}

void TResultCommands::TidyList() {
    // A run asks for its lines by number as it goes: lines removed or moved
    // above the next one would be skipped or asked twice. (A menu opened
    // before the run began may still offer the tidy.)
    if (runGoing_()) return;
    const QString tidy = TidyDomainList(list_->toPlainText());
    if (tidy == list_->toPlainText()) return;
    // The whole text replaced at once: one undo step, one change.
    list_->ReplaceRange(0, -1, tidy);
    list_->SetCursorPosition(0);
}
