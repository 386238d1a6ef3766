/*
 * Builds a separate window that shows one run's record as rows, to be filtered, searched, sorted,
 * copied and exported. The model decides which rows are shown and in what order: the controls hand
 * it a filter or a search text, and its signals bring the filter captions and the row count up to
 * date. Copy and export read the rows back from the model, so they follow what the view shows.
 * Column widths are stored per column count, since the history changes the number of columns. The
 * layout is loaded at the end of construction and saved in the destructor, while the model and the
 * view both exist.
 */
#include "ResultTable.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "core/FileWrite.h"
#include "core/ResultExport.h"
#include "core/XlsxExport.h"
#include "widgets/Dialogs.h"
#include "widgets/SaveDialog.h"

namespace {

using Filter = ResultTableModel::Filter;

// The export's types, as 导出结果 names them (the text file is the results
// list's, not the table's).
const QString kExportFilter = QStringLiteral("CSV 文件(*.csv)|*.csv|Excel 工作簿(*.xlsx)|*.xlsx");

// The index counts from 0 in the order of kExportFilter: 1 is the workbook, 0 is CSV, and so is
// every other number. A change of that string's order has to be made here too.
ResultExport::Format FormatAt(int filterIndex) {
    return filterIndex == 1 ? ResultExport::Format::Xlsx : ResultExport::Format::Csv;
}

// The format a name asks for, if it is one the table writes.
std::optional<ResultExport::Format> TableFormatOf(const QString& fileName) {
    const auto format = ResultExport::FormatOf(fileName);
    // The text format belongs to the results list, so it counts as no format here: the type chosen
    // in the dialog then decides.
    if (format == ResultExport::Format::Txt) return std::nullopt;
    return format;
}

// Widths by column count: with and without the history's columns.
const int kWidths[] = {70, 220, 190, 90, 170, 90, 190, 200};

// Kept with the window's other settings (~/.config/Domvela/Domvela.conf).
QSettings UserSettings() {
    // A QSettings cannot be copied. Returning the temporary itself builds it in the caller's
    // variable; a named local would not compile here.
    return QSettings(QCoreApplication::applicationName(), QCoreApplication::applicationName());
}

// One list of widths per column count: 8 columns are kept under ResultTable/Widths8, so a table
// with fewer columns does not overwrite them.
QString WidthsKey(int columns) {
    return QStringLiteral("ResultTable/Widths%1").arg(columns);
}

// A field on one line of tab-separated text.
QString OneLine(QString field) {
    // A tab inside a field would push the later fields one column on, and a line break would split
    // the row when pasted. Each such character becomes one blank, so CR LF gives two.
    for (QChar& c : field)
        if (c == u'\t' || c == u'\n' || c == u'\r') c = u' ';
    return field;
}

// Every line ends with a line feed, the last one too, so lines can simply be put one after
// another.
QString TabLine(const QStringList& fields) {
    QStringList line;
    line.reserve(fields.size());
    for (const QString& field : fields) line << OneLine(field);
    return line.join(u'\t') + u'\n';
}

}  // namespace

TResultTable::TResultTable(const RunRecord& record, const RunHistory* history, QWidget* owner)
    : QWidget(owner, Qt::Window) {
    // Closing the window deletes it, with its model and controls. A pointer kept elsewhere must
    // notice that, as the QPointer in TResultCommands does.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("结果表"));
    model_ = new ResultTableModel(record, history, this);

    auto* filterLabel = new QLabel(QStringLiteral("筛选(&F):"), this);
    FilterBox = new QComboBox(this);
    FilterBox->setAccessibleName(QStringLiteral("按结果筛选"));
    filterLabel->setBuddy(FilterBox);
    // An entry's position is its Filter value. The filter connection, ShowCounts and ShowFilter
    // cast between the two, so the entries must stay in this order, without gaps.
    for (int f = 0; f < ResultTableModel::kFilterCount; ++f)
        FilterBox->addItem(ResultTableModel::FilterText(Filter(f)));
    FilterBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    auto* searchLabel = new QLabel(QStringLiteral("搜索(&S):"), this);
    SearchEdit = new QLineEdit(this);
    SearchEdit->setAccessibleName(QStringLiteral("搜索域名或备案号"));
    SearchEdit->setPlaceholderText(QStringLiteral("域名或备案号"));
    SearchEdit->setClearButtonEnabled(true);
    searchLabel->setBuddy(SearchEdit);

    ShownLabel = new QLabel(this);
    ExportButton = new QPushButton(QStringLiteral("导出(&E)..."), this);

    Table = new QTableView(this);
    Table->setAccessibleName(QStringLiteral("结果表"));
    Table->setModel(model_);
    // setModel gives the view a new selection model, so it can be fetched only after that call.
    model_->KeepSelection(Table->selectionModel());
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setWordWrap(false);
    // Tab leaves the table instead of going from cell to cell, so the tab order set below gets on
    // to the export button.
    Table->setTabKeyNavigation(false);
    Table->setContextMenuPolicy(Qt::CustomContextMenu);
    // A million rows of one height: no row is measured.
    Table->verticalHeader()->hide();
    Table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 8);
    Table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    Table->horizontalHeader()->setStretchLastSection(true);
    // The column headers keep a selection of their own, always empty: with
    // whole rows selected, Qt would read every selected row for each column
    // at each paint of the header, to show whether the column is selected.
    Table->horizontalHeader()->setSelectionModel(new QItemSelectionModel(model_, this));
    // setSortingEnabled sorts at once by the section and order the header shows, so column 0
    // ascending has to be set before it.
    Table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    Table->setSortingEnabled(true);
    Table->installEventFilter(this);

    auto* top = new QHBoxLayout;
    top->addWidget(filterLabel);
    top->addWidget(FilterBox);
    top->addSpacing(12);
    top->addWidget(searchLabel);
    top->addWidget(SearchEdit, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(ShownLabel, 1);
    bottom->addWidget(ExportButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Table, 1);
    layout->addLayout(bottom);
    setTabOrder(FilterBox, SearchEdit);
    setTabOrder(SearchEdit, Table);
    setTabOrder(Table, ExportButton);

    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->Title = QStringLiteral("导出结果表");
    SaveDialog1->Filter = kExportFilter;
    SaveDialog1->FileName = QDir::home().filePath(QStringLiteral("结果表.csv"));
    // A typed name that already tells CSV or XLSX stays as it is; any other gets the ending of the
    // chosen type. With type 1, 一月 becomes 一月.xlsx.
    SaveDialog1->FinalName = [](const QString& typed, int filterIndex) {
        if (TableFormatOf(typed)) return typed;
        return typed + (FormatAt(filterIndex) == ResultExport::Format::Xlsx
                            ? QStringLiteral(".xlsx")
                            : QStringLiteral(".csv"));
    };

    // Typing waits for a pause: each search reads every line.
    searchDelay_ = new QTimer(this);
    searchDelay_->setSingleShot(true);
    searchDelay_->setInterval(200);
    connect(searchDelay_, &QTimer::timeout, this, &TResultTable::ApplySearch);
    // Starting a timer that already runs begins its 200 ms again: keys at 0, 100 and 250 ms lead
    // to one search, at 450 ms. Return does not wait for it.
    connect(SearchEdit, &QLineEdit::textChanged, searchDelay_, qOverload<>(&QTimer::start));
    connect(SearchEdit, &QLineEdit::returnPressed, this, &TResultTable::ApplySearch);
    connect(FilterBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { model_->SetFilter(Filter(index)); });
    connect(model_, &ResultTableModel::CountsChanged, this, &TResultTable::ShowCounts);
    connect(model_, &QAbstractItemModel::modelReset, this, &TResultTable::ShowCounts);
    // A new filter, search or sort shows its first rows.
    connect(model_, &QAbstractItemModel::modelReset, Table, &QTableView::scrollToTop);
    connect(model_, &QAbstractItemModel::layoutChanged, this, &TResultTable::ShowCounts);
    connect(ExportButton, &QPushButton::clicked, this,
            [this] { RunHandler([this] { ExportRows(); }); });

    const auto newAction = [this](const QString& text, const QKeySequence& keys, auto slot) {
        auto* action = new QAction(text, this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        // A shortcut works only while a widget holds its action. Held by the window, with a
        // window-wide context, the key works wherever the focus is inside it; the two copy actions
        // are narrowed below.
        this->addAction(action);
        return action;
    };
    QAction* copy =
        newAction(QStringLiteral("复制(&C)"), QKeySequence::Copy, [this] { CopyRows(false); });
    QAction* copyHeader =
        newAction(QStringLiteral("复制(含表头)(&H)"),
                  QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), [this] { CopyRows(true); });
    QAction* sortAction =
        newAction(QStringLiteral("按此列排序(&O)"), QKeySequence(Qt::CTRL | Qt::Key_R),
                  [this] { SortByCurrentColumn(); });
    QAction* exportAction =
        newAction(QStringLiteral("导出显示的行(&E)..."), QKeySequence(Qt::CTRL | Qt::Key_S),
                  [this] { RunHandler([this] { ExportRows(); }); });
    newAction(QStringLiteral("搜索"), QKeySequence::Find, [this] {
        SearchEdit->setFocus(Qt::ShortcutFocusReason);
        SearchEdit->selectAll();
    });
    newAction(QStringLiteral("关闭"), QKeySequence(Qt::Key_Escape), [this] { close(); });
    // Ctrl+C in the search box copies its own text.
    copy->setShortcutContext(Qt::WidgetShortcut);
    copyHeader->setShortcutContext(Qt::WidgetShortcut);
    // With the widget context the key needs the focus on a widget that holds the action, so the
    // table has to hold both copy actions itself.
    Table->addAction(copy);
    Table->addAction(copyHeader);
    connect(Table, &QWidget::customContextMenuRequested, this,
            [this, copy, copyHeader, sortAction, exportAction](const QPoint& at) {
                // popup returns while the menu is still open, so the menu cannot be a local
                // variable; it deletes itself once closed.
                auto* menu = new QMenu(this);
                menu->setAttribute(Qt::WA_DeleteOnClose);
                const bool any = Table->selectionModel()->hasSelection();
                copy->setEnabled(any);
                copyHeader->setEnabled(any);
                menu->addAction(copy);
                menu->addAction(copyHeader);
                menu->addSeparator();
                menu->addAction(sortAction);
                menu->addAction(exportAction);
                menu->popup(Table->viewport()->mapToGlobal(at));
                // The two actions outlive the menu. Left disabled, they would keep their shortcuts
                // off after rows are selected later.
                connect(menu, &QMenu::aboutToHide, this, [copy, copyHeader] {
                    copy->setEnabled(true);
                    copyHeader->setEnabled(true);
                });
            });

    LoadLayout();
    // The filter entries were added without counts, and the model's signals were connected only
    // after the first sort, so the first counts are asked for here.
    ShowCounts();
    Table->setFocus();
}

// Kept when the window closes and when the main window takes it along.
TResultTable::~TResultTable() {
    SaveLayout();
}

void TResultTable::EntryChanged(int entry) {
    model_->EntryChanged(entry);
}

void TResultTable::Reload(const RunHistory* history) {
    // Reloading with or without a history can change the number of columns. Only then are widths
    // loaded, those for the new count; otherwise the columns keep the widths the user has given
    // them since.
    const int columns = model_->columnCount();
    model_->Reload(history);
    if (model_->columnCount() != columns) LoadLayout();
}

void TResultTable::ShowCounts() {
    for (int f = 0; f < ResultTableModel::kFilterCount; ++f) {
        // Changing an entry's text leaves the current index alone, so this does not set the filter
        // again. Clearing and refilling the box would.
        FilterBox->setItemText(f, QStringLiteral("%1 (%2)")
                                      .arg(ResultTableModel::FilterText(Filter(f)))
                                      .arg(model_->CountOf(Filter(f))));
    }
    ShownLabel->setText(QStringLiteral("显示%1行").arg(model_->rowCount()));
}

void TResultTable::ApplySearch() {
    // Return and ShowFilter come here directly; a timer still running would repeat the same
    // search.
    searchDelay_->stop();
    model_->SetSearch(SearchEdit->text());
}

QString TResultTable::SelectedText(bool withHeader) const {
    // By ranges, not index by index: a million selected rows stay cheap.
    std::vector<int> rows;
    for (const QItemSelectionRange& range : Table->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
    // Ranges need not come in row order and may share rows: 5 to 7 and then 2 to 5 become 2, 3, 4,
    // 5, 6, 7, each row once and in the order shown.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QString text;
    // Without selected rows the header is left out too. The text is then empty, and CopyRows
    // leaves the clipboard as it was.
    if (withHeader && !rows.empty()) text += TabLine(model_->HeaderTexts());
    for (const int row : rows) text += TabLine(model_->RowTexts(row));
    return text;
}

void TResultTable::CopyRows(bool withHeader) {
    const QString text = SelectedText(withHeader);
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void TResultTable::ShowFilter(Filter filter) {
    SearchEdit->clear();
    // Clearing the box only starts the search delay; this applies the empty search at once, before
    // the filter changes.
    ApplySearch();
    // The filter reaches the model through currentIndexChanged. If the entry is current already,
    // no signal comes, and the model has that filter from before.
    FilterBox->setCurrentIndex(int(filter));
}

void TResultTable::SortByCurrentColumn() {
    // Without a current cell the column is -1, which becomes the first column.
    const int column = std::max(0, Table->currentIndex().column());
    QHeaderView* header = Table->horizontalHeader();
    const Qt::SortOrder order = header->sortIndicatorSection() == column &&
                                        header->sortIndicatorOrder() == Qt::AscendingOrder
                                    ? Qt::DescendingOrder
                                    : Qt::AscendingOrder;
    // Moving the indicator is what sorts: with sorting enabled, the view follows the header's
    // signal.
    header->setSortIndicator(column, order);
}

void TResultTable::ExportRows() {
    if (!SaveDialog1->Execute(this)) return;
    const QString path = SaveDialog1->FileName;
    // The rows as shown now: changes a run brings wait until the file is
    // written.
    if (TableFormatOf(path).value_or(FormatAt(SaveDialog1->FilterIndex)) ==
        ResultExport::Format::Xlsx) {
        // 序号 as a number, which a sheet sorts and sums as one.
        XlsxExport::Write(
            path, model_->HeaderTexts(), model_->rowCount(),
            [this](int row) { return model_->RowTexts(row); }, 0);
    } else {
        WriteFileReplacing(path, model_->CsvPieces());
    }
    // Stays until the next ShowCounts puts the number of shown rows back.
    ShownLabel->setText(QStringLiteral("已导出%1行").arg(model_->rowCount()));
}

bool TResultTable::eventFilter(QObject* watched, QEvent* event) {
    // The view would copy only its current cell on Ctrl+C: the rows go
    // instead, whether the key comes as a shortcut or as a key press.
    if (watched == Table && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+Shift+C is not the platform's copy key, so it is tested by itself; it also decides
        // whether the header line goes along.
        const bool withHeader =
            key->keyCombination() == QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_C);
        if (key->matches(QKeySequence::Copy) || withHeader) {
            CopyRows(withHeader);
            // Ends the key press here, or the view would go on to its own copy of the current
            // cell.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TResultTable::LoadLayout() {
    QSettings settings = UserSettings();
    const QByteArray geometry =
        settings.value(QStringLiteral("ResultTable/Geometry")).toByteArray();
    // With no saved geometry, or one Qt cannot restore, the window opens at 900 by 560.
    if (geometry.isEmpty() || !restoreGeometry(geometry)) resize(900, 560);
    const int columns = model_->columnCount();
    const QVariantList widths = settings.value(WidthsKey(columns)).toList();
    for (int c = 0; c < columns; ++c) {
        // A width that is missing, not a number or not above 0 gives way to the default. kWidths
        // has 8 entries, so a ninth column in the model needs one added there.
        const int width = c < widths.size() ? widths[c].toInt() : 0;
        Table->setColumnWidth(c, width > 0 ? width : kWidths[c]);
    }
}

void TResultTable::SaveLayout() {
    QSettings settings = UserSettings();
    settings.setValue(QStringLiteral("ResultTable/Geometry"), saveGeometry());
    QVariantList widths;
    for (int c = 0; c < model_->columnCount(); ++c) widths << Table->columnWidth(c);
    settings.setValue(WidthsKey(model_->columnCount()), widths);
}
