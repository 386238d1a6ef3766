#include <QAccessible>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <clocale>

#include "DialogWatch.h"
#include "KestaApp.h"
#include "ResultCommands.h"
#include "ScriptServer.h"
#include "Unit1.h"
#include "core/Exceptions.h"
#include "core/HttpLimits.h"
#include "core/Lookup.h"
#include "core/RunJournal.h"
#include "widgets/Dialogs.h"
#include "widgets/Memo.h"
#include "widgets/SaveDialog.h"
#include "widgets/StatusBar.h"

namespace {

const QByteArray kDetails =
    "<td width=\"7%\"><b>\xE8\xAF\xA6\xE7\xBB\x86\xE4\xBF\xA1\xE6\x81\xAF</b></td>";

QByteArray Page(const QByteArray& filing) {
    return "<html><table><tr>" + kDetails + "<td><a href=\"/d\" target=\"_blank\">" + filing +
           "</a></td></tr></table></html>";
}

// What each domain meets, by a word in it: a filing (the text after "filed-"
// up to the first dot, as sent; one that holds a line break for "wrap"), a
// page of a domain not filed, a 404, silence, a page without the details row,
// a reset connection. A held domain waits for the test.
ScriptServer::Script Service() {
    return [](ScriptServer::Conn& c) {
        const QByteArray domain = QByteArray::fromPercentEncoding(c.Domain());
        if (!c.WaitReleased(domain)) return;
        const QByteArray html = "text/html; charset=UTF-8";
        if (domain.contains("filed")) {
            c.Send(ScriptServer::Answer(200, html,
                                        Page(domain.contains("eq")     ? "=ICP2"
                                             : domain.contains("wrap") ? "ICP\r\n2-2"
                                                                       : "\xE4\xBA\xAC"
                                                                         "ICP\xE5\xA4\x87"
                                                                         "1-1")));
        } else if (domain.contains("none")) {
            c.Send(ScriptServer::Answer(200, html, Page("--")));
        } else if (domain.contains("gone")) {
            c.Send(ScriptServer::Answer(404, html, Page("ICP404")));
        } else if (domain.contains("mute")) {
            c.Sleep(60000);
        } else if (domain.contains("bare")) {
            c.Send(ScriptServer::Answer(200, html, "<html>no details</html>"));
        } else {
            c.Reset();
        }
    };
}

QMenu* OpenMenu(TMemo* memo) {
    const QPoint point(5, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, point, memo->viewport()->mapToGlobal(point));
    QApplication::sendEvent(memo->viewport(), &event);
    const QList<QMenu*> menus = memo->findChildren<QMenu*>();
    for (QMenu* menu : menus) {
        if (menu->isVisible()) return menu;
    }
    return nullptr;
}

// The items after the menu's last separator, as "text" or "text (disabled)".
QStringList OwnItems(QMenu* menu) {
    QStringList items;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) {
            items.clear();
            continue;
        }
        items << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    }
    return items;
}

// Opens the list's context menu and clicks the item whose text starts so.
bool Choose(TMemo* memo, const QString& item) {
    QMenu* menu = OpenMenu(memo);
    if (!menu) return false;
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator() && a->text().startsWith(item) && a->isEnabled()) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
            return true;
        }
    }
    menu->close();
    return false;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The next save dialog answers with this name and type, as a user would.
void AnswerSave(const QString& name, int type) {
    TDialogsTesting::saveChoices.append({name, type});
}

// The domains the server was asked for, in arrival order.
QStringList AskedDomains(const ScriptServer& server) {
    QStringList domains;
    for (const QByteArray& head : server.Requests()) {
        domains << QString::fromLatin1(head.split(' ').value(1).mid(int(sizeof "/search/") - 1));
    }
    return domains;
}

// A run of six lines killed after four outcomes, as its journal keeps it: one
// filed, a 404, a page without the details row, a reset connection; the last
// two never asked.
const QString kKilledList =
    QStringLiteral("filed-1.com\ngone.com\nbare.com\ndead.net\nfiled-2.com\nfiled-3.com");
bool WriteKilledRun() {
    QDir(RunJournal::DefaultFolder()).removeRecursively();
    using Kesta::Outcome, Kesta::Reason;
    RunJournal journal(RunJournal::DefaultFolder());
    if (!journal.Begin(kKilledList, RunSettings())) return false;
    journal.Append(0, QStringLiteral("filed-1.com"), {Outcome::Filed, QStringLiteral("ICP-1")});
    journal.Append(1, QStringLiteral("gone.com"), {Outcome::NoAnswer, {}, Reason::HttpStatus, 404});
    journal.Append(2, QStringLiteral("bare.com"), {Outcome::NoAnswer, {}, Reason::NoDetailsRow});
    journal.Append(3, QStringLiteral("dead.net"), {Outcome::NoAnswer, {}, Reason::ConnectionLost});
    return true;
}

// Where the suite leaves its pictures, beside the test (build/tests/).
QString PicturePath(const QString& what) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(what + QStringLiteral(".png"));
}

QString CsvText(const QStringList& rows) {
    return u'\uFEFF' + rows.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

}  // namespace

class TestResults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        PrepareApplication(*qApp);
        // The system's reasons in the boxes are expected in its own English.
        setlocale(LC_MESSAGES, "C");
    }
    void init() {
        HttpLimits::idleTimeoutMs = 500;
        // The exports here are of the run alone: the history's change
        // columns, and what earlier cases left in it, are tst_windowhistory's.
        {
            QSettings settings(QCoreApplication::applicationName(),
                               QCoreApplication::applicationName());
            HistorySettings{false, 0}.Save(settings);
        }
        form_ = std::make_unique<TForm1>();
        form_->show();
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    }
    void cleanup() {
        // Each answer given was asked for.
        QVERIFY(TDialogsTesting::saveChoices.isEmpty());
        TDialogsTesting::saveChoices.clear();
        TDialogsTesting::answerBoxes = false;
        TDialogsTesting::boxes.clear();
        TDialogsTesting::answers.clear();
        QTest::qWait(100);
        form_.reset();
        HttpLimits::idleTimeoutMs = 30000;
    }

    // A run with every kind of outcome; then the commands through the
    // results list's context menu.
    void commandsAfterRun() {
        ScriptServer server(Service());
        Kesta::SetBaseUrl(server.BaseUrl());
        TForm1& f = *form_;
        QMenu* before = OpenMenu(f.Memo_Log);
        QVERIFY(before);
        QCOMPARE(
            OwnItems(before),
            (QStringList{"导出结果...", "复制未得到结果的网址 (0) (disabled)",
                         "继续查询 (0) (disabled)", "全部重新查询 (0) (disabled)", "结果表..."}));
        before->close();

        // The first wave is all 3 lookups at once (自动调速 would start one).
        f.Check_AutoPace->setChecked(false);
        // The first line's answer is held, so its line arrives last.
        server.Hold("filed.com");
        f.Memo_UrlList->setPlainText(
            QStringLiteral("filed.com\ngone.com\n例子none.中国\nmute.com\n"
                           "filed-eq.cn\n 测试bare.cn \nnone.org\ndead.net\n例子filed.中国\n"));
        f.XianCheng->setText(QStringLiteral("3"));
        f.Button3->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.Memo_Log->LineCount(), 4, 20000);
        server.Release("filed.com");
        QTRY_COMPARE_WITH_TIMEOUT(f.StatusBar1->PanelText(0), QStringLiteral("查询完成"), 20000);
        QTRY_COMPARE(f.Memo_Log->LineCount(), 5);
        QCOMPARE(f.Memo_Log->Line(4), QStringLiteral("filed.com 京ICP备1-1"));

        // One row per line in list order, whatever order the answers came in,
        // with why a line got no answer.
        const QStringList rows{
            QStringLiteral("域名,备案号,结果,说明"),
            QStringLiteral("filed.com,京ICP备1-1,已备案,"),
            QStringLiteral("gone.com,,未得到结果,HTTP 状态 404"),
            QStringLiteral("例子none.中国,,未备案,"),
            QStringLiteral("mute.com,,未得到结果,超时"),
            QStringLiteral("filed-eq.cn,'=ICP2,已备案,"),
            QStringLiteral("\" 测试bare.cn \",,未得到结果,页面无详细信息行"),
            QStringLiteral("none.org,,未备案,"),
            QStringLiteral("dead.net,,未得到结果,\"连接中断,未收到完整回答\""),
            QStringLiteral("例子filed.中国,京ICP备1-1,已备案,"),
        };

        QMenu* menu = OpenMenu(f.Memo_Log);
        QVERIFY(menu);
        // 继续查询 leaves the 404 and the page without the details row: asked
        // again they would only come back the same. 全部重新查询 asks them too.
        QCOMPARE(OwnItems(menu), (QStringList{"导出结果...", "复制未得到结果的网址 (4)",
                                              "继续查询 (2)", "全部重新查询 (4)", "结果表..."}));
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("撤销(&U)"));
        QCOMPARE(menu->actions().at(menu->actions().size() - 6)->isSeparator(), true);
        menu->close();

        QGuiApplication::clipboard()->clear();
        QVERIFY(Choose(f.Memo_Log, "复制未得到结果的网址"));
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("gone.com\nmute.com\n 测试bare.cn \ndead.net\n"));
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已复制4个网址"));

        QTemporaryDir dir;
        AnswerSave(dir.filePath(QStringLiteral("结果")), 0);
        QVERIFY(Choose(f.Memo_Log, "导出结果"));
        QCOMPARE(ReadAll(dir.filePath(QStringLiteral("结果.csv"))), CsvText(rows).toUtf8());
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已导出%1行").arg(rows.size() - 1));

        // The text file is the list as shown; the extension chooses over the type.
        AnswerSave(dir.filePath(QStringLiteral("list.TXT")), 0);
        QVERIFY(Choose(f.Memo_Log, "导出结果"));
        QCOMPARE(ReadAll(dir.filePath(QStringLiteral("list.TXT"))),
                 f.Memo_Log->toPlainText().toUtf8());
        QVERIFY(f.Memo_Log->toPlainText().endsWith(u'\n'));
        QVERIFY(!ReadAll(dir.filePath(QStringLiteral("list.TXT"))).contains('\r'));
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已导出5行"));

        // 清空 empties the list but leaves the record; Ctrl+S exports from the list.
        f.Button1->click();
        f.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f));
        f.Memo_Log->setFocus();
        AnswerSave(dir.filePath(QStringLiteral("again.csv")), 1);
        QTest::keyClick(f.Memo_Log, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(ReadAll(dir.filePath(QStringLiteral("again.csv"))), CsvText(rows).toUtf8());
        menu = OpenMenu(f.Memo_Log);
        QCOMPARE(OwnItems(menu).value(1), QStringLiteral("复制未得到结果的网址 (4)"));
        menu->close();
    }

    // During a run the commands cover what has finished; a run started over
    // keeps the earlier run's late answers out of its record.
    void duringRunAndStartOver() {
        ScriptServer server(Service());
        Kesta::SetBaseUrl(server.BaseUrl());
        TForm1& f = *form_;
        server.Hold("old-filed.com");
        server.Hold("new-filed.com");
        // Both lines at once in the first wave (自动调速 would start one).
        f.Check_AutoPace->setChecked(false);
        f.Memo_UrlList->setPlainText(QStringLiteral("old-filed.com\nold-dead.com\n"));
        f.XianCheng->setText(QStringLiteral("2"));
        f.Button3->click();
        QTRY_COMPARE(f.Record.NoAnswerCount(), 1);

        QTemporaryDir dir;
        AnswerSave(dir.filePath(QStringLiteral("so-far.csv")), 0);
        QVERIFY(Choose(f.Memo_Log, "导出结果"));
        QCOMPARE(ReadAll(dir.filePath(QStringLiteral("so-far.csv"))),
                 CsvText({"域名,备案号,结果,说明", "old-filed.com,,未查询,",
                          "old-dead.com,,未得到结果,\"连接中断,未收到完整回答\""})
                     .toUtf8());
        // Said until the run's next step says where the run is.
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已导出2行"));

        f.Memo_UrlList->setPlainText(QStringLiteral("new-filed.com\nnew-none.com\n"));
        f.Button3->click();
        server.Release("old-filed.com");
        QTRY_VERIFY(f.Memo_Log->toPlainText().contains(QStringLiteral("old-filed.com")));
        QTRY_VERIFY(f.Memo_Log->toPlainText().contains(QStringLiteral("new-none.com")));
        server.Release("new-filed.com");
        QTRY_COMPARE(f.StatusBar1->PanelText(0), QStringLiteral("查询完成"));
        QTRY_COMPARE(f.Memo_Log->LineCount(), 3);
        AnswerSave(dir.filePath(QStringLiteral("so-far.csv")), 0);
        QVERIFY(Choose(f.Memo_Log, "导出结果"));
        QCOMPARE(ReadAll(dir.filePath(QStringLiteral("so-far.csv"))),
                 CsvText({"域名,备案号,结果,说明", "new-filed.com,京ICP备1-1,已备案,",
                          "new-none.com,,未备案,"})
                     .toUtf8());
        QMenu* menu = OpenMenu(f.Memo_Log);
        QCOMPARE(OwnItems(menu).value(1), QStringLiteral("复制未得到结果的网址 (0) (disabled)"));
        menu->close();
    }

    // The panel counts what the file holds: a filing with a line break in it
    // is one row of the CSV but two lines of the results list and its text;
    // a domain without an answer is a row of the CSV only.
    void exportCountsRowsOfTheFile() {
        ScriptServer server(Service());
        Kesta::SetBaseUrl(server.BaseUrl());
        TForm1& f = *form_;
        f.Memo_UrlList->setPlainText(QStringLiteral("filed-wrap.com\ndead.net\ngone.com\n"));
        f.Button3->click();
        QTRY_COMPARE_WITH_TIMEOUT(f.StatusBar1->PanelText(0), QStringLiteral("查询完成"), 20000);
        QCOMPARE(f.Memo_Log->LineCount(), 2);

        QTemporaryDir dir;
        AnswerSave(dir.filePath(QStringLiteral("wrap.csv")), 0);
        QVERIFY(Choose(f.Memo_Log, "导出结果"));
        QCOMPARE(ReadAll(dir.filePath(QStringLiteral("wrap.csv"))),
                 CsvText({"域名,备案号,结果,说明", "filed-wrap.com,\"ICP\r\n2-2\",已备案,",
                          "dead.net,,未得到结果,\"连接中断,未收到完整回答\"",
                          "gone.com,,未得到结果,HTTP 状态 404"})
                     .toUtf8());
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已导出3行"));
        AnswerSave(dir.filePath(QStringLiteral("wrap.txt")), 0);
        QVERIFY(Choose(f.Memo_Log, "导出结果"));
        QCOMPARE(ReadAll(dir.filePath(QStringLiteral("wrap.txt"))),
                 QByteArray("filed-wrap.com ICP\n2-2\n"));
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已导出2行"));
        // The workbook has the CSV's rows (tst_xlsx reads its cells); a bare
        // name gets the extension of the Excel type.
        AnswerSave(dir.filePath(QStringLiteral("wrap")), 2);
        QVERIFY(Choose(f.Memo_Log, "导出结果"));
        QVERIFY(ReadAll(dir.filePath(QStringLiteral("wrap.xlsx"))).startsWith("PK\x03\x04"));
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已导出3行"));
    }

    // The one run through the real dialog, as a user meets it: its title,
    // folder, name and types, the type switch, the question before a file is
    // replaced, and the extension added to a bare name typed with the focus in
    // the name box.
    void realSaveDialog() {
        TForm1& f = *form_;
        f.Memo_Log->setPlainText(QStringLiteral("a.com  未备案\n"));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("结果.txt"));
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("old") == 3);
        existing.close();

        QStringList types;
        QString title;
        QStringList questions;
        QString startName, startFolder;
        bool replace = false;
        std::function<void(QFileDialog*, QLineEdit*)> type;
        DialogWatch watch([&](QDialog* shown) {
            if (auto* box = qobject_cast<QMessageBox*>(shown)) {
                questions << box->text();
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                return;
            }
            auto* dialog = qobject_cast<QFileDialog*>(shown);
            auto* nameEdit =
                dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            if (nameEdit) {
                title = dialog->windowTitle();
                auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
                types.clear();
                for (int i = 0; combo && i < combo->count(); ++i) types << combo->itemText(i);
                startName = nameEdit->text();
                startFolder = dialog->directory().absolutePath();
                type(dialog, nameEdit);
            }
            // A refused replace leaves the dialog open: cancel it.
            if (shown->isVisible()) shown->reject();
        });
        // Types the CSV name, picks the text type, presses Enter.
        type = [&](QFileDialog* dialog, QLineEdit* nameEdit) {
            auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            nameEdit->setText(dir.filePath(QStringLiteral("结果.csv")));
            combo->setCurrentIndex(1);
            combo->activated(1);
            QTest::keyClick(nameEdit, Qt::Key_Return);
        };
        QVERIFY(Choose(f.Memo_Log, "导出结果"));
        QCOMPARE(title, QStringLiteral("导出结果"));
        // It opens in the home folder with the bare name to edit.
        QCOMPARE(startName, QStringLiteral("查询结果.csv"));
        QCOMPARE(startFolder, QDir::home().absolutePath());
        QCOMPARE(types,
                 (QStringList{"CSV 文件(*.csv)", "文本文件(*.txt)", "Excel 工作簿(*.xlsx)"}));
        QCOMPARE(questions.size(), 1);
        QVERIFY(questions[0].contains(QStringLiteral("结果.txt")));
        QCOMPARE(ReadAll(target), QByteArray("old"));

        replace = true;
        QVERIFY(Choose(f.Memo_Log, "导出结果"));
        QCOMPARE(questions.size(), 2);
        QCOMPARE(ReadAll(target), QByteArray("a.com  未备案\n"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("结果.csv"))));

        // A bare name, typed with the focus left in the name box, gets the
        // chosen type's extension: CSV chosen here.
        type = [&](QFileDialog* dialog, QLineEdit* nameEdit) {
            auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            combo->setCurrentIndex(0);
            combo->activated(0);
            nameEdit->setFocus();
            nameEdit->setText(dir.filePath(QStringLiteral("bare")));
            QTest::keyClick(nameEdit, Qt::Key_Return);
        };
        QVERIFY(Choose(f.Memo_Log, "导出结果"));
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("bare"))));
        QVERIFY(ReadAll(dir.filePath(QStringLiteral("bare.csv"))).startsWith("\xEF\xBB\xBF"));
        QCOMPARE(questions.size(), 2);
    }

    // A write that fails says where and why and changes nothing.
    void writeFailure_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");
        // A name the dialog accepts as it stands, for a disk that is full.
        QTest::newRow("disk full") << "full.csv" << ENOSPC << "No space left on device";
        QTest::newRow("disk full, workbook") << "full.xlsx" << ENOSPC << "No space left on device";
        QTest::newRow("name of a folder") << "folder.csv" << EISDIR << "Is a directory";
    }
    void writeFailure() {
        QFETCH(QString, path);
        QFETCH(int, error);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        path = dir.filePath(path);
        QVERIFY(error == ENOSPC ? QFile::link(QStringLiteral("/dev/full"), path)
                                : QDir().mkdir(path));
        TForm1& f = *form_;
        f.Memo_Log->setPlainText(QStringLiteral("a.com  未备案\n"));
        AnswerSave(path, 0);
        TDialogsTesting::answerBoxes = true;
        QVERIFY(Choose(f.Memo_Log, "导出结果"));
        QCOMPARE(TDialogsTesting::boxes.size(), 1);
        QCOMPARE(TDialogsTesting::boxes[0].icon, QMessageBox::Critical);
        QCOMPARE(TDialogsTesting::boxes[0].text,
                 QStringLiteral("无法创建文件 \"%1\"：%2.").arg(path, reason));
        QCOMPARE(f.Memo_Log->toPlainText(), QStringLiteral("a.com  未备案\n"));
        QCOMPARE(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList{QFileInfo(path).fileName()});
        QVERIFY(!QFileInfo(QStringLiteral("/dev/full")).isFile());
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // After a restore: the copy holds every line without an answer, never
    // asked included, and counts as 全部重新查询 does; 继续查询 asks only the
    // lines that may yet get one, and its bar and count go on from the whole
    // list's progress.
    void continueAfterRestore() {
        ScriptServer server(Service());
        Kesta::SetBaseUrl(server.BaseUrl());
        TForm1& f = *form_;
        QVERIFY(WriteKilledRun());
        f.RestoreLastRun();
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("上次查询未完成"));
        QCOMPARE(f.ProgressBar1->value(), 4);
        QMenu* menu = OpenMenu(f.Memo_Log);
        QVERIFY(menu);
        QCOMPARE(OwnItems(menu), (QStringList{"导出结果...", "复制未得到结果的网址 (5)",
                                              "继续查询 (3)", "全部重新查询 (5)", "结果表..."}));
        QVERIFY(menu->grab().save(PicturePath(QStringLiteral("results-menu"))));
        menu->close();

        QGuiApplication::clipboard()->clear();
        QVERIFY(Choose(f.Memo_Log, "复制未得到结果的网址"));
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("gone.com\nbare.com\ndead.net\nfiled-2.com\nfiled-3.com\n"));
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已复制5个网址"));

        server.Hold("filed-2.com");
        QVERIFY(Choose(f.Memo_Log, "继续查询"));
        QTRY_COMPARE(AskedDomains(server), (QStringList{"dead.net", "filed-2.com"}));
        // Three lines need no asking: they count as done from the start.
        QCOMPARE(f.ProgressBar1->maximum(), 6);
        QCOMPARE(f.ProgressBar1->value(), 4);
        QTRY_COMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已经查询完5个网址"));
        server.Release("filed-2.com");
        QTRY_COMPARE(f.StatusBar1->PanelText(0), QStringLiteral("查询完成"));
        QCOMPARE(AskedDomains(server), (QStringList{"dead.net", "filed-2.com", "filed-3.com"}));
        QCOMPARE(f.ProgressBar1->value(), 6);
        QCOMPARE(f.StatusBar1->PanelText(1), QStringLiteral("已经查询完6个网址"));

        // On the user's word the lines that failed for good are asked too.
        menu = OpenMenu(f.Memo_Log);
        QCOMPARE(OwnItems(menu).mid(1), (QStringList{"复制未得到结果的网址 (3)", "继续查询 (1)",
                                                     "全部重新查询 (3)", "结果表..."}));
        menu->close();
        QVERIFY(Choose(f.Memo_Log, "全部重新查询"));
        QTRY_COMPARE(f.StatusBar1->PanelText(0), QStringLiteral("查询完成"));
        QCOMPARE(AskedDomains(server).mid(3), (QStringList{"gone.com", "bare.com", "dead.net"}));
    }

    // 开始 while the window holds a restored run with lines still to ask asks
    // first: continue it, start over, or leave everything as it is.
    void startAfterRestore_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("asked");
        QTest::newRow("continue") << "继续查询"
                                  << QStringList{"dead.net", "filed-2.com", "filed-3.com"};
        QTest::newRow("start over") << "重新开始" << kKilledList.split(u'\n');
        QTest::newRow("cancel") << "取消" << QStringList{};
    }
    void startAfterRestore() {
        QFETCH(QString, answer);
        QFETCH(QStringList, asked);
        ScriptServer server(Service());
        Kesta::SetBaseUrl(server.BaseUrl());
        TForm1& f = *form_;
        QVERIFY(WriteKilledRun());
        f.RestoreLastRun();
        TDialogsTesting::answerBoxes = true;
        TDialogsTesting::answers = {answer};
        f.Button3->click();
        QCOMPARE(TDialogsTesting::boxes.size(), 1);
        QCOMPARE(
            TDialogsTesting::boxes[0].text,
            QStringLiteral("上次查询未完成,还有3个网址要查询。\n继续上次的查询,还是重新开始?"));
        QCOMPARE(TDialogsTesting::boxes[0].buttons, (QStringList{"继续查询", "重新开始", "取消"}));
        if (asked.isEmpty()) {
            QTest::qWait(300);
            QCOMPARE(AskedDomains(server), asked);
            QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("上次查询未完成"));
            QCOMPARE(f.Record.AnsweredCount(), 1);
            QCOMPARE(f.Memo_Log->LineCount(), 1);
            return;
        }
        QTRY_COMPARE(f.StatusBar1->PanelText(0), QStringLiteral("查询完成"));
        QCOMPARE(f.Memo_Log->toPlainText().count(QStringLiteral("filed-1.com")), 1);
        QCOMPARE(AskedDomains(server), asked);

        // The window's own run, stopped with 结束, is the user's doing: 开始
        // starts over at once, as it always has.
        TDialogsTesting::boxes.clear();
        server.Hold("filed-2.com");
        f.Memo_UrlList->setPlainText(QStringLiteral("filed-2.com\nfiled-3.com"));
        f.Button3->click();
        QTRY_VERIFY(AskedDomains(server).endsWith(QStringLiteral("filed-2.com")));
        f.Button4->click();
        const qsizetype before = server.Requests().size();
        f.Button3->click();
        QVERIFY(TDialogsTesting::boxes.isEmpty());
        QTRY_COMPARE(server.Requests().size(), before + 1);
        server.ReleaseAll();
        QTRY_COMPARE(f.StatusBar1->PanelText(0), QStringLiteral("查询完成"));
    }

    // The question as a user meets it: the real box, Escape cancels.
    void startAfterRestoreRealBox() {
        TForm1& f = *form_;
        QVERIFY(WriteKilledRun());
        f.RestoreLastRun();
        QStringList buttons;
        QString defaultButton;
        DialogWatch watch([&](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            QVERIFY(box);
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            if (box->defaultButton()) defaultButton = box->defaultButton()->text();
            QVERIFY(box->grab().save(PicturePath(QStringLiteral("results-question"))));
            QTest::keyClick(box, Qt::Key_Escape);
        });
        f.Button3->click();
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(defaultButton, QStringLiteral("继续查询"));
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("上次查询未完成"));
        QCOMPARE(f.Record.AnsweredCount(), 1);
    }

    // The results caption counts every answer once the run has ended, also
    // those that came after the last line was sent.
    void captionAtEnd_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("threads");
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QString>("caption");
        QTest::newRow("completes") << "filed-a.com\nfiled-b.com\nfiled-c.com\nfiled-d.com"
                                   << "1" << false << "得到4个有排名网址";
        QTest::newRow("stopped by 结束") << "filed-a.com\nfiled-held.com"
                                         << "2" << true << "得到1个有排名网址";
    }
    void captionAtEnd() {
        QFETCH(QString, list);
        QFETCH(QString, threads);
        QFETCH(bool, stop);
        QFETCH(QString, caption);
        ScriptServer server(Service());
        Kesta::SetBaseUrl(server.BaseUrl());
        server.Hold("filed-held.com");
        TForm1& f = *form_;
        f.Memo_UrlList->setPlainText(list);
        f.XianCheng->setText(threads);
        f.Button3->click();
        if (stop) {
            QTRY_COMPARE(f.Memo_Log->LineCount(), 1);
            f.Button4->click();
        } else {
            QTRY_COMPARE(f.StatusBar1->PanelText(0), QStringLiteral("查询完成"));
        }
        QTRY_COMPARE(f.GroupBox2->title(), caption);
        server.ReleaseAll();
    }

    // 整理域名列表: one change, one undo step; nothing when already tidy.
    void tidyThroughMenu() {
        TForm1& f = *form_;
        const QString messy = QStringLiteral(
            " https://www.Example.com/path\nexample.cn\n\nWWW.example.com:8080\n例子.中国.\n");
        f.Memo_UrlList->setPlainText(messy);
        QMenu* menu = OpenMenu(f.Memo_UrlList);
        QVERIFY(menu);
        QCOMPARE(OwnItems(menu), (QStringList{"整理域名列表", "整理为主域名"}));
        menu->close();

        QSignalSpy changed(f.Memo_UrlList, &TMemo::textChanged);
        QVERIFY(Choose(f.Memo_UrlList, "整理域名列表"));
        QCOMPARE(f.Memo_UrlList->toPlainText(),
                 QStringLiteral("www.example.com\nexample.cn\n例子.中国\n"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.GroupBox1->title(), QStringLiteral("共查询3网址"));
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已整理:去重1,空行1"));

        QVERIFY(Choose(f.Memo_UrlList, "整理域名列表"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("列表已整齐"));

        f.Memo_UrlList->setFocus();
        QTest::keyClick(f.Memo_UrlList, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f.Memo_UrlList->toPlainText(), messy);
        QCOMPARE(f.GroupBox1->title(), QStringLiteral("共查询5网址"));
        QVERIFY(!f.Memo_UrlList->isUndoAvailable());

        // Lines only rewritten; then counts of a long list, still in the panel.
        f.Memo_UrlList->setPlainText(QStringLiteral("HTTP://A.com/x\nb.com"));
        QVERIFY(Choose(f.Memo_UrlList, "整理域名列表"));
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已整理:改写1行"));
        QString longList;
        for (int i = 0; i < 12000; ++i) longList += QStringLiteral("d%1.com\n\n").arg(i % 1000);
        f.Memo_UrlList->setPlainText(longList);
        QVERIFY(Choose(f.Memo_UrlList, "整理域名列表"));
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("已整理:去重11000,空行12000"));
        QVERIFY(f.grab().save(PicturePath(QStringLiteral("results-tidy"))));

        f.Memo_UrlList->clear();
        menu = OpenMenu(f.Memo_UrlList);
        QCOMPARE(OwnItems(menu),
                 (QStringList{"整理域名列表 (disabled)", "整理为主域名 (disabled)"}));
        menu->close();
    }

    // 整理为主域名: the tidy and the main domains in one change, one undo step.
    void mainDomainsThroughMenu() {
        TForm1& f = *form_;
        const QString messy = QStringLiteral(
            "https://www.Shop.Example.com.cn/a\nexample.com.cn\n\nbbs.example.com\n"
            "1.2.3.4\ngov.cn\nwww.例子.中国.\n");
        f.Memo_UrlList->setPlainText(messy);
        QMenu* menu = OpenMenu(f.Memo_UrlList);
        QVERIFY(menu);
        QVERIFY(menu->grab().save(PicturePath(QStringLiteral("list-menu"))));
        menu->close();

        QSignalSpy changed(f.Memo_UrlList, &TMemo::textChanged);
        QVERIFY(Choose(f.Memo_UrlList, "整理为主域名"));
        QCOMPARE(f.Memo_UrlList->toPlainText(),
                 QStringLiteral("example.com.cn\nexample.com\n1.2.3.4\ngov.cn\n例子.中国\n"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.GroupBox1->title(), QStringLiteral("共查询5网址"));
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("主域名:去重1,空行1"));

        QVERIFY(Choose(f.Memo_UrlList, "整理为主域名"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("列表已是主域名"));

        f.Memo_UrlList->setFocus();
        QTest::keyClick(f.Memo_UrlList, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f.Memo_UrlList->toPlainText(), messy);
        QVERIFY(!f.Memo_UrlList->isUndoAvailable());

        f.Memo_UrlList->setPlainText(QStringLiteral("www.a.com\nb.cn"));
        QVERIFY(Choose(f.Memo_UrlList, "整理为主域名"));
        QCOMPARE(f.StatusBar1->PanelText(0), QStringLiteral("主域名:改写1行"));
        QVERIFY(f.grab().save(PicturePath(QStringLiteral("results-main-domains"))));
    }

    // 整理域名列表 waits while a run goes, even from a menu opened before it
    // began: removing a line above the next one to ask would skip a line.
    void noTidyDuringRun() {
        ScriptServer server(Service());
        Kesta::SetBaseUrl(server.BaseUrl());
        TForm1& f = *form_;
        const QString list = QStringLiteral("dup.com\nDUP.com\nb.com\nc.com\nd.com\n");
        f.Memo_UrlList->setPlainText(list);
        server.Hold("b.com");
        QMenu* before = OpenMenu(f.Memo_UrlList);
        QVERIFY(before);
        QCOMPARE(OwnItems(before), (QStringList{"整理域名列表", "整理为主域名"}));
        f.Button3->click();
        QTRY_COMPARE(server.Requests().size(), 3);
        QTest::mouseClick(before, Qt::LeftButton, {},
                          before->actionGeometry(f.ResultCommands1->TidyAction).center());
        QCOMPARE(f.Memo_UrlList->toPlainText(), list);
        QMenu* during = OpenMenu(f.Memo_UrlList);
        QVERIFY(during);
        QCOMPARE(OwnItems(during),
                 (QStringList{"整理域名列表 (disabled)", "整理为主域名 (disabled)"}));
        f.ResultCommands1->MainDomainAction->trigger();
        QCOMPARE(f.Memo_UrlList->toPlainText(), list);
        during->close();

        server.Release("b.com");
        QTRY_COMPARE_WITH_TIMEOUT(f.StatusBar1->PanelText(0), QStringLiteral("查询完成"), 20000);
        QCOMPARE(server.Requests().size(), 5);
        QCOMPARE(f.Record.Count(), 5);
        QCOMPARE(f.ProgressBar1->value(), 5);
        QCOMPARE(f.ProgressBar1->maximum(), 5);
        QVERIFY(Choose(f.Memo_UrlList, "整理域名列表"));
        QCOMPARE(f.Memo_UrlList->toPlainText(), QStringLiteral("dup.com\nb.com\nc.com\nd.com\n"));
    }

    // An assistive tool hears every added item each time its menu opens:
    // the item that keyboard focus reaches resolves to a live interface
    // that names it, inside the menu now open.
    void addedItemsAnnouncedEachTime_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("results") << "Memo_Log"
                                 << QStringList{"导出结果...", "复制未得到结果的网址 (0)",
                                                "继续查询 (0)", "全部重新查询 (0)", "结果表..."};
        QTest::newRow("domains") << "Memo_UrlList" << QStringList{"整理域名列表", "整理为主域名"};
    }
    void addedItemsAnnouncedEachTime() {
        QFETCH(QString, list);
        QFETCH(QStringList, items);
        auto* memo = form_->findChild<TMemo*>(list);
        QVERIFY(memo);
        memo->setPlainText(QStringLiteral("a.com\n"));
        for (int opening = 1; opening <= 2; ++opening) {
            QMenu* menu = OpenMenu(memo);
            QVERIFY(menu);
            QAccessibleInterface* open = QAccessible::queryAccessibleInterface(menu);
            QStringList heard;
            for (QAction* action : menu->actions()) {
                if (action->parent() == menu) continue;  // the standard items
                menu->setActiveAction(action);
                // The event the menu sends when focus moves, built here as
                // the menu builds it: it sends none while no tool listens.
                QAccessibleEvent focus(menu, QAccessible::Focus);
                focus.setChild(int(menu->actions().indexOf(action)));
                QAccessibleInterface* item = focus.accessibleInterface();
                const bool live = item && item->isValid() && item->parent() == open;
                heard << (live ? item->text(QAccessible::Name) : QStringLiteral("<nothing>"));
            }
            QCOMPARE(heard, items);
            const QPointer<QMenu> closed(menu);
            menu->close();
            // The closed menu is gone before the user can open another.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(!closed);
        }
    }

private:
    std::unique_ptr<TForm1> form_;
};

QTEST_MAIN(TestResults)
#include "tst_results.moc"
