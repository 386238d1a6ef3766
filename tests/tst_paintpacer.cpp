#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

#include "platform/PaintPacer.h"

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
                 qPrintable(QStringLiteral("%1 paints for %2 changes").arg(label->paints - before).arg(kChanges)));
    }
};

QTEST_MAIN(TestPaintPacer)
#include "tst_paintpacer.moc"
