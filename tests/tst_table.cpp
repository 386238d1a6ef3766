// The results table's model without a window: filter and counts, search,
// sort, and a run that answers and adds lines while the table is open.
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "Answers.h"
#include "core/AnswerHistory.h"
#include "core/ResultExport.h"
#include "core/ResultTableModel.h"
#include "core/RunHistory.h"
#include "core/RunRecord.h"
#include "core/TextLines.h"

using Filter = ResultTableModel::Filter;
using Kesta::Outcome;
using Kesta::Reason;

namespace {

// Six lines, one of each kind: 1 filed for the first time, 2 filed before
// and not now, 3 no answer, 4 never answered, 5 filed under another filing
// than before, 6 filed as before.
const QString kList = QStringLiteral("a.cn\nB.cn\nc.cn\nd.cn\ne.cn\nf.cn");

struct Run {
    explicit Run(bool withHistory = true) {
        TextLines list;
        list.SetText(kList);
        record.Start(list);
        for (int i = 0; i < list.Count(); ++i) record.Dispatch();
        record.SetOutcome(0, Filed(QStringLiteral("京ICP备1号")));
        record.SetOutcome(1, NotFiled());
        record.SetOutcome(2, NoAnswer(Reason::HttpStatus, 404));
        record.SetOutcome(4, Filed(QStringLiteral("沪ICP备5号-2")));
        record.SetOutcome(5, Filed(QStringLiteral("粤icp备6号")));
        if (!withHistory) return;
        AnswerHistory answers(folder.filePath(QStringLiteral("history.sqlite3")));
        answers.Append(QStringLiteral("B.cn"), Filed(QStringLiteral("京ICP备2号")), kThen);
        answers.Append(QStringLiteral("e.cn"), Filed(QStringLiteral("沪ICP备4号")), kThen);
        answers.Append(QStringLiteral("f.cn"), Filed(QStringLiteral("粤icp备6号")), kThen + 60);
        answers.Flush();
        history.SetPrevious(answers.Previous(list));
    }
    static constexpr qint64 kThen = 1765000000;
    QTemporaryDir folder;
    RunRecord record;
    RunHistory history;
};

// The 序号 of the rows shown, in order: "1 2 5".
QString Numbers(const ResultTableModel& model) {
    QStringList numbers;
    for (int row = 0; row < model.rowCount(); ++row)
        numbers << model.index(row, 0).data().toString();
    return numbers.join(u' ');
}

// What Qt holds for the rows while they move.
struct PersistentProbe : ResultTableModel {
    using QAbstractItemModel::persistentIndexList;
    using ResultTableModel::ResultTableModel;
};

QString Counts(const ResultTableModel& model) {
    QStringList counts;
    for (int f = 0; f < ResultTableModel::kFilterCount; ++f)
        counts << QString::number(model.CountOf(Filter(f)));
    return counts.join(u' ');
}

}  // namespace

class TestTable : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The times below are read in one time zone, whatever the machine's.
        qputenv("TZ", "Asia/Shanghai");
    }

    // Each filter with and without a search, and the counts beside the
    // filters: those of the lines that match the search.
    void filterAndCounts_data() {
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("counts");  // 全部 已备案 未备案 未得到结果 未查询 有变化
        const QString all = QStringLiteral("6 3 1 1 1 2");
        QTest::newRow("全部") << int(Filter::All) << ""
                              << "1 2 3 4 5 6" << all;
        QTest::newRow("已备案") << int(Filter::Filed) << ""
                                << "1 5 6" << all;
        QTest::newRow("未备案") << int(Filter::NotFiled) << ""
                                << "2" << all;
        QTest::newRow("未得到结果") << int(Filter::NoAnswer) << ""
                                    << "3" << all;
        QTest::newRow("未查询") << int(Filter::NotAsked) << ""
                                << "4" << all;
        // Cancelled and another filing; neither the first answer nor the same.
        QTest::newRow("有变化") << int(Filter::Changed) << ""
                                << "2 5" << all;
        QTest::newRow("已备案 with a search") << int(Filter::Filed) << "icp备"
                                              << "1 5 6"
                                              << "3 3 0 0 0 1";
        QTest::newRow("有变化 with a search") << int(Filter::Changed) << "b.cn"
                                              << "2"
                                              << "1 0 1 0 0 1";
        QTest::newRow("nothing matches") << int(Filter::All) << "zz"
                                         << ""
                                         << "0 0 0 0 0 0";
    }
    void filterAndCounts() {
        QFETCH(int, filter);
        QFETCH(QString, search);
        QFETCH(QString, rows);
        QFETCH(QString, counts);
        Run run;
        ResultTableModel model(run.record, &run.history);
        model.SetSearch(search);
        model.SetFilter(Filter(filter));
        QCOMPARE(Numbers(model), rows);
        QCOMPARE(Counts(model), counts);
    }

    // Over the domain and the filing text, whatever the letter case, with the
    // blanks around the words ignored.
    void search_data() {
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("rows");
        QTest::newRow("empty shows all") << ""
                                         << "1 2 3 4 5 6";
        QTest::newRow("blank shows all") << " \t"
                                         << "1 2 3 4 5 6";
        QTest::newRow("domain, other case") << "b.CN"
                                            << "2";
        QTest::newRow("domain part") << ".cn"
                                     << "1 2 3 4 5 6";
        QTest::newRow("filing, Chinese") << "沪"
                                         << "5";
        QTest::newRow("filing, other case") << "ICP备6"
                                            << "6";
        QTest::newRow("filing with blanks around") << "  备1号 "
                                                   << "1";
        QTest::newRow("not in the old filing") << "备4号"
                                               << "";
        QTest::newRow("not across domain and filing") << "cn京"
                                                      << "";
        QTest::newRow("not the result's text") << "未备案"
                                               << "";
    }
    void search() {
        QFETCH(QString, search);
        QFETCH(QString, rows);
        Run run;
        ResultTableModel model(run.record, &run.history);
        model.SetSearch(search);
        QCOMPARE(Numbers(model), rows);
    }

    // Letters beyond ASCII match whatever their case, as the search box
    // lower-cases them.
    void searchBeyondAscii() {
        TextLines list;
        list.SetText(QStringLiteral("ÄBC.例子.cn\nＡ.com\nabc.cn"));
        RunRecord record;
        record.Start(list);
        ResultTableModel model(record);
        model.SetSearch(QStringLiteral("äbc"));
        QCOMPARE(Numbers(model), QStringLiteral("1"));
        model.SetSearch(QStringLiteral("ａ.COM"));
        QCOMPARE(Numbers(model), QStringLiteral("2"));
        model.SetSearch(QStringLiteral("例子"));
        QCOMPARE(Numbers(model), QStringLiteral("1"));
    }

    // Every column, both ways; equal keys keep list order both ways.
    void sort_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QString>("rows");
        const int up = Qt::AscendingOrder, down = Qt::DescendingOrder;
        QTest::newRow("序号 down") << 0 << down << "6 5 4 3 2 1";
        QTest::newRow("域名, letter case aside") << 1 << down << "6 5 4 3 2 1";
        QTest::newRow("备案号") << 2 << up << "2 3 4 1 5 6";
        QTest::newRow("结果 up") << 3 << up << "1 5 6 2 3 4";
        QTest::newRow("结果 down, ties in list order") << 3 << down << "4 3 2 1 5 6";
        QTest::newRow("说明") << 4 << down << "3 1 2 4 5 6";
        QTest::newRow("变化") << 5 << up << "3 4 1 6 2 5";
        QTest::newRow("上次备案号") << 6 << down << "6 5 2 1 3 4";
        QTest::newRow("上次查询时间") << 7 << down << "6 2 5 1 3 4";
    }
    void sort() {
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QString, rows);
        Run run;
        ResultTableModel model(run.record, &run.history);
        model.sort(column, Qt::SortOrder(order));
        QCOMPARE(Numbers(model), rows);
        // The filter keeps the order.
        model.SetFilter(Filter::Filed);
        QStringList filed;
        for (const QString& n : rows.split(u' '))
            if (QStringLiteral("1 5 6").split(u' ').contains(n)) filed << n;
        QCOMPARE(Numbers(model), filed.join(u' '));
    }

    // Numbers inside texts sort by their value, as a file manager orders
    // names; the rest by characters, letter case aside.
    void sortNumbersByValue_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("rows");
        const int filing = 2, domain = 1;
        QTest::newRow("备案号 of other lengths")
            << filing << QStringList{"京ICP备31067523号", "京ICP备3466238号"} << "2 1";
        QTest::newRow("备案号, site number")
            << filing << QStringList{"沪ICP备5号-10", "沪ICP备5号-2", "沪ICP备5号"} << "3 2 1";
        QTest::newRow("leading zeros: by value, then fewer zeros")
            << filing << QStringList{"备007号", "备8号", "备7号", "备07号"} << "3 4 1 2";
        QTest::newRow("other lengths, other first digits")
            << filing << QStringList{"备10号", "备9号", "备100号", "备09号"} << "2 4 1 3";
        QTest::newRow("zeros alone")
            << filing << QStringList{"x005", "x00", "x0", "x5"} << "3 2 4 1";
        QTest::newRow("longer than any integer")
            << filing << QStringList{"备123456789012345678901234567890号", "备99号"} << "2 1";
        QTest::newRow("digits before letters, shorter first")
            << filing << QStringList{"a1b", "ab", "A1"} << "3 1 2";
        QTest::newRow("域名") << domain << QStringList{"site10.cn", "SITE9.cn", "site9a.cn"}
                              << "2 3 1";
    }
    void sortNumbersByValue() {
        QFETCH(int, column);
        QFETCH(QStringList, texts);
        QFETCH(QString, rows);
        TextLines list;
        QStringList domains;
        for (int i = 0; i < texts.size(); ++i)
            domains << (column == 1 ? texts[i] : QStringLiteral("d%1.cn").arg(i));
        list.SetText(domains.join(u'\n'));
        RunRecord record;
        record.Start(list);
        for (int i = 0; i < texts.size(); ++i) {
            record.Dispatch();
            record.SetOutcome(i, Filed(column == 2 ? texts[i] : QStringLiteral("备1号")));
        }
        ResultTableModel model(record);
        model.sort(column, Qt::AscendingOrder);
        QCOMPARE(Numbers(model), rows);
        // The other way round, all of it.
        QStringList down = rows.split(u' ');
        std::reverse(down.begin(), down.end());
        model.sort(column, Qt::DescendingOrder);
        QCOMPARE(Numbers(model), down.join(u' '));
    }

    // The row's texts are the export's, after 序号; the columns follow
    // whether the run has a history.
    void rowsAreTheExportsRows() {
        for (const bool withHistory : {false, true}) {
            Run run(withHistory);
            const RunHistory* history = withHistory ? &run.history : nullptr;
            ResultTableModel model(run.record, history);
            const ResultExport::Table table(run.record, history);
            QCOMPARE(model.HeaderTexts(), QStringList{QStringLiteral("序号")} + table.Header());
            QCOMPARE(model.columnCount(), table.ColumnCount() + 1);
            model.sort(1, Qt::DescendingOrder);
            for (int row = 0; row < model.rowCount(); ++row) {
                const int entry = model.EntryAt(row);
                QCOMPARE(model.RowTexts(row),
                         QStringList{QString::number(entry + 1)} + table.Row(entry));
                for (int column = 0; column < model.columnCount() && column < 7; ++column)
                    QCOMPARE(model.index(row, column).data().toString(),
                             model.RowTexts(row).at(column));
            }
        }
    }

    // 上次查询时间 reads as people read a time in the table; the files (and
    // the tooltip) keep ISO 8601 with the offset.
    void previousTimeAsRead() {
        Run run;
        ResultTableModel model(run.record, &run.history);
        const QModelIndex b = model.index(1, 7), f = model.index(5, 7), a = model.index(0, 7);
        QCOMPARE(b.data().toString(), QStringLiteral("2025-12-06 13:46:40"));
        QCOMPARE(f.data().toString(), QStringLiteral("2025-12-06 13:47:40"));
        QCOMPARE(a.data().toString(), QString());
        QCOMPARE(b.data(Qt::ToolTipRole).toString(), QStringLiteral("2025-12-06T13:46:40+08:00"));
        QCOMPARE(model.RowTexts(1).at(7), QStringLiteral("2025-12-06T13:46:40+08:00"));
        QCOMPARE(ResultExport::Table(run.record, &run.history).Row(5).at(6),
                 QStringLiteral("2025-12-06T13:47:40+08:00"));
    }

    // The export of the rows shown: the table's columns, in the order and
    // filter shown, by the CSV's rules; a formula-like filing made inert.
    void csvOfRowsShown() {
        Run run(false);
        run.record.SetOutcome(3, Filed(QStringLiteral("=1+1, \"x\"")));
        ResultTableModel model(run.record);
        model.SetFilter(Filter::Filed);
        model.sort(2, Qt::DescendingOrder);
        QByteArray csv;
        const auto next = model.CsvPieces(16);
        for (QByteArray piece = next(); !piece.isEmpty(); piece = next()) csv += piece;
        QCOMPARE(csv, "\xEF\xBB\xBF" + QStringLiteral("序号,域名,备案号,结果,说明\r\n"
                                                      "6,f.cn,粤icp备6号,已备案,\r\n"
                                                      "5,e.cn,沪ICP备5号-2,已备案,\r\n"
                                                      "1,a.cn,京ICP备1号,已备案,\r\n"
                                                      "4,d.cn,\"'=1+1, \"\"x\"\"\",已备案,\r\n")
                                           .toUtf8());
    }

    // Selected rows follow their lines through a refresh that moves them,
    // kept as ranges of rows: no persistent index per selected cell (a
    // million of them took seconds at each refresh).
    void refreshKeepsSelectedRows() {
        QStringList domains;
        for (int i = 0; i < 2000; ++i)
            domains << QStringLiteral("s%1.cn").arg(i, 4, 10, QLatin1Char('0'));
        TextLines list;
        list.SetText(domains.join(u'\n'));
        RunRecord record;
        record.Start(list);
        PersistentProbe model(record);
        QItemSelectionModel selection(&model);
        model.KeepSelection(&selection);
        model.sort(3, Qt::AscendingOrder);  // 结果: answered lines come first
        const auto rowsOf = [&model](int first, int last) {
            return QItemSelection(model.index(first, 0),
                                  model.index(last, model.columnCount() - 1));
        };
        selection.select(rowsOf(0, 999), QItemSelectionModel::Select);
        selection.select(rowsOf(1500, 1500), QItemSelectionModel::Select);
        selection.setCurrentIndex(model.index(1500, 1), QItemSelectionModel::NoUpdate);
        qsizetype held = -1;
        connect(&model, &QAbstractItemModel::layoutAboutToBeChanged, this,
                [&] { held = model.persistentIndexList().size(); });

        for (int i = 0; i < 2000; ++i) record.Dispatch();
        for (int entry : {5, 1500, 1200, 1999}) {
            record.SetOutcome(entry,
                              entry == 1200 ? NotFiled() : Filed(QStringLiteral("京ICP备1号")));
            model.EntryChanged(entry);
        }
        model.Refresh();
        QVERIFY2(held >= 0 && held < 8, qPrintable(QString::number(held)));
        // 5 and 1500 filed, 1999 filed, 1200 not filed; then the rest.
        QCOMPARE(Numbers(model).section(u' ', 0, 5), QStringLiteral("6 1501 2000 1201 1 2"));
        QList<int> entries;
        for (const QModelIndex& row : selection.selectedRows()) entries << model.EntryAt(row.row());
        std::sort(entries.begin(), entries.end());
        QList<int> expected;
        for (int e = 0; e < 1000; ++e) expected << e;
        expected << 1500;
        QCOMPARE(entries, expected);
        // Whole rows, in as few ranges as the rows allow: 0-1 and 4-1002.
        QCOMPARE(selection.selection().size(), 2);
        QCOMPARE(selection.selection().first().right(), model.columnCount() - 1);
        QCOMPARE(model.EntryAt(selection.currentIndex().row()), 1500);
        QCOMPARE(selection.currentIndex().column(), 1);

        // Lines filtered out leave the selection; nothing is left of them
        // when they come back.
        model.SetFilter(Filter::Filed);
        QVERIFY(!selection.hasSelection());
    }

    // A run going on under an open table: answers, lines added past the list,
    // a line answered again; sort, filter, search, counts and the selected
    // row follow, the changes taken in by the timer, at most a few a second.
    void runAddsRows() {
        TextLines list;
        list.SetText(QStringLiteral("m.cn\nk.cn\nz.cn"));
        RunRecord record;
        record.Start(list);
        ResultTableModel model(record);
        model.sort(1, Qt::AscendingOrder);
        model.SetSearch(QStringLiteral(".cn"));
        QCOMPARE(Numbers(model), QStringLiteral("2 1 3"));
        QCOMPARE(Counts(model), QStringLiteral("3 0 0 0 3 0"));
        const QPersistentModelIndex selected = model.index(1, 0);  // m.cn
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy counts(&model, &ResultTableModel::CountsChanged);

        const int m = record.Dispatch();
        record.SetOutcome(m, Filed(QStringLiteral("京ICP备7号")));
        model.EntryChanged(m);
        const int k = record.Dispatch();
        record.SetOutcome(k, NoAnswer(Reason::TimedOut));
        model.EntryChanged(k);
        record.Dispatch();
        // Past the list: a line added during the run.
        const int added = record.Dispatch();
        record.SetDomain(added, QStringLiteral("a.cn"));
        record.SetOutcome(added, NotFiled());
        model.EntryChanged(added);
        const int junk = record.Dispatch();
        record.SetDomain(junk, QStringLiteral("x.org"));
        model.EntryChanged(junk);
        QCOMPARE(Numbers(model), QStringLiteral("2 1 3"));  // not yet: coalesced
        QTRY_COMPARE(layouts.count(), 1);
        QCOMPARE(Numbers(model), QStringLiteral("4 2 1 3"));
        QCOMPARE(Counts(model), QStringLiteral("4 1 1 1 1 0"));
        QCOMPARE(counts.count(), 1);
        QCOMPARE(selected.row(), 2);
        QCOMPARE(selected.data().toString(), QStringLiteral("1"));
        QCOMPARE(model.index(2, 2).data().toString(), QStringLiteral("京ICP备7号"));

        // The line without an answer asked again; the filter on 未得到结果
        // loses it.
        model.SetFilter(Filter::NoAnswer);
        QCOMPARE(Numbers(model), QStringLiteral("2"));
        record.MarkAsked(k);
        record.SetOutcome(k, Filed(QStringLiteral("京ICP备8号")));
        model.EntryChanged(k);
        model.Refresh();
        QCOMPARE(Numbers(model), QString());
        model.SetFilter(Filter::Filed);
        model.SetSearch(QStringLiteral("备8"));
        QCOMPARE(Numbers(model), QStringLiteral("2"));

        // A new run on the same record: read afresh, nothing of the old.
        TextLines other;
        other.SetText(QStringLiteral("q.cn"));
        record.Start(other);
        model.EntryChanged(-1);
        model.Refresh();
        model.SetSearch({});
        model.SetFilter(Filter::All);
        QCOMPARE(Numbers(model), QStringLiteral("1"));
        QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("q.cn"));
    }
};

QTEST_GUILESS_MAIN(TestTable)
#include "tst_table.moc"
