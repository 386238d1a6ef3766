/*
 * Drives the main window's commands by clicks and keys and checks what they leave in the list, the
 * path field, the captions, the message boxes and the URLs handed to the desktop. The import tests
 * preset the dialog's answer through static state in TDialogsTesting; the whole process shares
 * that state, so Answered sets it before a command and resets it afterwards. Where the real
 * dialogs matter, a DialogWatch callback acts as the user while the click is still waiting, and
 * the batch test gets its pages from a ScriptServer. PrepareApplication has to run before the
 * first form is made, which initTestCase sees to.
 */
#include <sys/stat.h>

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <clocale>
#include <functional>

#include "DialogWatch.h"
#include "KestaApp.h"
#include "ScriptServer.h"
#include "Unit1.h"
#include "core/Lookup.h"
#include "core/Sites.h"
#include "widgets/Dialogs.h"
#include "widgets/Memo.h"

namespace {

// What the user met in the modal windows of a command run with the open
// dialog and the message boxes answered in the user's place.
struct Modals {
    bool dialogAsked = false;           // the open dialog took its answer
    QList<TDialogsTesting::Box> boxes;  // every message box, answered

    // The texts of the general error boxes.
    QStringList ErrorTexts() const {
        QStringList texts;
        for (const TDialogsTesting::Box& box : boxes) {
            // Boxes with another icon are left out, so tests that expect no box at all compare
            // boxes.size() instead.
            if (box.icon == QMessageBox::Critical) texts << box.text;
        }
        return texts;
    }
};

// Runs `command` with `choice` as the open dialog's answer (an empty name
// cancels) and every message box answered.
Modals Answered(const std::function<void()>& command, const QString& choice) {
    // Exactly one answer is queued, and a dialog that opens takes it out of the list. Boxes left
    // from an earlier command are dropped so that they aren't counted for this one.
    TDialogsTesting::openChoices = {TDialogsTesting::FileChoice{choice}};
    TDialogsTesting::boxes.clear();
    TDialogsTesting::answerBoxes = true;
    command();
    // Both results are read before the reset below; once openChoices has been cleared, dialogAsked
    // would come out true even if no dialog had opened.
    Modals seen{TDialogsTesting::openChoices.isEmpty(), TDialogsTesting::boxes};
    TDialogsTesting::openChoices.clear();
    TDialogsTesting::boxes.clear();
    TDialogsTesting::answerBoxes = false;
    return seen;
}

// Clicks 导入 and chooses `path` in the dialog.
Modals Import(TForm1& form, const QString& path) {
    return Answered([&] { QTest::mouseClick(form.Button2, Qt::LeftButton); }, path);
}

// Returns the full path, or an empty string when the file can't be opened or is written short.
// Import would take an empty path as a cancel, so import() checks for it first. The QFile closes
// on return, which puts the bytes on disk before the program reads them.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return path;
}

// The group box caption after a change that leaves n lines: 3 gives 共查询3网址.
QString CountCaption(int n) {
    return QStringLiteral("共查询%1网址").arg(n);
}

// One character from U+4E00 to U+9FFF is enough, so a label that mixes Chinese with a Latin
// shortcut letter passes, while an empty text fails.
bool HasChinese(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

}  // namespace

// Receives the URLs the program hands to the desktop.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // setUrlHandler finds this slot by the name "open" that links() passes as a string, so a
    // rename here has to be made there too, and the parameter has to stay a single QUrl.
    void open(const QUrl& url) { urls << url; }
};

class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // QTest calls initTestCase once, before the other slots. Below, only the message category
        // of the locale is changed: importFailure can then compare the system's error words
        // exactly, and the character encoding stays as it was.
        PrepareApplication(*qApp);
        // The system's reasons in the boxes are expected in its own English.
        setlocale(LC_MESSAGES, "C");
    }

    void import_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("changes");

        const QString text = QStringLiteral("例子.中国\nexample.com\n测试.cn\n");
        const QByteArray crlf = QStringLiteral("例子.中国\r\nexample.com\r\n测试.cn\r\n").toUtf8();
        // The encoder adds no byte order mark by default, so the two bytes are put in front by
        // hand. QString(crlf) reads the UTF-8 bytes back into text before they are encoded again.
        const auto utf16 = [&](QStringConverter::Encoding e, const char* bom) {
            return QByteArray(bom, 2) + QStringEncoder(e).encode(QString(crlf));
        };
        QTest::newRow("UTF-8 with BOM") << QString() << "\xEF\xBB\xBF" + crlf << text << 1;
        QTest::newRow("UTF-8 without BOM") << QString() << crlf << text << 1;
        QTest::newRow("UTF-16 LE with BOM")
            << QString() << utf16(QStringConverter::Utf16LE, "\xFF\xFE") << text << 1;
        QTest::newRow("UTF-16 BE with BOM")
            << QString() << utf16(QStringConverter::Utf16BE, "\xFE\xFF") << text << 1;
        // What Notepad on Chinese Windows writes: 中文.com, 测试.cn, 网址.net in GBK.
        QTest::newRow("GBK without BOM")
            << QString()
            << QByteArray("\xD6\xD0\xCE\xC4.com\r\n\xB2\xE2\xCA\xD4.cn\r\n\xCD\xF8\xD6\xB7.net")
            << QStringLiteral("中文.com\n测试.cn\n网址.net") << 1;
        QTest::newRow("CR endings")
            << QString() << QByteArray("a.com\rb.com\rc.com\r") << "a.com\nb.com\nc.com\n"
            << 1;
        QTest::newRow("LF endings")
            << QString() << QByteArray("a.com\nb.com\nc.com\n") << "a.com\nb.com\nc.com\n"
            << 1;
        QTest::newRow("CR LF endings")
            << QString() << QByteArray("a.com\r\nb.com\r\nc.com\r\n") << "a.com\nb.com\nc.com\n"
            << 1;
        // After d.com the first CR ends the line and the following CR LF ends an empty one, so
        // "\r\r\n" has to give two breaks, not three or one.
        QTest::newRow("mixed endings")
            << QString() << QByteArray("a.com\r\nb.com\nc.com\rd.com\r\r\ne.com")
            << "a.com\nb.com\nc.com\nd.com\n\ne.com" << 1;
        QTest::newRow("last line without break")
            << QString() << QByteArray("a.com\nb.com") << "a.com\nb.com" << 1;
        // The old entry has to go, which is one change, and the caption then counts 0 lines.
        QTest::newRow("empty file")
            << QStringLiteral("old.com\n") << QByteArray() << QString() << 1;
        QTest::newRow("other extension") << QString() << QByteArray("a.com\n") << "a.com\n" << 1;
        // Both texts are 12 characters long and differ in one letter, so a check for changes that
        // looked at the length alone would fail here.
        QTest::newRow("same length as the list")
            << QStringLiteral("a.com\nb.com\n") << QByteArray("a.com\nc.com\n") << "a.com\nc.com\n"
            << 1;
        // The file differs from the list in its bytes but not in its lines: with CR LF turned into
        // LF the two are equal, and no change may be signalled.
        QTest::newRow("equal to the list") << QStringLiteral("a.com\nb.com\n")
                                           << QByteArray("a.com\r\nb.com\r\n") << "a.com\nb.com\n"
                                           << 0;
        // The list keeps such characters as they are, so the same file again is
        // still no change.
        const QString unusual = QStringLiteral("a\u00A0b.com\nc\u2028d.com\ne\u2029f.com\n");
        // QTextDocument::toPlainText turns a no-break space into a plain space and both separators
        // into line feeds. Compared through that text, this equal file would look like a change.
        QTest::newRow("equal, with a no-break space and separators")
            << unusual << unusual.toUtf8() << unusual << 0;
    }

    // Each file goes through the real dialog into the list, replacing it in one
    // change; a file equal to the list changes nothing.
    void import() {
        QFETCH(QString, before);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QFETCH(int, changes);

        QTemporaryDir dir;
        // The row's tag, not a column, picks the file name, so renaming that row would silently
        // bring back the .txt name.
        const QString name =
            QLatin1String(QTest::currentDataTag()) == QLatin1String("other extension")
                ? QStringLiteral("domains.csv")
                : QStringLiteral("domains.txt");
        const QString path = WriteFile(dir, name, bytes);
        QVERIFY(!path.isEmpty());

        TForm1 form;
        form.show();
        form.Memo_UrlList->setPlainText(before);
        const QString captionBefore = form.GroupBox1->title();
        // The spy is made after the list has been preset, so it counts the changes of the import
        // alone.
        QSignalSpy changed(form.Memo_UrlList, &TMemo::textChanged);

        const Modals seen = Import(form, path);
        QVERIFY(seen.dialogAsked);
        QCOMPARE(seen.boxes.size(), 0);
        QCOMPARE(form.Edit3->text(), path);
        QCOMPARE(form.Memo_UrlList->toPlainText(), expected);
        QCOMPARE(changed.count(), changes);
        // A last line without a break counts as well: "a.com\nb.com" has one break and gives 1 + 1
        // = 2, "a.com\nb.com\nc.com\n" gives 3 + 0 = 3. Empty lines count too, so the mixed row
        // gives 5 + 1 = 6. An empty text is 0 lines, not 1.
        const int lines =
            expected.isEmpty() ? 0 : expected.count(u'\n') + (expected.endsWith(u'\n') ? 0 : 1);
        QCOMPARE(form.GroupBox1->title(), changes ? CountCaption(lines) : captionBefore);
    }

    // Edits that change nothing leave the untouched list's caption alone.
    void noChangeKeepsTheCaption_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("paste of an empty clipboard") << "paste";
        QTest::newRow("input method commit of nothing") << "input method";
        QTest::newRow("accessible delete of nothing") << "accessible";
    }
    void noChangeKeepsTheCaption() {
        QFETCH(QString, how);
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TMemo* list = form.Memo_UrlList;
        list->setFocus();
        // On an empty list these keys have nothing to remove. They run in every row, before the
        // row's own edit.
        QTest::keyClick(list, Qt::Key_Delete);
        QTest::keyClick(list, Qt::Key_Backspace);
        QTest::keyClick(list, Qt::Key_X, Qt::ControlModifier);
        if (how == u"paste") {
            QGuiApplication::clipboard()->setText(QString());
            QTest::keyClick(list, Qt::Key_V, Qt::ControlModifier);
        } else if (how == u"input method") {
            QInputMethodEvent commit;
            // Commits no text but asks to replace one character at the cursor, which an empty list
            // doesn't have.
            commit.setCommitString(QString(), 0, 1);
            QApplication::sendEvent(list, &commit);
        } else {
            QAccessibleEditableTextInterface* editable =
                QAccessible::queryAccessibleInterface(list)->editableTextInterface();
            QVERIFY(editable);
            editable->deleteText(0, -1);
        }
        // This is the caption of a list that was never changed; a change signalled by one of the
        // edits above would have put a count in its place.
        QCOMPARE(form.GroupBox1->title(), QStringLiteral("请输入要查询的域名"));
        // An undo step would show that one of the empty edits had been recorded in the document
        // after all.
        QVERIFY(!list->isUndoAvailable());
    }

    // Cancelling the dialog changes nothing.
    void cancelChangesNothing() {
        TForm1 form;
        form.show();
        form.Edit3->setText(QStringLiteral("earlier.txt"));
        form.Memo_UrlList->setPlainText(QStringLiteral("kept.com\n"));
        QSignalSpy changed(form.Memo_UrlList, &TMemo::textChanged);
        // The empty name is the cancel. dialogAsked tells it apart from a click that opened no
        // dialog, which would leave everything unchanged as well.
        const Modals seen = Import(form, QString());
        QVERIFY(seen.dialogAsked);
        QCOMPARE(form.Edit3->text(), QStringLiteral("earlier.txt"));
        QCOMPARE(form.Memo_UrlList->toPlainText(), QStringLiteral("kept.com\n"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(seen.boxes.size(), 0);
    }

    // The one run through the real dialog, as a user meets it: its type,
    // name and pattern, no read-only box, a size grip, Qt's texts in Chinese
    // whatever the locale; a typed pattern lists what it matches and leaves
    // the dialog open; cancelling changes nothing; a typed path then imports.
    void realOpenDialog() {
        QTemporaryDir dir;
        const QString path = WriteFile(dir, QStringLiteral("a.csv"), "a.com\n");
        TForm1 form;
        form.show();
        form.Edit3->setText(QStringLiteral("earlier.txt"));
        form.Memo_UrlList->setPlainText(QStringLiteral("kept.com\n"));
        QSignalSpy changed(form.Memo_UrlList, &TMemo::textChanged);

        QString filterShown, nameShown, shownDir;
        QStringList patterns, patternsTyped, texts;
        // Each flag starts at the opposite of what is expected below, so none of the checks can
        // pass just because the dialog was never inspected.
        bool hasCheckBox = true, sizeGrip = false, resizable = false, stillOpen = false;
        int opened = 0;
        // Runs while the click on Button2 is still waiting in the modal dialog, so each path
        // through it has to close the dialog or the click never returns. The first visit inspects
        // and cancels, the second types the path.
        DialogWatch watch([&](QDialog* shown) {
            auto* dialog = qobject_cast<QFileDialog*>(shown);
            // These object names belong to the widgets inside Qt's own file dialog. A native
            // dialog has none of them; it would be rejected below and opened would stay 0.
            auto* nameEdit =
                dialog ? dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
            auto* model = dialog ? dialog->findChild<QFileSystemModel*>() : nullptr;
            if (!nameEdit || !model) return shown->reject();
            if (++opened == 2) {
                nameEdit->setText(path);
                QTest::keyClick(nameEdit, Qt::Key_Return);
                // If Enter did not accept the path, the dialog is cancelled so that the test fails
                // on its comparisons instead of hanging.
                if (dialog->isVisible()) dialog->reject();
                return;
            }
            if (auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
                filterShown = combo->currentText();
            nameShown = nameEdit->text();
            patterns = model->nameFilters();
            hasCheckBox = !dialog->findChildren<QCheckBox*>().isEmpty();
            sizeGrip = dialog->isSizeGripEnabled();
            resizable = dialog->minimumSize() != dialog->maximumSize();
            for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
                if (auto* label = dialog->findChild<QLabel*>(name)) texts << label->text();
            }
            if (auto* box = dialog->findChild<QDialogButtonBox*>()) {
                for (QAbstractButton* b : box->buttons()) texts << b->text();
            }
            // Folder and pattern are typed together, so one Enter has to do three things: move the
            // dialog into dir, replace *.txt by *.csv as the filter, and keep the dialog open.
            nameEdit->setText(dir.filePath(QStringLiteral("*.csv")));
            QTest::keyClick(nameEdit, Qt::Key_Return);
            stillOpen = dialog->isVisible();
            patternsTyped = model->nameFilters();
            shownDir = dialog->directory().absolutePath();
            dialog->reject();
        });
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QCOMPARE(opened, 1);
        QCOMPARE(filterShown, QStringLiteral("查询文件(*.txt)"));
        QCOMPARE(patterns, QStringList{QStringLiteral("*.txt")});
        QCOMPARE(nameShown, QStringLiteral("*.txt"));
        QVERIFY(!hasCheckBox);
        QVERIFY(sizeGrip);
        QVERIFY(resizable);
        // Three labels and two buttons. The count comes first because the loop after it would also
        // pass on an empty list.
        QCOMPARE(texts.size(), 5);
        for (const QString& text : texts) QVERIFY2(HasChinese(text), qPrintable(text));
        QVERIFY(stillOpen);
        QCOMPARE(patternsTyped, QStringList{QStringLiteral("*.csv")});
        QCOMPARE(shownDir, QDir(dir.path()).absolutePath());
        QCOMPARE(form.Edit3->text(), QStringLiteral("earlier.txt"));
        QCOMPARE(form.Memo_UrlList->toPlainText(), QStringLiteral("kept.com\n"));
        QCOMPARE(changed.count(), 0);

        // The same watch answers again. opened becomes 2, so it types the full path, and a.csv has
        // to import although the dialog's own pattern is *.txt.
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        QCOMPARE(opened, 2);
        QCOMPARE(form.Edit3->text(), path);
        QCOMPARE(form.Memo_UrlList->toPlainText(), QStringLiteral("a.com\n"));
        QCOMPARE(changed.count(), 1);
    }

    // A message box's standard buttons read Chinese whatever the locale; the
    // program's own boxes, met as the user meets them, keep their "OK".
    void boxButtons() {
        // This box is never shown; its standard buttons and their texts exist as soon as it is
        // constructed.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("t"), QStringLiteral("x"),
                        QMessageBox::Ok | QMessageBox::Cancel);
        QVERIFY2(HasChinese(box.button(QMessageBox::Ok)->text()),
                 qPrintable(box.button(QMessageBox::Ok)->text()));
        QVERIFY(HasChinese(box.button(QMessageBox::Cancel)->text()));

        TForm1 form;
        form.show();
        QList<QStringList> buttons;
        DialogWatch watch([&](QDialog* shown) {
            auto* own = qobject_cast<QMessageBox*>(shown);
            if (!own) return shown->reject();
            buttons << QStringList();
            for (QAbstractButton* b : own->buttons()) buttons.last() << b->text();
            // Closes the box through its first button; without this the click on Button3 would
            // never return.
            own->buttons().value(0)->click();
        });
        form.Memo_UrlList->clear();
        form.Button3->click();
        // The outer list has one entry for each box met and the inner one its buttons, so this
        // asks for exactly one box with exactly one button.
        QCOMPARE(buttons, QList<QStringList>{{"OK"}});
    }

    void importFailure_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<QString>("reason");  // the system's words for it
        QTest::newRow("missing file")
            << QStringLiteral("missing.txt") << false << "No such file or directory";
        QTest::newRow("missing folder")
            << QStringLiteral("nowhere/list.txt") << false << "No such file or directory";
        // The real dialog walks into a folder typed as a name; the import
        // meets one when the chosen name has turned into a folder since.
        QTest::newRow("folder") << QStringLiteral("list.txt") << true << "Is a directory";
        // Opening a pipe that has no writer can block, and reading the device in the next row
        // never reaches an end. Both have to be refused with an error, or the import would hang.
        QTest::newRow("named pipe")
            << QStringLiteral("pipe.txt") << false << "Operation not supported";
        QTest::newRow("endless device")
            << QStringLiteral("/dev/zero") << false << "Operation not supported";
    }

    // The general error box names the file and the system's reason; the path
    // stays in Edit3 and the list keeps its contents.
    void importFailure() {
        QFETCH(QString, name);
        QFETCH(bool, folder);
        QFETCH(QString, reason);

        QTemporaryDir dir;
        // An absolute name such as /dev/zero is used as it stands. The others go into the new,
        // empty directory, so the missing ones are sure to be missing.
        const QString path = QDir::isAbsolutePath(name) ? name : dir.filePath(name);
        // Mode 0600 lets the owner read and write, so the pipe is refused for its kind and not for
        // lack of rights.
        if (name == QLatin1String("pipe.txt"))
            QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
        if (folder) QVERIFY(QDir().mkpath(path));
        TForm1 form;
        form.show();
        form.Memo_UrlList->setPlainText(QStringLiteral("kept.com\n"));
        QSignalSpy changed(form.Memo_UrlList, &TMemo::textChanged);

        const Modals seen = Import(form, path);
        QVERIFY(seen.dialogAsked);
        // For the folder row the text ends in list.txt". Is a directory. A failed comparison
        // leaves the test, so the calls to first() below are reached only when there is a box.
        QCOMPARE(seen.ErrorTexts(),
                 QStringList{QStringLiteral("Cannot open file \"%1\". %2.").arg(path, reason)});
        QCOMPARE(seen.boxes.first().caption, QStringLiteral("Domvela"));
        QCOMPARE(seen.boxes.first().buttons, QStringList{QStringLiteral("OK")});
        QCOMPARE(form.Edit3->text(), path);
        QCOMPARE(form.Memo_UrlList->toPlainText(), QStringLiteral("kept.com\n"));
        QCOMPARE(changed.count(), 0);
    }

    // Any bytes at all come in as some text, without an error or a stray CR.
    void importBinary() {
        QByteArray bytes;
        for (int round = 0; round < 64; ++round) {
            // 37 is odd, so b * 37 modulo 256 takes each byte value once in a round, and round *
            // 11 shifts the start: round 0 begins 0, 37, 74 and round 1 begins 11, 48, 85. With
            // the 16 zero bytes added below this makes 64 * 256 + 16 = 16400 bytes.
            for (int b = 0; b < 256; ++b) bytes += char((b * 37 + round * 11) & 0xFF);
        }
        bytes += QByteArray(16, '\0');
        QTemporaryDir dir;
        const QString path = WriteFile(dir, QStringLiteral("image.bin"), bytes);

        TForm1 form;
        form.show();
        const Modals seen = Import(form, path);
        QCOMPARE(seen.boxes.size(), 0);
        QCOMPARE(form.Edit3->text(), path);
        QVERIFY(!form.Memo_UrlList->toPlainText().isEmpty());
        QVERIFY(!form.Memo_UrlList->toPlainText().contains(u'\r'));
        // How these bytes decode isn't fixed here, so the expected count is taken from the list
        // itself.
        QCOMPARE(form.GroupBox1->title(), CountCaption(form.Memo_UrlList->LineCount()));
    }

    // 清空 empties the results only; a running batch goes on into the empty list.
    void clearDuringRun() {
        const QByteArray page = QStringLiteral(
                                    "<td width=\"7%\"><b>详细信息</b></td><a href=x "
                                    "target=\"_blank\">京ICP备12345678号-1</a>")
                                    .toUtf8();
        // The handler reads page by reference, so page is declared before the server and outlives
        // it. A false result from WaitReleased ends the request without an answer.
        ScriptServer server([&](ScriptServer::Conn& c) {
            if (!c.WaitReleased(c.Domain())) return;
            c.Send(ScriptServer::Answer(200, "text/html; charset=utf-8", page));
        });
        // The hold has to be in place before the batch starts, or b.com could be answered before
        // the results are cleared.
        server.Hold("b.com");
        Kesta::SetBaseUrl(server.BaseUrl());

        TForm1 form;
        form.show();
        form.Memo_UrlList->setPlainText(QStringLiteral("a.com\nb.com\nc.com\n"));
        // With a single worker the lookups run one after another: a.com is answered, b.com waits
        // at the server, and c.com hasn't begun.
        form.XianCheng->setText(QStringLiteral("1"));
        QTest::mouseClick(form.Button3, Qt::LeftButton);
        // One result line and two requests together show that a.com is done and b.com is under
        // way, so the clear below falls in the middle of the run.
        QTRY_COMPARE_WITH_TIMEOUT(form.Memo_Log->LineCount(), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(server.Requests().size(), 2, 30000);

        QTest::mouseClick(form.Button1, Qt::LeftButton);
        QCOMPARE(form.Memo_Log->toPlainText(), QString());
        QCOMPARE(form.Memo_UrlList->LineCount(), 3);

        server.Release("b.com");
        QTRY_COMPARE_WITH_TIMEOUT(form.StatusBar1->PanelText(0), QStringLiteral("查询完成"), 30000);
        // The line of a.com doesn't come back: only the results that arrive after the clear are in
        // the list, in the order of the lookups.
        QCOMPARE(form.Memo_Log->toPlainText(),
                 QStringLiteral("b.com 京ICP备12345678号-1\nc.com 京ICP备12345678号-1\n"));
    }

    void links_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("url");
        const QString http = QStringLiteral("http://");
        QTest::newRow("Button6") << "Button6" << http + Sites::kMakerHost + "/?qq=ICP1.0.20130330";
        QTest::newRow("Label1") << "Label1" << http + Sites::kMakerHost + "/?qq=ICP1.0.20130330";
        QTest::newRow("Label7") << "Label7"
                                << http + Sites::kMakerHost + "/XiaZai/?cls=12&ICP1.0.20130330";
        QTest::newRow("Button7") << "Button7"
                                 << http + Sites::kMakerSecondHost + "/?qq=ICP1.0.20130330";
        QTest::newRow("Button8") << "Button8"
                                 << http + Sites::kServiceWebHost + "/?ICP1.0.20130330";
    }

    // Each link hands exactly its URL to the desktop, once.
    void links() {
        QFETCH(QString, control);
        QFETCH(QString, url);
        UrlSink sink;
        // Sends http URLs to the sink instead of a browser; other schemes are not caught.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "open");
        TForm1 form;
        form.show();
        auto* target = form.findChild<QWidget*>(control);
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton);
        // The handler is taken off before the two comparisons below, since a failed one leaves the
        // test and sink is destroyed with it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QCOMPARE(sink.urls, QList<QUrl>{QUrl(url)});
        // The comparison above works on parsed URLs; this one checks the encoded text, so that
        // characters such as the & in Label7's query arrive exactly as written.
        QCOMPARE(sink.urls.first().toString(QUrl::FullyEncoded), url);
    }

    // The hosts the links open are the ones the window names.
    void linkHostsMatchTheWindow() {
        TForm1 form;
        QVERIFY(form.Label5->text().endsWith(u' ' + Sites::kMakerHost));
        QVERIFY(form.Label6->text().endsWith(
            u'@' + Sites::kMakerHost.mid(Sites::kMakerHost.indexOf(u'.') + 1)));
    }

    // With nothing able to open the URL, the click passes without a word.
    void linkFailureIsSilent() {
        TForm1 form;
        form.show();
        // A cancel kept ready for the open dialog: still there afterwards, it
        // was never asked.
        const Modals seen = Answered(
            [&] {
                QTest::mouseClick(form.Button6, Qt::LeftButton);
                QTest::mouseClick(form.Label7, Qt::LeftButton);
                // Gives a box or dialog that is opened late time to appear while the answers are
                // still in place.
                QTest::qWait(50);
            },
            QString());
        QVERIFY(!seen.dialogAsked);
        QCOMPARE(seen.boxes.size(), 0);
        QVERIFY(form.isVisible());
    }

    // 退出 closes the window, the last one, which ends the message loop.
    void exitEndsTheProgram() {
        TForm1 form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
        // Queued so that the click comes once exec is running; a request to quit made before the
        // loop starts would not end it.
        QTimer::singleShot(0, &form, [&] { QTest::mouseClick(form.Button5, Qt::LeftButton); });
        // If the window doesn't end the loop, this does so after a minute with code 1, and the
        // comparison with 0 fails instead of the test hanging.
        QTimer::singleShot(60000, qApp, [] { QCoreApplication::exit(1); });
        QCOMPARE(qApp->exec(), 0);
        QVERIFY(!form.isVisible());
        QCOMPARE(lastClosed.count(), 1);
    }
};

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
