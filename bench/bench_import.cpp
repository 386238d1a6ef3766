// Imports a 1,000,000-line domain list through the window's 导入 command and
// reports how long it takes until the list and its count caption are shown.
// Run from a release build: QT_QPA_PLATFORM=offscreen ./bench_import [lines]
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "BenchCommon.h"
#include "KestaApp.h"
#include "Unit1.h"
#include "core/TextImport.h"
#include "widgets/Memo.h"
#include "widgets/MemoAccessible.h"

namespace {

// The machine may be busy with other work: the UI thread's CPU time is what
// the import would take on an idle one.
double CpuMs() {
    return ThreadCpuSeconds() * 1e3;
}

struct Cost {
    double wallMs;
    double cpuMs;
};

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
Cost TimedImport(TForm1& form, const QString& path) {
    QElapsedTimer clock;
    double cpuStart = 0;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        poll.stop();
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        QObject::connect(dialog, &QFileDialog::fileSelected, [&] {
            clock.start();
            cpuStart = CpuMs();
        });
        static_cast<QDialog*>(dialog)->accept();
    });
    poll.start();
    form.Button2->click();
    form.repaint();
    QCoreApplication::processEvents();
    return {clock.nsecsElapsed() / 1e6, CpuMs() - cpuStart};
}

template <typename F>
Cost Time(F&& f) {
    QElapsedTimer clock;
    const double cpuStart = CpuMs();
    clock.start();
    f();
    return {clock.nsecsElapsed() / 1e6, CpuMs() - cpuStart};
}

// Does with each of the list's accessibility events what the Linux bridge
// does when a screen reader listens: text changes are turned into UTF-8 for
// the bus, and a caret move makes the reader ask for the line at the caret
// and the text's length.
void LikeAScreenReader(QAccessibleEvent* event) {
    static qsizetype sent = 0;
    if (event->type() == QAccessible::TextUpdated) {
        const auto* update = static_cast<QAccessibleTextUpdateEvent*>(event);
        sent += update->textRemoved().toUtf8().size() + update->textInserted().toUtf8().size();
    } else if (event->type() == QAccessible::TextCaretMoved) {
        QAccessibleTextInterface* text = event->accessibleInterface()->textInterface();
        int start = 0, end = 0;
        const int caret = text->cursorPosition();
        sent += text->textAtOffset(caret, QAccessible::LineBoundary, &start, &end).toUtf8().size();
        sent += text->characterCount() > 0 ? 1 : 0;
    }
}

void Report(const char* what, Cost cost) {
    std::printf("%-44s %8.1f ms wall %8.1f ms cpu\n", what, cost.wallMs, cost.cpuMs);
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

    // Best of three: other work on the machine only ever adds time.
    Cost fresh{1e12, 1e12};
    for (int round = 0; round < 3; ++round) {
        form.Memo_UrlList->clear();
        QCoreApplication::processEvents();
        const Cost cost = TimedImport(form, path);
        fresh = {std::min(fresh.wallMs, cost.wallMs), std::min(fresh.cpuMs, cost.cpuMs)};
    }
    Report("import into an empty list, count shown", fresh);
    std::printf("caption: %s\n", qPrintable(form.GroupBox1->title()));
    const bool counted = form.GroupBox1->title() == QStringLiteral("共查询%1网址").arg(lines);
    Report("import the same file again (no change)", TimedImport(form, path));

    // Where the time goes.
    QString text;
    Report("  read and decode", Time([&] { text = ReadTextFile(path); }));
    Report("  compare with the list",
           Time([&] { (void)(text == form.Memo_UrlList->toPlainText()); }));
    Report("  count lines", Time([&] { (void)form.Memo_UrlList->LineCount(); }));
    form.Memo_UrlList->clear();
    QCoreApplication::processEvents();
    Report("  replace the list", Time([&] { form.Memo_UrlList->setPlainText(text); }));

    // Editing the million-line list: a key press and the repaint it causes.
    // The list owns its text alone, as after an import.
    text = QString();
    TMemo* list = form.Memo_UrlList;
    list->setFocus();
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier,
                         const QString& typed = {}) {
        return Time([&] {
            QKeyEvent press(QEvent::KeyPress, k, mods, typed);
            QCoreApplication::sendEvent(list, &press);
            list->viewport()->repaint();
        });
    };
    Report("  key: type a letter on the first line",
           key(Qt::Key_A, Qt::NoModifier, QStringLiteral("a")));
    Report("  key: another letter", key(Qt::Key_B, Qt::NoModifier, QStringLiteral("b")));
    Report("  key: Return on the first line", key(Qt::Key_Return));
    Report("  key: Ctrl+End", key(Qt::Key_End, Qt::ControlModifier));
    Report("  key: Backspace on the last line", key(Qt::Key_Backspace));
    Report("  key: Ctrl+Z", key(Qt::Key_Z, Qt::ControlModifier));
    Report("  key: Ctrl+A, Ctrl+C", Time([&] {
               list->selectAll();
               list->copy();
           }));

    // The same import while a screen reader listens to the list.
    SetMemoEventListener(&LikeAScreenReader);
    Cost accessible{1e12, 1e12};
    for (int round = 0; round < 3; ++round) {
        form.Memo_UrlList->clear();
        QCoreApplication::processEvents();
        const Cost cost = TimedImport(form, path);
        accessible = {std::min(accessible.wallMs, cost.wallMs),
                      std::min(accessible.cpuMs, cost.cpuMs)};
    }
    SetMemoEventListener(nullptr);
    Report("import, accessibility active", accessible);
    // What a screen reader asks as the caret moves: a character, a word, a line.
    QAccessibleTextInterface* access = QAccessible::queryAccessibleInterface(list)->textInterface();
    const int middle = access->characterCount() / 2;
    const std::pair<const char*, QAccessible::TextBoundaryType> queries[] = {
        {"  query: character at the middle", QAccessible::CharBoundary},
        {"  query: word at the middle", QAccessible::WordBoundary},
        {"  query: line at the middle", QAccessible::LineBoundary}};
    for (const auto& [what, type] : queries) {
        Report(what, Time([&] {
                   int start = 0, end = 0;
                   (void)access->textAtOffset(middle, type, &start, &end);
               }));
    }
    const bool accessibleCounted =
        form.GroupBox1->title() == QStringLiteral("共查询%1网址").arg(lines);

    std::printf("seconds=%.3f (import into an empty list, best of three, wall)\n",
                fresh.wallMs / 1e3);
    std::printf("goal: under 2000 ms: %s\n", fresh.wallMs < 2000 ? "met" : "NOT met");
    std::printf("accessible import: %.3f s (best of three, wall); goal: under 1000 ms: %s\n",
                accessible.wallMs / 1e3, accessible.wallMs < 1000 ? "met" : "NOT met");
    return counted && accessibleCounted ? 0 : 2;
}
