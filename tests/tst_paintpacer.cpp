#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>

#include "widgets/GroupBox.h"
#include "widgets/Memo.h"
#include "widgets/PaintPacer.h"
#include "widgets/Skin.h"

// A label that remembers what it showed when it last painted.
class WatchedLabel : public QLabel {
public:
    using QLabel::QLabel;
    int paints = 0;
    QString painted;

protected:
    void paintEvent(QPaintEvent* event) override {
        ++paints;
        painted = text();
        QLabel::paintEvent(event);
    }
};

class TestPaintPacer : public QObject {
    Q_OBJECT
private slots:
    // Changes that keep coming stretch the interval between paints; any input
    // brings the short one back at once, and a pause keeps it.
    void streamStretchesInputShortens() {
        QWidget window;
        auto* label = new WatchedLabel(QStringLiteral("start"));
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(label);
        auto* pacer = new TPaintPacer(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(label->painted, QStringLiteral("start"));
        QVERIFY(!pacer->Streaming());

        // Each change comes right after the paint before it.
        for (int i = 0; i < 200 && !pacer->Streaming(); ++i) {
            const int paints = label->paints;
            label->setText(QString::number(i));
            QDeadlineTimer deadline(5000);
            while (label->paints == paints && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
        QVERIFY(pacer->Streaming());
        // A change now waits for the long interval...
        label->setText(QStringLiteral("waiting"));
        QCoreApplication::processEvents();
        // ...until a key is pressed.
        QTest::keyClick(label, Qt::Key_A);
        QVERIFY(!pacer->Streaming());
        QTRY_COMPARE(label->painted, QStringLiteral("waiting"));
    }

    // A burst of changes, each followed by a pass of the event loop, is
    // painted a few times rather than once per change, and its last state is
    // always painted in the end.
    void burstIsCoalescedAndLastStateShown_data() {
        QTest::addColumn<bool>("synchronous");
        QTest::newRow("update") << false;
        QTest::newRow("repaint") << true;
    }
    void burstIsCoalescedAndLastStateShown() {
        QFETCH(bool, synchronous);
        QWidget window;
        auto* label = new WatchedLabel(QStringLiteral("start"));
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(label);
        new TPaintPacer(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(label->painted, QStringLiteral("start"));

        const int before = label->paints;
        constexpr int kChanges = 200;
        for (int i = 1; i <= kChanges; ++i) {
            label->setText(QString::number(i));
            if (synchronous) label->repaint();
            QCoreApplication::processEvents();
        }
        QTRY_COMPARE(label->painted, QString::number(kChanges));
        QVERIFY2(label->paints - before < kChanges / 2,
                 qPrintable(QStringLiteral("%1 paints for %2 changes")
                                .arg(label->paints - before)
                                .arg(kChanges)));
    }

    // The results group repaints only what changed: the caption strip for a
    // new title, the list's view for a new line (it paints its own
    // background when the skin's plain one would show through it). What the
    // window shows after each step must still be exactly what a full repaint
    // draws, for titles that grow and shrink and lines that scroll the list,
    // under Qt's own style and under the window's skin.
    void partialRepaintsShowAsAFullRepaint_data() {
        QTest::addColumn<bool>("skinned");
        QTest::newRow("plain") << false;
        QTest::newRow("skin") << true;
    }
    void partialRepaintsShowAsAFullRepaint() {
        QFETCH(bool, skinned);
        QWidget window;
        std::unique_ptr<TSkinData> skin(skinned ? new TSkinData : nullptr);
        const auto noSheet = qScopeGuard([] { qApp->setStyleSheet({}); });
        auto* outer = new QVBoxLayout(&window);
        auto* box = new QGroupBox(QStringLiteral("查询结果"));
        auto* inner = new QVBoxLayout(box);
        auto* list = new TMemo;
        inner->addWidget(list);
        outer->addWidget(box);
        new TPaintPacer(&window);
        window.resize(320, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        box->setFixedSize(box->size());
        QScreen* screen = window.screen();
        const auto shown = [&] {
            return screen->grabWindow(window.winId())
                .toImage()
                .convertToFormat(QImage::Format_RGB32);
        };
        // A full repaint the way Qt draws a view that leaves its background
        // to what lies beneath (the view marks itself opaque again as it paints).
        const auto full = [&] {
            list->viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);
            return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        // Only where the skin leaves the view to what lies beneath.
        QTRY_COMPARE(list->viewport()->testAttribute(Qt::WA_OpaquePaintEvent), skinned);
        QTRY_COMPARE(shown(), full());

        const QStringList titles{
            QStringLiteral("得到1个有排名网址"), QStringLiteral("得到123456个有排名网址"),
            QStringLiteral("得到7个有排名网址"), QStringLiteral("W"), QString()};
        for (int i = 0; i < 12; ++i) {
            list->AddLine(QStringLiteral("site%1.example.cn 京ICP备%1号").arg(i));
            if (i % 3 == 0) SetGroupBoxTitle(box, titles.value(i / 3));
            QTRY_COMPARE(shown(), full());
        }
        QCOMPARE(box->title(), titles.value(3));
        SetGroupBoxTitle(box, titles.value(4));
        QCOMPARE(box->title(), QString());
        QTRY_COMPARE(shown(), full());
    }
};

QTEST_MAIN(TestPaintPacer)
#include "tst_paintpacer.moc"
