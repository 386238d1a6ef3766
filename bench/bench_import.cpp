// Imports a 1,000,000-line domain list through the window's 导入 command and
// reports how long it takes until the list and its count caption are shown.
// Run from a release build: QT_QPA_PLATFORM=offscreen ./bench_import [lines]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "KestaApp.h"
#include "Unit1.h"
#include "platform/TextImport.h"

namespace {

QString WriteDomains(const QTemporaryDir& dir, int lines) {
    QByteArray bytes;
    bytes.reserve(qsizetype(lines) * 24);
    for (int i = 0; i < lines; ++i) bytes += "host" + QByteArray::number(i) + ".example.com\r\n";
    const QString path = dir.filePath(QStringLiteral("domains.txt"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return path;
}

// Clicks 导入, chooses `path` in the real dialog and returns the milliseconds
// from the dialog's acceptance until the window has handled every event the
// import left behind (the list laid out and painted, the caption set).
double TimedImport(TForm1& form, const QString& path) {
    QElapsedTimer clock;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        poll.stop();
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        QObject::connect(dialog, &QFileDialog::fileSelected, [&] { clock.start(); });
        static_cast<QDialog*>(dialog)->accept();
    });
    poll.start();
    form.Button2->click();
    form.repaint();
    QCoreApplication::processEvents();
    return clock.nsecsElapsed() / 1e6;
}

template <typename F>
double Time(F&& f) {
    QElapsedTimer clock;
    clock.start();
    f();
    return clock.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    PrepareApplication(app);
    const int lines = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;

    QTemporaryDir dir;
    const QString path = WriteDomains(dir, lines);
    if (path.isEmpty()) return 1;

    TForm1 form;
    form.show();
    QCoreApplication::processEvents();

    const double fresh = TimedImport(form, path);
    std::printf("import %d lines into an empty list: %.0f ms, caption %s\n", lines, fresh,
                qPrintable(form.GroupBox1->title()));
    const double same = TimedImport(form, path);
    std::printf("import the same file again (no change): %.0f ms\n", same);

    // Where the time goes.
    QString text;
    std::printf("  read and decode: %.0f ms\n", Time([&] { text = ReadTextFile(path); }));
    std::printf("  compare with the list: %.0f ms\n", Time([&] { (void)(text == form.Memo_UrlList->toPlainText()); }));
    std::printf("  count lines: %.0f ms\n", Time([&] { (void)form.Memo_UrlList->LineCount(); }));
    form.Memo_UrlList->clear();
    QCoreApplication::processEvents();
    std::printf("  replace the list: %.0f ms\n", Time([&] { form.Memo_UrlList->setPlainText(text); }));

    const bool ok = form.GroupBox1->title() == QStringLiteral("共查询%1网址").arg(lines);
    return ok ? 0 : 2;
}
