// 结果表 as a user drives it by keyboard alone: opened from the results
// list's context menu, searched, filtered, sorted, copied; then following a
// live run against the scripted server.
#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include "KestaApp.h"
#include "ResultCommands.h"
#include "ResultTable.h"
#include "ScriptServer.h"
#include "Unit1.h"
#include "core/Lookup.h"
#include "widgets/Dialogs.h"
#include "widgets/Memo.h"
#include "widgets/StatusBar.h"

namespace {

QByteArray Page(const QByteArray& filing) {
    return "<html><table><tr><td width=\"7%\"><b>\xE8\xAF\xA6\xE7\xBB\x86\xE4\xBF\xA1\xE6\x81\xAF"
           "</b></td><td><a href=\"/d\" target=\"_blank\">" +
           filing + "</a></td></tr></table></html>";
}

// Domains beginning with "no" are not filed, "gone" ones meet a 404, the
// others are filed as 京ICP备<domain>; a held domain waits for the test.
ScriptServer::Script Service() {
    return [](ScriptServer::Conn& c) {
        const QByteArray domain = c.Domain();
        if (!c.WaitReleased(domain)) return;
        const QByteArray html = "text/html; charset=UTF-8";
        if (domain.startsWith("no")) {
            c.Send(ScriptServer::Answer(200, html, Page("--")));
        } else if (domain.startsWith("gone")) {
            c.Send(ScriptServer::Answer(404, html, Page("x")));
        } else {
            c.Send(ScriptServer::Answer(200, html,
                                        Page("\xE4\xBA\xAC"
                                             "ICP\xE5\xA4\x87" +
                                             domain)));
        }
    };
}

// The first column (序号) of every row shown.
QString Numbers(QTableView* table) {
    QStringList numbers;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        numbers << table->model()->index(row, 0).data().toString();
    return numbers.join(u' ');
}

QString PicturePath(const QString& what) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(what + QStringLiteral(".png"));
}

void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, Qt::Key(key), modifiers);
}

}  // namespace

class TestResultTable : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PrepareApplication(*qApp); }

    void byKeyboard() {
        ScriptServer server(Service());
        Kesta::SetBaseUrl(server.BaseUrl());
        TDialogsTesting::answerBoxes = true;
        TForm1 form;
        form.Check_AutoPace->setChecked(false);
        // The run's own columns; the history's are the model's tests'.
        form.Check_History->setChecked(false);
        form.show();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        form.Memo_UrlList->setPlainText(QStringLiteral("b.cn\nno-a.cn\ngone.cn\nA.cn\nno-c.cn"));
        form.XianCheng->setText(QStringLiteral("2"));
        form.Button3->click();
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->PanelText(0), QStringLiteral("查询完成"), 20000);

        // The results list's context menu, by its key; 结果表... is its last
        // item.
        form.Memo_Log->setFocus();
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(5, 5),
                                  form.Memo_Log->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(form.Memo_Log->viewport(), &menuKey);
        QMenu* menu = nullptr;
        for (QMenu* m : form.Memo_Log->findChildren<QMenu*>())
            if (m->isVisible()) menu = m;
        QVERIFY(menu);
        QCOMPARE(menu->actions().last()->text(), QStringLiteral("结果表..."));
        QTest::keyClick(menu, Qt::Key_Up);
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(form.ResultCommands1->Table());
        TResultTable* t = form.ResultCommands1->Table();
        QTRY_COMPARE(QApplication::activeWindow(), t);
        QCOMPARE(QApplication::focusWidget(), t->Table);
        QCOMPARE(t->windowTitle(), QStringLiteral("结果表"));
        QVERIFY(!t->isModal());
        QCOMPARE(Numbers(t->Table), QStringLiteral("1 2 3 4 5"));
        QCOMPARE(t->FilterBox->currentText(), QStringLiteral("全部 (5)"));
        // What an assistive tool reads: the table's rows, columns and
        // headers, and the names of the filter and the search.
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(t->Table);
        QVERIFY(view && view->tableInterface());
        QCOMPARE(view->tableInterface()->rowCount(), 5);
        QCOMPARE(view->tableInterface()->columnCount(), 5);
        QAccessibleInterface* cell = view->tableInterface()->cellAt(3, 1);
        QVERIFY(cell && cell->tableCellInterface());
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("A.cn"));
        QCOMPARE(view->tableInterface()->columnDescription(1), QStringLiteral("域名"));
        // The filter's name is its label (a combo box's own name is its
        // text on Linux).
        const auto labels =
            QAccessible::queryAccessibleInterface(t->FilterBox)->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QVERIFY(labels.first().first->text(QAccessible::Name).startsWith(QStringLiteral("筛选")));
        QCOMPARE(QAccessible::queryAccessibleInterface(t->SearchEdit)->text(QAccessible::Name),
                 QStringLiteral("搜索域名或备案号"));

        // Ctrl+F, then the search as typed, once the typing pauses.
        Key(Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), t->SearchEdit);
        QTest::keyClicks(t->SearchEdit, QStringLiteral("ICP"));
        QTRY_COMPARE(Numbers(t->Table), QStringLiteral("1 4"));
        QCOMPARE(t->FilterBox->itemText(1), QStringLiteral("已备案 (2)"));
        QCOMPARE(t->FilterBox->itemText(2), QStringLiteral("未备案 (0)"));
        t->SearchEdit->selectAll();
        Key(Qt::Key_Backspace);
        QTRY_COMPARE(Numbers(t->Table), QStringLiteral("1 2 3 4 5"));

        // Alt+F to the filter; the arrow keys pick 未备案.
        Key(Qt::Key_F, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), t->FilterBox);
        Key(Qt::Key_Down);
        Key(Qt::Key_Down);
        QCOMPARE(t->FilterBox->currentText(), QStringLiteral("未备案 (2)"));
        QCOMPARE(Numbers(t->Table), QStringLiteral("2 5"));

        // Tab into the table; Ctrl+R sorts by the current column, again the
        // other way round.
        Key(Qt::Key_Tab);
        Key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), t->Table);
        Key(Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(Numbers(t->Table), QStringLiteral("5 2"));
        Key(Qt::Key_Up);
        Key(Qt::Key_Home, Qt::ControlModifier);
        Key(Qt::Key_A, Qt::ControlModifier);
        QGuiApplication::clipboard()->clear();
        Key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("5\tno-c.cn\t\t未备案\t\n2\tno-a.cn\t\t未备案\t\n"));
        Key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(QGuiApplication::clipboard()->text().startsWith(
            QStringLiteral("序号\t域名\t备案号\t结果\t说明\n5\t")));

        // All rows, sorted by 域名 (the next column), letter case aside.
        Key(Qt::Key_F, Qt::AltModifier);
        Key(Qt::Key_Home);
        Key(Qt::Key_Tab);
        Key(Qt::Key_Tab);
        Key(Qt::Key_Right);
        Key(Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(Numbers(t->Table), QStringLiteral("4 1 3 2 5"));
        QCOMPARE(t->Table->horizontalHeader()->sortIndicatorSection(), 1);
        Key(Qt::Key_A, Qt::ControlModifier);
        Key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text().section(u'\n', 2, 2),
                 QStringLiteral("3\tgone.cn\t\t未得到结果\tHTTP 状态 404"));

        // One table per main window: 结果表... again raises it.
        form.ResultCommands1->TableAction->trigger();
        QCOMPARE(form.findChildren<TResultTable*>().size(), 1);

        // A new run, its lines answered as they are released: the table
        // keeps the sort and shows each answer.
        for (const char* d : {"z.cn", "no-y.cn", "m.cn"}) server.Hold(d);
        form.Memo_UrlList->setPlainText(QStringLiteral("z.cn\nno-y.cn\nm.cn"));
        form.XianCheng->setText(QStringLiteral("3"));
        form.Button3->click();
        QCOMPARE(Numbers(t->Table), QStringLiteral("3 2 1"));
        QCOMPARE(t->FilterBox->itemText(4), QStringLiteral("未查询 (3)"));
        server.Release("m.cn");
        QTRY_COMPARE(t->FilterBox->itemText(1), QStringLiteral("已备案 (1)"));
        QCOMPARE(t->Table->model()->index(0, 2).data().toString(), QStringLiteral("京ICP备m.cn"));
        server.Release("no-y.cn");
        server.Release("z.cn");
        QTRY_COMPARE(t->FilterBox->itemText(4), QStringLiteral("未查询 (0)"));
        QCOMPARE(Numbers(t->Table), QStringLiteral("3 2 1"));
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->PanelText(0), QStringLiteral("查询完成"), 20000);

        // With a filter on, for the eye.
        Key(Qt::Key_F, Qt::AltModifier);
        Key(Qt::Key_End);
        Key(Qt::Key_Up);
        Key(Qt::Key_Up);
        Key(Qt::Key_Up);
        QCOMPARE(t->FilterBox->currentText(), QStringLiteral("未备案 (1)"));
        QCOMPARE(t->ShownLabel->text(), QStringLiteral("显示1行"));
        QVERIFY(t->grab().save(PicturePath(QStringLiteral("table-filtered"))));

        // Ctrl+S exports the rows shown; the name typed gets its extension.
        QTemporaryDir folder;
        TDialogsTesting::saveChoices.append({folder.filePath(QStringLiteral("shown")), 0});
        Key(Qt::Key_S, Qt::ControlModifier);
        QFile file(folder.filePath(QStringLiteral("shown.csv")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(
            file.readAll(),
            QStringLiteral("\uFEFF序号,域名,备案号,结果,说明\r\n2,no-y.cn,,未备案,\r\n").toUtf8());

        // The same rows as an Excel workbook, by the type chosen.
        TDialogsTesting::saveChoices.append({folder.filePath(QStringLiteral("shown")), 1});
        Key(Qt::Key_S, Qt::ControlModifier);
        QFile workbook(folder.filePath(QStringLiteral("shown.xlsx")));
        QVERIFY(workbook.open(QIODevice::ReadOnly));
        QVERIFY(workbook.read(4) == "PK\x03\x04");
        // 序号 is a number cell there.
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"),
                    {QStringLiteral("-p"), workbook.fileName(), QStringLiteral("xl/worksheets/sheet1.xml")});
        QVERIFY(unzip.waitForFinished(60000));
        const QByteArray sheet = unzip.readAllStandardOutput();
        QVERIFY2(sheet.contains("<c r=\"A2\"><v>2</v></c>"), sheet.constData());

        // Its size and column widths come back in the next one.
        t->resize(700, 400);
        t->Table->setColumnWidth(1, 333);
        Key(Qt::Key_Escape);
        QTRY_VERIFY(!form.ResultCommands1->Table());
        form.ResultCommands1->OpenTable();
        t = form.ResultCommands1->Table();
        QCOMPARE(t->size(), QSize(700, 400));
        QCOMPARE(t->Table->columnWidth(1), 333);
        TDialogsTesting::answerBoxes = false;
    }
};

QTEST_MAIN(TestResultTable)
#include "tst_resulttable.moc"
