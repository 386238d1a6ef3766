#include "KestaApp.h"

#include <unistd.h>

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstdio>

#include "Unit1.h"
#include "core/ProcessLimits.h"
#include "core/RunJournal.h"
#include "widgets/Fonts.h"

void PrepareProcess() {
    // Qt's own event loop, not GLib's: every lookup wakes the user-interface
    // thread, and a pass of GLib's loop costs several times as much. Nothing
    // here needs GLib sources in that thread (input methods talk over D-Bus).
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
}

namespace {

// Qt's own dialogs and standard buttons speak the window's language whatever
// the machine's locale, with their dates, sizes and file types to match. The
// program's texts do not go through translation or the locale; without the
// files Qt's texts simply stay English.
void InstallQtTranslations(QApplication& app) {
    const QString name = QStringLiteral("qtbase_zh_CN");
    if (app.findChild<QTranslator*>(name)) return;
    auto* translator = new QTranslator(&app);
    translator->setObjectName(name);
    if (translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        app.installTranslator(translator);
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    } else {
        delete translator;
    }
}

}  // namespace

void PrepareApplication(QApplication& app) {
    // The title is the application name only: a display name would be
    // appended by Qt to every window's title ("Domvela1.0.20130330 — Domvela").
    app.setApplicationName(QStringLiteral("Domvela"));
    app.setDesktopFileName(QStringLiteral("domvela"));
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/domvela.svg")));
    InstallFontSubstitutions();
    InstallQtTranslations(app);
    ProcessLimits::RaiseOpenFileLimit();
}

int RunKesta(QApplication& app, const std::function<void(TForm1*)>& afterShow) {
    PrepareApplication(app);
    auto* form = new TForm1;
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->show();
    form->RestoreLastRun();
    if (afterShow) afterShow(form);
    const int code = app.exec();
    // What the journal holds goes to the kernel (no sync: that waits for the
    // disk), so a closed window's run comes back whole.
    if (RunJournal* journal = form->Journal()) journal->Flush();
    // The answers of the last second too, so that the next run knows them.
    form->FlushHistory();
    // Running workers are not waited for: they may be blocked on this thread,
    // and their lookups are of no use once the window is gone.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}
