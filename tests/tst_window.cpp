// The main window as the user first sees it: texts, layout, fonts, skin,
// accessibility and how it renders, at whatever QT_SCALE_FACTOR the test runs.
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>

#include "DialogWatch.h"
#include "KestaApp.h"
#include "Unit1.h"
#include "core/Lookup.h"
#include "widgets/Dialogs.h"
#include "widgets/Memo.h"
#include "widgets/MemoProbe.h"
#include "widgets/ProgressBar.h"
#include "widgets/Skin.h"

namespace {

// The scale this run uses, for the names of the pictures it leaves behind.
QString ScaleTag() {
    // An unset variable and an empty one both read as an empty array, so either gives "x1"; a
    // factor of 1.5 gives "x1.5".
    const QByteArray f = qgetenv("QT_SCALE_FACTOR");
    return QStringLiteral("x") + (f.isEmpty() ? QStringLiteral("1") : QString::fromLatin1(f));
}

// The pictures land beside the test executable, with the scale in the name so that runs at
// different scales do not overwrite each other: "window" at factor 2 becomes window-x2.png.
QString PicturePath(const QString& what) {
    return QDir(QCoreApplication::applicationDirPath()).filePath(what + u'-' + ScaleTag() + QStringLiteral(".png"));
}

// Besides two blocks of ideographs this takes in CJK punctuation (from U+3000) and the full-width
// forms (from U+FF00), so a full-width comma is checked like a character. Ideographs beyond U+FFFF
// are not counted.
bool IsHan(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3000 && c <= 0x303F) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

// Every Chinese character of `text` that `font` cannot draw with a CJK face.
QString MissingGlyphs(const QFont& font, const QString& text) {
    // An empty result means the font can draw the whole text. A character that occurs twice
    // without a glyph is listed twice, and characters outside the ranges of IsHan are passed over.
    QString missing;
    const QFontMetrics metrics(font);
    // The raw font is the one face chosen for Simplified Chinese. If no such face can be loaded it
    // is invalid, and then every Han character of the text is reported.
    const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
    for (char32_t c : text.toUcs4()) {
        if (!IsHan(c)) continue;
        if (!raw.isValid() || !raw.supportsCharacter(c) || !metrics.inFontUcs4(c)) {
            missing += QString::fromUcs4(&c, 1);
        }
    }
    return missing;
}

// The text a control shows, and the font it shows it in.
// Counts the paint events a widget receives.
class PaintCount : public QObject {
public:
    // The counter watches from its construction until it is destroyed, when Qt drops the filter by
    // itself. It has no parent, so it is meant to live on the stack of a test.
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        // Returning false lets the event go on to the widget; true would swallow the paint and the
        // widget would stay undrawn.
        return false;
    }
};

// The font travels with the text because the same characters can be drawable in one control's face
// and absent from another's.
struct Shown {
    QString text;
    QFont font;
};

}  // namespace

// All tests share one form, built in initTestCase, and QtTest runs the slots in the order they are
// declared. A test therefore sees what earlier ones left behind: startTexts and startState expect
// the untouched window and have to stay ahead of those that type, fill or step. A slot ending in
// _data supplies the rows for the slot of the same name.
class WindowTest : public QObject {
    Q_OBJECT

    TForm1* form = nullptr;

    // The search goes through all levels below the form but never yields the form itself, hence
    // the separate case for "Form1". An unknown name gives null, which callers must check before
    // use.
    QWidget* Find(const QString& name) const {
        if (name == u"Form1") return form;
        return form->findChild<QWidget*>(name);
    }

    // The texts are read at the moment of the call, so the status panels, being labels, contribute
    // whatever they hold then. The contents of the memos are not collected. Empty texts are kept;
    // they do no harm, since nothing in them can lack a glyph.
    QList<Shown> ShownTexts() const {
        QList<Shown> shown{{form->windowTitle(), form->font()}};
        for (QWidget* w : form->findChildren<QWidget*>()) {
            if (auto* b = qobject_cast<QAbstractButton*>(w)) shown.append({b->text(), b->font()});
            if (auto* l = qobject_cast<QLabel*>(w)) shown.append({l->text(), l->font()});
            if (auto* g = qobject_cast<QGroupBox*>(w)) shown.append({g->title(), g->font()});
            if (auto* e = qobject_cast<QLineEdit*>(w)) shown.append({e->text(), e->font()});
        }
        // Tab captions are painted by the tab bar and belong to no widget of their own, so the
        // loop over the children cannot find them.
        for (int i = 0; i < form->PageControl1->count(); ++i) {
            shown.append({form->PageControl1->tabText(i), form->PageControl1->tabBar()->font()});
        }
        return shown;
    }

private slots:
    // The application is prepared before the form is constructed, because the form takes its
    // surroundings from it. If the window is not exposed in time this slot fails, and QtTest then
    // runs none of the tests.
    void initTestCase() {
        PrepareApplication(*qApp);
        form = new TForm1;
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }

    // QtTest calls this after the last test, while the application object still exists; a widget
    // must not outlive it.
    void cleanupTestCase() { delete form; }

    // The string literals go into the QString columns as UTF-8, so the Chinese texts can be
    // written plainly. The group captions given here hold only until something is typed:
    // lineCountCaption changes the title of GroupBox1.
    void startTexts_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("expected");
        const QString maker = QStringLiteral("Sorvique www.sorvique.com");
        QTest::newRow("caption") << "Form1" << "Domvela1.0.20130330";
        QTest::newRow("thread count") << "XianCheng" << "1";
        QTest::newRow("import path") << "Edit3" << "";
        QTest::newRow("version") << "Edit_SoftVer" << "1.0.20130330";
        QTest::newRow("query tab") << "TabSheet1" << "查询";
        QTest::newRow("about tab") << "TabSheet2" << "关于";
        QTest::newRow("import label") << "Label2" << "批量导入域名";
        QTest::newRow("import") << "Button2" << "导入";
        QTest::newRow("thread label") << "Label3" << "线程";
        QTest::newRow("start") << "Button3" << "开始";
        QTest::newRow("stop") << "Button4" << "结束";
        QTest::newRow("clear") << "Button1" << "清空";
        QTest::newRow("service link") << "Button8" << "Pexandor";
        QTest::newRow("domain group") << "GroupBox1" << "请输入要查询的域名";
        QTest::newRow("settings group") << "GroupBox4" << "";
        QTest::newRow("about group") << "GroupBox3" << "";
        QTest::newRow("program name") << "Label4" << "Domvela";
        QTest::newRow("maker") << "Label5" << maker;
        QTest::newRow("contact") << "Label6" << "support@sorvique.com";
        QTest::newRow("maker link") << "Label1" << maker;
        QTest::newRow("more tools") << "Label7" << "更多实用小工具";
        QTest::newRow("second site") << "Button7" << "Quenzar";
        QTest::newRow("upgrade") << "Button6" << "软件升级";
        QTest::newRow("exit") << "Button5" << "退出";
        QTest::newRow("status 0") << "StatusPanel0" << "";
        QTest::newRow("status 1") << "StatusPanel1" << "";
        QTest::newRow("domain list") << "Memo_UrlList" << "";
        QTest::newRow("results") << "Memo_Log" << "";
    }
    void startTexts() {
        QFETCH(QString, control);
        QFETCH(QString, expected);
        QWidget* w = Find(control);
        QVERIFY2(w, qPrintable(control));
        QString text;
        // Each class keeps its text behind a different accessor. What matches none of the classes
        // is taken for a page, whose caption belongs to the tab control and is looked up by index:
        // TabSheet1 gives "查询".
        if (w == form) text = w->windowTitle();
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
        else if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
        else if (auto* m = qobject_cast<TMemo*>(w)) text = m->toPlainText();
        else text = form->PageControl1->tabText(form->PageControl1->indexOf(w));
        QCOMPARE(text, expected);
    }

    void startState() {
        QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Domvela"));
        // It is the name, not a display name of its own, which the desktop
        // would append to every window title.
        QCoreApplication::setApplicationName(QStringLiteral("probe"));
        // The name is read into a local and put back before the comparison. A failed QCOMPARE
        // returns from the test at once, and the name "probe" would otherwise stay for all later
        // tests.
        const QString follows = QGuiApplication::applicationDisplayName();
        QCoreApplication::setApplicationName(QStringLiteral("Domvela"));
        QCOMPARE(follows, QStringLiteral("probe"));
        QCOMPARE(LinkTag, QStringLiteral("ICP"));
        const QString host = Kesta::ServiceHost();
        // The host stands in a caption for the user to read, so it has to be a bare name: a slash
        // would mean that a scheme or a path came along with it.
        QVERIFY(!host.isEmpty() && !host.contains(u'/'));
        QCOMPARE(form->GroupBox2->title(), QStringLiteral("查询结果由 ") + host + QStringLiteral(" 提供"));
        QCOMPARE(form->PageControl1->currentWidget(), form->TabSheet1);
        // isHidden is true only for a widget that is itself hidden. Asking for !isVisible would
        // also pass if merely one of its parents were not shown.
        QVERIFY(form->Edit_SoftVer->isHidden());
        QCOMPARE(form->ProgressBar1->value(), 0);
        QVERIFY(!form->windowIcon().isNull());
        // Equal keys from two calls mean that both hand out the same icon data, not an icon built
        // anew for each call.
        QCOMPARE(form->windowIcon().cacheKey(), form->windowIcon().cacheKey());
        QVERIFY(!QGuiApplication::windowIcon().isNull());
        // The pointer is tested first, so a form without skin data fails here instead of crashing.
        QVERIFY(form->SkinData1 && form->SkinData1->Active());
    }

    void windowFrame() {
        QCOMPARE(form->size(), QSize(696, 473));
        // Equal minimum and maximum sizes are what keep the user from resizing the window; the
        // missing maximize button below belongs to the same rule.
        QCOMPARE(form->minimumSize(), QSize(696, 473));
        QCOMPARE(form->maximumSize(), QSize(696, 473));
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        // Centred on the desktop.
        const QPoint centre = form->screen()->availableGeometry().center();
        // The distance is the sum of both offsets, so 5 across and 3 down still pass while 5 and 4
        // do not. The slack takes up rounding of the centres and small shifts by the window
        // manager.
        QVERIFY2((form->geometry().center() - centre).manhattanLength() <= 8,
                 qPrintable(QStringLiteral("window centre %1,%2 vs screen %3,%4")
                                .arg(form->geometry().center().x()).arg(form->geometry().center().y())
                                .arg(centre.x()).arg(centre.y())));
        // Drawn at the screen's scale, in the same proportions.
        const qreal dpr = form->devicePixelRatioF();
        // A grabbed pixmap is measured in device pixels. At a ratio of 1.5 the expected picture is
        // 1044 by 710, the height of 709.5 being rounded up.
        const QSize picture = form->grab().size();
        QCOMPARE(picture, (QSizeF(696, 473) * dpr).toSize());
    }

    // Each rectangle is relative to the parent named beside it, so moving a control into another
    // parent changes both columns.
    void geometry_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("PageControl1") << "PageControl1" << "Form1" << QRect(0, 0, 696, 420);
        QTest::newRow("GroupBox4") << "GroupBox4" << "TabSheet1" << QRect(0, 0, 688, 57);
        QTest::newRow("Label2") << "Label2" << "GroupBox4" << QRect(8, 25, 72, 12);
        QTest::newRow("Edit3") << "Edit3" << "GroupBox4" << QRect(86, 21, 133, 21);
        QTest::newRow("Button2") << "Button2" << "GroupBox4" << QRect(224, 20, 46, 21);
        QTest::newRow("Label3") << "Label3" << "GroupBox4" << QRect(299, 25, 24, 12);
        QTest::newRow("XianCheng") << "XianCheng" << "GroupBox4" << QRect(326, 21, 33, 21);
        QTest::newRow("Button3") << "Button3" << "GroupBox4" << QRect(364, 20, 46, 21);
        QTest::newRow("Button4") << "Button4" << "GroupBox4" << QRect(414, 20, 46, 21);
        QTest::newRow("Button1") << "Button1" << "GroupBox4" << QRect(465, 20, 46, 21);
        QTest::newRow("Button8") << "Button8" << "GroupBox4" << QRect(528, 20, 145, 21);
        // The numbers of the page interlock. GroupBox1 ends at 225, a gap of 4 follows, and
        // GroupBox2 runs from 229 to 688, the page's width. Both end at 57 + 312 = 369, where the
        // progress bar starts, and that bar ends at 386. Changing one row usually means changing
        // its neighbours.
        QTest::newRow("GroupBox1") << "GroupBox1" << "TabSheet1" << QRect(0, 57, 225, 312);
        QTest::newRow("GroupBox2") << "GroupBox2" << "TabSheet1" << QRect(229, 57, 459, 312);
        QTest::newRow("ProgressBar1") << "ProgressBar1" << "TabSheet1" << QRect(0, 369, 688, 17);
        QTest::newRow("Label4") << "Label4" << "GroupBox3" << QRect(184, 72, 165, 15);
        // This label is a child of the form, yet it lies at a height the page control takes up (0
        // to 420). That overlap is intended and label1Covered relies on it.
        QTest::newRow("Label1") << "Label1" << "Form1" << QRect(8, 390, 156, 13);
        QTest::newRow("Label7") << "Label7" << "Form1" << QRect(16, 432, 105, 15);
        QTest::newRow("Edit_SoftVer") << "Edit_SoftVer" << "Form1" << QRect(293, 425, 121, 23);
        QTest::newRow("Button7") << "Button7" << "Form1" << QRect(429, 423, 75, 25);
        QTest::newRow("Button6") << "Button6" << "Form1" << QRect(520, 423, 75, 25);
        QTest::newRow("Button5") << "Button5" << "Form1" << QRect(613, 423, 75, 25);
        QTest::newRow("StatusBar1") << "StatusBar1" << "Form1" << QRect(0, 454, 696, 19);
    }
    void geometry() {
        QFETCH(QString, control);
        QFETCH(QString, parent);
        QFETCH(QRect, rect);
        QWidget* w = Find(control);
        QVERIFY(w);
        // The parent is checked first because the position below means nothing without it.
        QCOMPARE(w->parentWidget(), Find(parent));
        if (qobject_cast<QLabel*>(w)) {
            // Labels size themselves to their text, from their place.
            QCOMPARE(w->pos(), rect.topLeft());
            // For a label the listed size is a lower bound. Label2 has six characters in a 12
            // pixel font, 6 x 12 = 72 wide, and another face may need somewhat more.
            QVERIFY(w->width() >= rect.width() && w->height() >= rect.height());
        } else {
            QCOMPARE(w->geometry(), rect);
        }
    }

    void pagesHoldTheirControls() {
        // The page is large enough for what the designer put on it.
        QVERIFY(form->TabSheet1->width() >= 688);
        // 386 is the bottom edge of the progress bar, 369 + 17, the lowest control on this page.
        QVERIFY(form->TabSheet1->height() >= 386);
        // The memos fill their groups.
        for (QWidget* memo : {static_cast<QWidget*>(form->Memo_UrlList), static_cast<QWidget*>(form->Memo_Log)}) {
            // For GroupBox1, 225 by 312, the memo has to be at least 217 wide, and its last row
            // must reach 307, since bottom() of a rectangle 312 high is 311. The margins leave
            // room for the group's frame.
            const QRect group = memo->parentWidget()->rect();
            QVERIFY(memo->width() >= group.width() - 8);
            QVERIFY(memo->geometry().bottom() >= group.bottom() - 4);
        }
    }

    void label1Covered() {
        // The label and the page control have the same parent, so their geometries can be compared
        // without mapping.
        const QRect place = form->Label1->geometry();
        QVERIFY(form->PageControl1->geometry().contains(place));
        // childAt returns the topmost visible widget at a point, at any depth. Getting the page
        // control or something inside it, not the label, shows that the label lies underneath.
        QWidget* top = form->childAt(place.center());
        QVERIFY(top && top != form->Label1);
        QVERIFY(form->PageControl1->isAncestorOf(top) || top == form->PageControl1);
        QCOMPARE(form->Label1->font().pixelSize(), 13);
        QCOMPARE(form->Label1->palette().color(QPalette::WindowText), QColor(Qt::red));
        QCOMPARE(form->Label1->cursor().shape(), Qt::WhatsThisCursor);
        QCOMPARE(form->Label7->cursor().shape(), Qt::PointingHandCursor);
    }

    void fonts() {
        // font() reports what was asked for, not what was found: the family stays "宋体" even where
        // another face stands in for it. The face really used is checked at the end through
        // QFontInfo.
        QCOMPARE(form->font().pixelSize(), 15);
        QCOMPARE(form->font().family(), QStringLiteral("宋体"));
        for (QWidget* w : {static_cast<QWidget*>(form->Label2), static_cast<QWidget*>(form->Button2),
                           static_cast<QWidget*>(form->Label3), static_cast<QWidget*>(form->Button3)}) {
            QCOMPARE(w->font().pixelSize(), 12);
        }
        // Every other control keeps the window's font, whatever the skin does.
        const QSet<QWidget*> own = {form->Label1, form->Label2, form->Button2, form->Label3, form->Button3};
        QStringList wrong;
        for (QWidget* w : form->findChildren<QWidget*>()) {
            // Scroll bars show no text, so their font does not matter. Inner widgets of the
            // controls are not skipped, as a skin could change the font there too.
            if (own.contains(w) || qobject_cast<QScrollBar*>(w)) continue;
            if (w->font().pixelSize() != 15 || w->font().family() != form->font().family()) {
                wrong.append(w->objectName() + u' ' + w->font().toString());
            }
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
        // "宋体" resolves to a face that writes Chinese.
        const QString face = QFontInfo(form->font()).family();
        // A family that does not list Simplified Chinese would leave each character to font
        // fallback, and the texts would be drawn in mixed faces.
        QVERIFY2(QFontDatabase::writingSystems(face).contains(QFontDatabase::SimplifiedChinese), qPrintable(face));
    }

    void listLettersDiffer_data() {
        QTest::addColumn<QString>("list");
        QTest::newRow("domain list") << "Memo_UrlList";
        QTest::newRow("results") << "Memo_Log";
    }
    // The lists show domain names: in a face that draws l as 1 or O as 0,
    // nfl.cn reads nf1.cn. Each of these letters, drawn alone in the list's
    // own font at the screen's scale, must differ from every other by at
    // least 8 pixels of ink (grey levels summed, in the window's pixels). An
    // exact comparison is too weak: AR PL UMing's l and 1 differ only in the
    // anti-aliasing of a pixel or two (3.8 pixels of ink), 0 and O in 5.9;
    // the closest pair of Noto Serif CJK SC, l and |, differs in 12.
    void listLettersDiffer() {
        QFETCH(QString, list);
        const QWidget* memo = Find(list);
        QVERIFY(memo);
        const QString letters = QStringLiteral("l1I|0Oo");
        const QFont font = memo->font();
        const QFontMetrics metrics(font);
        const qreal dpr = memo->devicePixelRatioF();
        QList<QImage> drawn;
        for (const QChar letter : letters) {
            // The image is two line heights wide, which leaves room around a single letter, and is
            // sized in device pixels. With the ratio set on it, the painter below can work in
            // window units.
            QImage image((QSizeF(2 * metrics.height(), metrics.height()) * dpr).toSize(),
                         QImage::Format_Grayscale8);
            image.setDevicePixelRatio(dpr);
            // A new QImage holds whatever was in memory, so without the fill the comparison would
            // measure noise.
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QPointF(2, metrics.ascent()), QString(letter));
            // The painter has to let go of the image before it is copied into the list.
            painter.end();
            drawn.append(image);
        }
        // Full black against white adds 255, so the division gives whole pixels of the screen, and
        // dpr squared turns those into window pixels: at scale 2, 32 fully different screen pixels
        // count as 8. The images must have equal sizes, which holds because all come from the same
        // metrics.
        const auto inkApart = [dpr](const QImage& a, const QImage& b) {
            qint64 grey = 0;
            for (int y = 0; y < a.height(); ++y) {
                // The rows are fetched one at a time because QImage pads each to a multiple of
                // four bytes; running on from one row into the next would compare padding.
                const uchar* p = a.constScanLine(y);
                const uchar* q = b.constScanLine(y);
                for (int x = 0; x < a.width(); ++x) grey += std::abs(int(p[x]) - int(q[x]));
            }
            return grey / 255.0 / (dpr * dpr);
        };
        QStringList alike;
        for (qsizetype i = 0; i < drawn.size(); ++i) {
            // Starting at i + 1 takes each pair once and never a letter with itself: seven letters
            // make 21 pairs. All pairs that are too close are gathered before the test fails, so
            // one run names them all.
            for (qsizetype j = i + 1; j < drawn.size(); ++j) {
                const double apart = inkApart(drawn[i], drawn[j]);
                if (apart >= 8) continue;
                const QString pair = QStringLiteral("%1 %2").arg(letters[i]).arg(letters[j]);
                alike.append(pair + QStringLiteral(" (%1)").arg(apart, 0, 'f', 1));
            }
        }
        QVERIFY2(alike.isEmpty(),
                 qPrintable(QFontInfo(font).family() + QStringLiteral(" draws alike: ") +
                            alike.join(QStringLiteral(", "))));
    }

    void statusPanels() {
        QLabel* first = form->StatusBar1->Panel(0);
        QLabel* second = form->StatusBar1->Panel(1);
        // The first panel has a fixed width and the second takes the rest, up to 4 pixels short of
        // the bar's end.
        QCOMPARE(first->width(), 200);
        QVERIFY(second->geometry().left() > first->geometry().right());
        QVERIFY2(second->geometry().right() >= form->StatusBar1->width() - 4,
                 qPrintable(QString::number(second->geometry().right())));

        // Panel texts change with every lookup of a run; they must not make
        // the bar lay itself out again each time.
        struct LayoutCounter : QObject {
            int requests = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() == QEvent::LayoutRequest) ++requests;
                return false;
            }
        } counter;
        // Requests still pending from earlier changes are delivered before the filter is in place,
        // otherwise they would be counted against the panel texts.
        QCoreApplication::processEvents();
        form->StatusBar1->installEventFilter(&counter);
        for (int i = 0; i < 20; ++i) {
            // The number grows from 0 to 19 x 997 = 18943, so the text changes in width as well as
            // in content. A panel that took its size from its text would ask for a new layout
            // here.
            form->StatusBar1->SetPanelText(0, QStringLiteral("已经查询完%1个网址").arg(i * 997));
            form->StatusBar1->SetPanelText(1, QStringLiteral("已经查询完%1个网址").arg(i * 13));
            // Layout requests are posted, not sent, so the filter sees them only when the event
            // loop gets its turn.
            QCoreApplication::processEvents();
        }
        QCOMPARE(counter.requests, 0);
        QCOMPARE(first->width(), 200);
    }

    void tabOrder() {
        // The order is that of the focus chain, not of the places on the window: both memos come
        // before the import field above them, and the hidden Edit_SoftVer keeps its turn.
        const QStringList expected = {"PageControl1", "Memo_UrlList", "Memo_Log", "Edit3",  "Button2",
                                      "XianCheng",    "Button3",      "Button4",  "Button1", "Button8",
                                      "Button5",      "Button6",      "Edit_SoftVer", "Button7"};
        QStringList order;
        QWidget* w = form->PageControl1;
        do {
            // The chain also links widgets Tab never stops at and the inner parts of controls, so
            // both the focus policy and the list of names filter it.
            if ((w->focusPolicy() & Qt::TabFocus) && expected.contains(w->objectName())) order.append(w->objectName());
            w = w->nextInFocusChain();
        } while (w != form->PageControl1);
        // The chain is a ring, so the walk starts and ends at the page control, and do-while is
        // needed to take in the start itself.
        QCOMPARE(order, expected);
        // Tab leaves the memos rather than typing a tab into them.
        QVERIFY(form->Memo_UrlList->tabChangesFocus());
        QVERIFY(form->Memo_Log->tabChangesFocus());
    }

    void lineCountCaption_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("caption");
        QTest::newRow("three lines") << "a.com\nb.com\nc.com" << "共查询3网址";
        // A final line break opens no further line for the count, whereas the empty line between
        // two others in the next row does count.
        QTest::newRow("three lines, final break") << "a.com\nb.com\nc.com\n" << "共查询3网址";
        QTest::newRow("empty middle line counts") << "a.com\n\nc.com" << "共查询3网址";
        QTest::newRow("one long wrapped line") << QString(300, u'x') + QStringLiteral(".com") << "共查询1网址";
        QTest::newRow("typed then erased") << "" << "共查询0网址";
    }
    void lineCountCaption() {
        QFETCH(QString, typed);
        QFETCH(QString, caption);
        form->Memo_UrlList->clear();
        form->Memo_UrlList->setFocus();
        // One letter is typed and erased before each row's text. For the row with nothing to type
        // this is the only editing there is, and it has to bring the caption to 0.
        QTest::keyClicks(form->Memo_UrlList, QStringLiteral("z"));
        QTest::keyClick(form->Memo_UrlList, Qt::Key_Backspace);
        for (const QChar c : typed) {
            // A break is sent as the Return key, so the text arrives the way a user enters it.
            if (c == u'\n') QTest::keyClick(form->Memo_UrlList, Qt::Key_Return);
            else QTest::keyClicks(form->Memo_UrlList, QString(c));
        }
        QCOMPARE(form->GroupBox1->title(), caption);
        // Only the row of 304 characters gets here; the others are far too short to wrap.
        if (typed.size() > 200) {
            // The line is shown wrapped, yet counts once.
            QVERIFY(TMemoProbe::DisplayRows(*form->Memo_UrlList, 0) > 1);
        }
    }

    void textsFit() {
        // Every fixed text is drawn whole at this scale: nothing elided or cut.
        const auto fits = [](const QString& what, const QFont& font, const QString& text, const QRect& room) {
            // Width is measured by the advance, height by the ink alone: the full line height
            // includes empty space that may be cut without harm. A text that fits gives an empty
            // string, so adding the result to the faults changes nothing.
            const QFontMetrics m(font);
            const int need = m.horizontalAdvance(text);
            const int high = text.isEmpty() ? 0 : m.tightBoundingRect(text).height();
            if (need <= room.width() && high <= room.height()) return QString();
            return QStringLiteral("%1 \"%2\": needs %3x%4, has %5x%6\n")
                .arg(what, text).arg(need).arg(high).arg(room.width()).arg(room.height());
        };
        QString faults;
        for (QLabel* l : form->findChildren<QLabel*>()) {
            faults += fits(l->objectName(), l->font(), l->text(), l->contentsRect());
        }
        for (QPushButton* b : form->findChildren<QPushButton*>()) {
            // The style works out the room from this option, not from the button, so the state and
            // the text have to be filled in first. The result is what remains inside the button's
            // frame.
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
            faults += fits(b->objectName(), b->font(), b->text(), room);
        }
        for (QGroupBox* g : form->findChildren<QGroupBox*>()) {
            QStyleOptionGroupBox opt;
            opt.initFrom(g);
            opt.text = g->title();
            // The style lays out the title only for the parts named here, and by the text set
            // above; without them the label's rectangle would not be that of the caption on
            // screen.
            opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect room = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
            faults += fits(g->objectName(), g->font(), g->title(), room);
        }
        // A group's caption is not covered by what the group holds.
        for (QGroupBox* g : {form->GroupBox1, form->GroupBox2}) {
            QStyleOptionGroupBox opt;
            opt.initFrom(g);
            opt.text = g->title();
            opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect title = g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
            // Only direct children are compared, because their geometry uses the group's
            // coordinates like the title's rectangle does. That of deeper widgets is relative to
            // some other parent.
            for (QWidget* child : g->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (child->geometry().intersects(title)) faults += g->objectName() + QStringLiteral(" caption under ") + child->objectName() + u'\n';
            }
        }
        QTabBar* tabs = form->PageControl1->tabBar();
        for (int i = 0; i < tabs->count(); ++i) {
            faults += fits(QStringLiteral("tab %1").arg(i), tabs->font(), tabs->tabText(i), tabs->tabRect(i));
        }
        // The texts a run puts in the status panels and the captions.
        form->StatusBar1->SetPanelText(0, QStringLiteral("已经查询完99999个网址"));
        form->StatusBar1->SetPanelText(1, QStringLiteral("已经查询完99999个网址"));
        for (int i = 0; i < 2; ++i) {
            QLabel* p = form->StatusBar1->Panel(i);
            faults += fits(p->objectName(), p->font(), p->text(), p->contentsRect());
        }
        // The panels are emptied before the verdict, so a failure here does not leave texts
        // behind. The accessibility rows need them empty: a panel with text is named by that text
        // and not by its place.
        form->StatusBar1->SetPanelText(0, {});
        form->StatusBar1->SetPanelText(1, {});
        QVERIFY2(faults.isEmpty(), qPrintable(faults));
    }

    void rendering() {
        // Each Chinese character of every text, in the font it is shown in,
        // comes from a face that has it: no boxes.
        QList<Shown> shown = ShownTexts();
        // These texts appear only during a run or after one, so they are not among those read from
        // the window and are added with the window's font.
        for (const QString& runText : {QStringLiteral("正在查询..."), QStringLiteral("已经查询完12个网址"),
                                       QStringLiteral("查询完成"), QStringLiteral("得到3个有排名网址"),
                                       QStringLiteral("共查询3网址"), QStringLiteral("  未备案")}) {
            shown.append({runText, form->font()});
        }
        // Message boxes write in the application's font.
        for (const QString& boxText : {QStringLiteral("请输入查询内容,线程不能为空..."),
                                       QStringLiteral("线程数必须是大于0的整数")}) {
            shown.append({boxText, QApplication::font()});
        }
        QString faults;
        for (const Shown& s : shown) {
            const QString missing = MissingGlyphs(s.font, s.text);
            if (!missing.isEmpty()) faults += s.text + QStringLiteral(": ") + missing + u'\n';
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults));

        // The controls are filled as they look in the middle of a run, mixing Latin and Chinese in
        // both lists, so that the picture shows more than an empty window.
        form->Memo_UrlList->setPlainText(QStringLiteral("example.com\nexample.cn\n测试.中国"));
        form->Memo_Log->setPlainText(QStringLiteral("example.com  京ICP备12345678号\nexample.cn  未备案"));
        form->ProgressBar1->setRange(0, 3);
        form->ProgressBar1->setValue(2);
        form->StatusBar1->SetPanelText(0, QStringLiteral("已经查询完3个网址"));
        form->StatusBar1->SetPanelText(1, QStringLiteral("已经查询完3个网址"));
        // The picture is taken into an image of its own, so the resets below do not alter it, and
        // the colours can still be compared at the end.
        const QImage window = form->grab().toImage();
        QVERIFY(window.save(PicturePath(QStringLiteral("window"))));
        for (int side : {16, 64}) {
            const QPixmap icon = form->windowIcon().pixmap(side);
            QVERIFY(!icon.isNull());
            QVERIFY(icon.save(PicturePath(QStringLiteral("icon%1").arg(side))));
        }
        form->PageControl1->setCurrentWidget(form->TabSheet2);
        QVERIFY(form->grab().toImage().save(PicturePath(QStringLiteral("window-about"))));
        form->PageControl1->setCurrentWidget(form->TabSheet1);
        // The shared form goes back to its first page with empty results, no progress and empty
        // panels for the tests that follow; the domain list keeps its three lines.
        form->Memo_Log->clear();
        form->ProgressBar1->setValue(0);
        form->StatusBar1->SetPanelText(0, {});
        form->StatusBar1->SetPanelText(1, {});
        // Not blank: the picture has the skin's colours and the texts' ink.
        QVERIFY(window.pixelColor(window.width() / 2, window.height() - 2) != window.pixelColor(2, 2) ||
                window.pixelColor(window.width() / 2, window.height() / 2) != window.pixelColor(2, 2));
    }

    void accessibility_data() {
        QTest::addColumn<QString>("control");
        // The role is kept as an int so that the column needs no registered type for the enum; the
        // test converts the actual role in the same way.
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("name");
        QTest::newRow("domain list") << "Memo_UrlList" << int(QAccessible::EditableText) << "域名列表";
        QTest::newRow("results") << "Memo_Log" << int(QAccessible::EditableText) << "查询结果";
        QTest::newRow("import path") << "Edit3" << int(QAccessible::EditableText) << "导入的文件";
        QTest::newRow("thread count") << "XianCheng" << int(QAccessible::EditableText) << "线程数";
        QTest::newRow("progress") << "ProgressBar1" << int(QAccessible::ProgressBar) << "查询进度";
        QTest::newRow("status bar") << "StatusBar1" << int(QAccessible::StatusBar) << "状态栏";
        // This name, the panel's place, is expected only while the panel has no text.
        QTest::newRow("status 0") << "StatusPanel0" << int(QAccessible::StaticText) << "状态栏第1栏";
        QTest::newRow("status 1") << "StatusPanel1" << int(QAccessible::StaticText) << "状态栏第2栏";
        QTest::newRow("start") << "Button3" << int(QAccessible::Button) << "开始";
        QTest::newRow("exit") << "Button5" << int(QAccessible::Button) << "退出";
        QTest::newRow("thread label") << "Label3" << int(QAccessible::StaticText) << "线程";
        QTest::newRow("results group") << "GroupBox2" << int(QAccessible::Grouping)
                                       << QStringLiteral("查询结果由 ") + Kesta::ServiceHost() + QStringLiteral(" 提供");
        // GroupBox4 has an empty title on screen, so its accessible name cannot come from there
        // and has to be set apart.
        QTest::newRow("settings group") << "GroupBox4" << int(QAccessible::Grouping) << "查询设置";
        QTest::newRow("more tools") << "Label7" << int(QAccessible::StaticText) << "更多实用小工具";
    }
    void accessibility() {
        QFETCH(QString, control);
        QFETCH(int, role);
        QFETCH(QString, name);
        // A null widget gives a null interface, so the check below also catches a mistyped control
        // name. Qt keeps the interface in its cache and owns it; it must not be deleted here.
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(Find(control));
        QVERIFY(a);
        QCOMPARE(int(a->role()), role);
        QCOMPARE(a->text(QAccessible::Name), name);
    }

    void accessibilityFollowsRun() {
        // Status panels are named by their text once they have one.
        QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(form->StatusBar1->Panel(0));
        form->StatusBar1->SetPanelText(0, QStringLiteral("正在查询..."));
        QCOMPARE(panel->text(QAccessible::Name), QStringLiteral("正在查询..."));
        // Their text reads as the lists' does: through the text interface
        // (what AT-SPI asks for) and as the value, the place kept as the
        // description.
        for (int i = 0; i < 2; ++i) {
            const QString text = QStringLiteral("已经查询完%1个网址").arg(i + 7);
            form->StatusBar1->SetPanelText(i, text);
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(form->StatusBar1->Panel(i));
            QAccessibleTextInterface* chars = read->textInterface();
            QVERIFY2(chars, qPrintable(QString::number(i)));
            QCOMPARE(chars->characterCount(), int(text.size()));
            QCOMPARE(chars->text(0, chars->characterCount()), text);
            int start = -1, end = -1;
            // The panel holds a single line, so the line at offset 0 has to be the complete text.
            // The offsets are required by the call but not checked.
            QCOMPARE(chars->textAtOffset(0, QAccessible::LineBoundary, &start, &end), text);
            QCOMPARE(read->text(QAccessible::Value), text);
            QCOMPARE(read->text(QAccessible::Description), QStringLiteral("状态栏第%1栏").arg(i + 1));
            form->StatusBar1->SetPanelText(i, {});
            // Emptied again, the panel has no characters to read, and its name falls back to its
            // place, which is checked after the loop.
            QCOMPARE(read->textInterface()->characterCount(), 0);
        }
        QCOMPARE(panel->text(QAccessible::Name), QStringLiteral("状态栏第1栏"));
        // The progress bar tells its value.
        QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(form->ProgressBar1);
        QVERIFY(bar->valueInterface());
        form->ProgressBar1->setRange(0, 10);
        form->ProgressBar1->setValue(4);
        QCOMPARE(bar->valueInterface()->currentValue().toInt(), 4);
        form->ProgressBar1->setValue(0);
        // The tabs are named by their captions.
        QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(form->PageControl1->tabBar());
        QCOMPARE(tabs->role(), QAccessible::PageTabList);
        QStringList names;
        for (int i = 0; i < tabs->childCount(); ++i) {
            // A tab bar also has its scroll buttons as accessible children; the role sorts them
            // out, so only the captions are compared.
            if (tabs->child(i)->role() == QAccessible::PageTab) names.append(tabs->child(i)->text(QAccessible::Name));
        }
        QCOMPARE(names, (QStringList{"查询", "设置", "关于"}));
        // No control the user can reach is nameless.
        QStringList nameless;
        // The search includes hidden controls and the other pages, so a control that shows up only
        // later needs its name already now.
        for (QWidget* w : form->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                                 qobject_cast<TMemo*>(w) || qobject_cast<QProgressBar*>(w) ||
                                 qobject_cast<QLabel*>(w) || qobject_cast<QGroupBox*>(w) ||
                                 qobject_cast<QStatusBar*>(w) || qobject_cast<QTabWidget*>(w);
            if (!control) continue;
            if (QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).isEmpty()) nameless.append(w->objectName());
        }
        QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(u' ')));
    }

    void progressStepsPaintAsSet_data() {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("shown");
        QTest::newRow("one of three") << 3 << 1 << 1;
        QTest::newRow("to the end") << 3 << 3 << 3;
        // Seven steps of 100000 on a bar 688 wide come to about 0.05 pixels, so the picture hardly
        // changes. The value still has to be right and the repaint still has to come.
        QTest::newRow("under a pixel each") << 100000 << 7 << 7;
        // Nine steps on a range of five stop at 5; they neither run past the maximum nor start
        // again at 0.
        QTest::newRow("stops at the end") << 5 << 9 << 5;
    }

    // A step reaches the screen with the bar's next paint: the bar reads the
    // new value at once, is repainted, and then shows what setting the value
    // shows.
    void progressStepsPaintAsSet() {
        QFETCH(int, maximum);
        QFETCH(int, steps);
        QFETCH(int, shown);
        TProgressBar* bar = form->ProgressBar1;
        bar->setRange(0, maximum);
        bar->setValue(0);
        // The paints caused by the new range and the reset to 0 have to be over before the counter
        // starts, or one of them would pass for the repaint of the steps.
        QTest::qWait(100);
        PaintCount paints(bar);
        for (int i = 0; i < steps; ++i) bar->StepIt();
        QCOMPARE(bar->value(), shown);
        // The repaint comes from the event loop some time after the steps. This check has to stand
        // before grab(), which makes the bar paint by itself and would satisfy the count.
        QTRY_VERIFY(paints.count > 0);
        const QImage stepped = bar->grab().toImage();
        // The bar already stands at the value shown, and setting that again might change nothing.
        // Going through 0 makes the next call a real change, so the two pictures come from
        // different routes.
        bar->setValue(0);
        bar->setValue(shown);
        QCOMPARE(stepped, bar->grab().toImage());
        bar->setValue(0);
    }

    void skinReachesControls() {
        // Panel(0) is a label and yet skinned, unlike the plain labels. The scroll bar stands for
        // parts that a control makes by itself.
        for (QWidget* w : {static_cast<QWidget*>(form->Button3), static_cast<QWidget*>(form->XianCheng),
                           static_cast<QWidget*>(form->Memo_UrlList), static_cast<QWidget*>(form->ProgressBar1),
                           static_cast<QWidget*>(form->GroupBox1), static_cast<QWidget*>(form->StatusBar1),
                           static_cast<QWidget*>(form->StatusBar1->Panel(0)),
                           static_cast<QWidget*>(form->PageControl1->tabBar()),
                           static_cast<QWidget*>(form->Memo_Log->verticalScrollBar())}) {
            QCOMPARE(w->property("skin").toString(), QStringLiteral("control"));
        }
        QCOMPARE(form->property("skin").toString(), QStringLiteral("window"));
        // Plain labels are not skinned: they keep their own colours.
        QVERIFY(!form->Label1->property("skin").isValid());
    }

    void tag99LeftUnskinned() {
        QWidget box;
        // The box carries the tag as well, while the first button in it is still expected to be
        // skinned: the tag counts for its own widget and is not passed on to the children.
        box.setProperty("Tag", TSkinData::kUnskinnedTag);
        box.setFont(form->font());
        auto* skinned = new QPushButton(QStringLiteral("开始"), &box);
        auto* plain = new QPushButton(QStringLiteral("开始"), &box);
        plain->setProperty("Tag", TSkinData::kUnskinnedTag);
        // Both buttons have the same text, font and size, so any difference between their pictures
        // can only come from the skin.
        skinned->setGeometry(0, 0, 60, 24);
        plain->setGeometry(70, 0, 60, 24);
        box.resize(140, 30);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(skinned->property("skin").toString(), QStringLiteral("control"));
        QVERIFY(!plain->property("skin").isValid());
        const QImage skinnedLook = skinned->grab().toImage();
        const QImage plainLook = plain->grab().toImage();
        QVERIFY(skinnedLook != plainLook);

        // A tag given later takes the skin off; taking it away puts it back.
        skinned->setProperty("Tag", TSkinData::kUnskinnedTag);
        // No event loop runs between setting the tag and this check, so the skin has to react to
        // the property at once.
        QVERIFY(!skinned->property("skin").isValid());
        QCOMPARE(skinned->grab().toImage(), plainLook);
        skinned->setProperty("Tag", 0);
        QCOMPARE(skinned->property("skin").toString(), QStringLiteral("control"));
        // Pixel for pixel the first look has to return, so nothing of the unskinned state may stay
        // behind in the button.
        QCOMPARE(skinned->grab().toImage(), skinnedLook);
        // Appearance only: the text keeps the font it inherits.
        QCOMPARE(skinned->font(), box.font());
        QCOMPARE(plain->font(), box.font());
    }

    void skinReachesDialogs() {
        // The program's own box, as it comes up.
        QString boxSkin, okSkin;
        QImage boxLook;
        {
            // The watch must exist before the box opens. The handler only collects values: a
            // QVERIFY inside it would leave just the handler, with the box still open. The block
            // ends the watch before the file dialog below appears, which would otherwise be
            // handled too.
            DialogWatch watch([&](QDialog* shown) {
                auto* box = qobject_cast<QMessageBox*>(shown);
                QAbstractButton* ok = box ? box->buttons().value(0) : nullptr;
                // Any other dialog, or a box without a button, is dismissed so that it does not
                // stay open. The strings then remain empty and the comparisons after the block
                // fail.
                if (!ok) return shown->reject();
                if (QTest::qWaitForWindowExposed(box)) boxLook = box->grab().toImage();
                boxSkin = box->property("skin").toString();
                okSkin = ok->property("skin").toString();
                // The click comes last because it closes the box; its picture and properties have
                // to be read by then.
                ok->click();
            });
            ShowMessage(QStringLiteral("请输入查询内容,线程不能为空..."));
        }
        QCOMPARE(boxSkin, QStringLiteral("window"));
        QCOMPARE(okSkin, QStringLiteral("control"));
        // If the box was never exposed the image is still null, saving it fails, and so does the
        // test.
        QVERIFY(boxLook.save(PicturePath(QStringLiteral("messagebox"))));

        QFileDialog dialog(form);
        // The desktop's own dialog would have no Qt child widgets to examine; only Qt's dialog can
        // show whether the skin reaches the parts.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setNameFilter(QStringLiteral("查询文件(*.txt) (*.txt)"));
        dialog.setDirectory(QCoreApplication::applicationDirPath());
        // show() returns at once, unlike exec(), so the test can go on to inspect the open dialog.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.property("skin").toString(), QStringLiteral("window"));
        const QList<QWidget*> parts = dialog.findChildren<QWidget*>();
        int skinned = 0;
        for (QWidget* w : parts) {
            if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QComboBox*>(w)) {
                QVERIFY2(w->property("skin").toString() == u"control", qPrintable(w->objectName()));
                ++skinned;
            }
        }
        // Without this count the loop would also pass if the dialog held none of these widgets.
        QVERIFY(skinned >= 3);
        QVERIFY(dialog.grab().toImage().save(PicturePath(QStringLiteral("opendialog"))));
        dialog.close();
    }
};

// The macro creates the QApplication before the test object, which initTestCase needs. The include
// after it brings in the meta-object code that a Q_OBJECT class declared in a source file
// requires.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
