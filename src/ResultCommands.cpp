#include "ResultCommands.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QScopeGuard>
#include <QTimer>
#include <algorithm>

#include "ResultTable.h"
#include "core/DomainTidy.h"
#include "core/FileWrite.h"
#include "core/MainDomain.h"
#include "core/ResultExport.h"
#include "core/RunControl.h"
#include "core/RunRecord.h"
#include "widgets/Dialogs.h"
#include "widgets/Memo.h"
#include "widgets/SaveDialog.h"

namespace {

// The filter's types, in the order of ResultExport::Format.
const QString kExportFilter =
    QStringLiteral("CSV 文件(*.csv)|*.csv|文本文件(*.txt)|*.txt|Excel 工作簿(*.xlsx)|*.xlsx");

ResultExport::Format FormatAt(int filterIndex) {
    switch (filterIndex) {
        case 1:
            return ResultExport::Format::Txt;
        case 2:
            return ResultExport::Format::Xlsx;
        default:
            return ResultExport::Format::Csv;
    }
}

// Status panel 0 is 200 px wide: "已整理:去重12,空行3" fits with counts of a
// few digits each; lines only rewritten are said when nothing was dropped.
QString TidySummary(const QString& lead, const TidyCounts& counts) {
    QStringList parts;
    if (counts.repeats > 0) parts << QStringLiteral("去重%1").arg(counts.repeats);
    if (counts.empty > 0) parts << QStringLiteral("空行%1").arg(counts.empty);
    if (parts.isEmpty() && counts.rewritten > 0)
        parts << QStringLiteral("改写%1行").arg(counts.rewritten);
    return lead + (parts.isEmpty() ? QString() : u':' + parts.join(u','));
}

}  // namespace

TResultCommands::TResultCommands(QWidget* window, TMemo* list, TMemo* results, RunControl& run,
                                 std::function<bool()> runGoing)
    : QObject(window),
      window_(window),
      list_(list),
      results_(results),
      run_(run),
      record_(run.Record()),
      runGoing_(std::move(runGoing)) {
    // An open 结果表 gains the change columns once the previous answers are
    // known.
    connect(&run, &RunControl::HistoryFound, this, [this] { RecordChanged(-1); });
    ExportAction = new QAction(QStringLiteral("导出结果..."), results);
    ExportAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    ExportAction->setShortcutContext(Qt::WidgetShortcut);
    results->addAction(ExportAction);
    CopyNoAnswerAction = new QAction(results);
    ContinueAction = new QAction(results);
    RetryAllAction = new QAction(results);
    TidyAction = new QAction(QStringLiteral("整理域名列表"), list);
    TableAction = new QAction(QStringLiteral("结果表..."), results);
    TableAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    TableAction->setShortcutContext(Qt::WidgetShortcut);
    results->addAction(TableAction);
    MainDomainAction = new QAction(QStringLiteral("整理为主域名"), list);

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
    for (const auto& [action, which] : {std::pair{ContinueAction, RunRecord::Ask::WorthAsking},
                                        std::pair{RetryAllAction, RunRecord::Ask::All}}) {
        connect(action, &QAction::triggered, this, [this, which] {
            RunHandler([this, which] {
                if (ContinueRun) ContinueRun(which);
            });
        });
    }
    connect(TidyAction, &QAction::triggered, this, [this] { RunHandler([this] { TidyList(); }); });
    connect(TableAction, &QAction::triggered, this,
            [this] { RunHandler([this] { OpenTable(); }); });
    connect(MainDomainAction, &QAction::triggered, this,
            [this] { RunHandler([this] { MainDomainList(); }); });
    connect(results, &TMemo::contextMenuAboutToShow, this, &TResultCommands::AddToResultsMenu);
    connect(list, &TMemo::contextMenuAboutToShow, this, &TResultCommands::AddToListMenu);
}

void TResultCommands::AddToResultsMenu(QMenu* menu) {
    // Every line without an answer, never asked included: what 全部重新查询
    // would ask, and nothing dropped when pasted into a new run.
    const int missing = record_.UnansweredCount();
    CopyNoAnswerAction->setText(QStringLiteral("复制未得到结果的网址 (%1)").arg(missing));
    CopyNoAnswerAction->setEnabled(missing > 0);
    menu->addSeparator();
    menu->addAction(ExportAction);
    menu->addAction(CopyNoAnswerAction);
    // A line whose worker, stopped by 结束, is still out is left to it.
    for (const auto& [action, which, text] :
         {std::tuple{ContinueAction, RunRecord::Ask::WorthAsking, QStringLiteral("继续查询 (%1)")},
          std::tuple{RetryAllAction, RunRecord::Ask::All, QStringLiteral("全部重新查询 (%1)")}}) {
        const int count = record_.ToAskCount(which);
        action->setText(text.arg(count));
        action->setEnabled(count > 0 && !runGoing_());
        menu->addAction(action);
    }
    menu->addAction(TableAction);
}

void TResultCommands::AddToListMenu(QMenu* menu) {
    const bool canChange = !list_->IsEmpty() && !runGoing_();
    TidyAction->setEnabled(canChange);
    MainDomainAction->setEnabled(canChange);
    menu->addSeparator();
    menu->addAction(TidyAction);
    menu->addAction(MainDomainAction);
}

void TResultCommands::ExportResults() {
    if (!SaveDialog1->Execute(window_)) return;
    const QString path = SaveDialog1->FileName;
    const ResultExport::Format format =
        ResultExport::FormatOf(path).value_or(FormatAt(SaveDialog1->FilterIndex));
    // Written once the change columns are known: the window's thread never
    // waits for the history's search.
    const auto write = [this, path, format] {
        qsizetype rows = 0;
        if (format == ResultExport::Format::Csv) {
            // In pieces: a million-line table need not be in memory whole. It
            // has one row per entry of the record.
            WriteFileReplacing(path, ResultExport::CsvPieces(record_, run_.History()));
            rows = record_.Count();
        } else if (format == ResultExport::Format::Xlsx) {
            // The CSV's rows, on as many sheets as they take. A million rows
            // take seconds: the pointer says the window is busy meanwhile.
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            const auto restore = qScopeGuard([] { QGuiApplication::restoreOverrideCursor(); });
            ResultExport::WriteXlsx(path, record_, run_.History());
            rows = record_.Count();
        } else {
            WriteFileReplacing(path, ResultExport::Txt(results_->toPlainText()));
            rows = results_->LineCount();
        }
        emit Done(QStringLiteral("已导出%1行").arg(rows));
    };
    // Once the change columns are known. Later, it is a handler of its own:
    // a file it cannot write is said so.
    run_.WhenHistoryKnown([write] { RunHandler(write); });
}

void TResultCommands::OpenTable() {
    if (!table_) {
        table_ = new TResultTable(record_, run_.History(), window_);
        table_->show();
    }
    // After the menu that asked for it has closed and given focus back.
    QTimer::singleShot(0, table_, [table = table_] {
        table->raise();
        table->activateWindow();
    });
}

TResultTable* TResultCommands::Table() const {
    return table_;
}

void TResultCommands::OpenChanged() {
    OpenTable();
    table_->ShowFilter(ResultTableModel::Filter::Changed);
}

void TResultCommands::RecordChanged(int entry) {
    if (!table_) return;
    if (entry < 0) {
        table_->Reload(run_.History());
    } else {
        table_->EntryChanged(entry);
    }
}

void TResultCommands::CopyNoAnswer() {
    if (record_.UnansweredCount() == 0) return;
    const QString domains = ResultExport::NoAnswerText(record_);
    QGuiApplication::clipboard()->setText(domains);
    emit Done(QStringLiteral("已复制%1个网址").arg(record_.UnansweredCount()));
}

void TResultCommands::TidyList() {
    ReplaceList(
        [](const QString& text, TidyCounts* counts) { return TidyDomainList(text, counts); },
        QStringLiteral("已整理"), QStringLiteral("列表已整齐"));
}

void TResultCommands::MainDomainList() {
    ReplaceList(&MainDomain::TidyList, QStringLiteral("主域名"), QStringLiteral("列表已是主域名"));
}

void TResultCommands::ReplaceList(const std::function<QString(const QString&, TidyCounts*)>& tidy,
                                  const QString& lead, const QString& unchanged) {
    // A run asks for its lines by number as it goes: lines removed or moved
    // above the next one would be skipped or asked twice. (A menu opened
    // before the run began may still offer the tidy.)
    if (runGoing_()) return;
    TidyCounts counts;
    const QString text = list_->toPlainText();
    const QString tidied = tidy(text, &counts);
    if (tidied == text) {
        emit Done(unchanged);
        return;
    }
    // The whole text replaced at once: one undo step, one change.
    list_->ReplaceRange(0, -1, tidied);
    list_->SetCursorPosition(0);
    emit Done(TidySummary(lead, counts));
}
