#include "KestaApp.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <cstdio>
#include <unistd.h>

#include "Unit1.h"
#include "platform/Fonts.h"
#include "platform/ProcessLimits.h"

void PrepareProcess() {
    // Qt's own event loop, not GLib's: every lookup wakes the user-interface
    // thread, and a pass of GLib's loop costs several times as much. Nothing
    // here needs GLib sources in that thread (input methods talk over D-Bus).
    if (qEnvironmentVariableIsEmpty("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
}

void PrepareApplication(QApplication& app) {
    // The title is the application name only: a display name would be
    // appended by Qt to every window's title ("Domvela1.0.20130330 — Domvela").
    app.setApplicationName(QStringLiteral("Domvela"));
    app.setDesktopFileName(QStringLiteral("domvela"));
    app.setWindowIcon(QIcon(QStringLiteral(":/icons/domvela.svg")));
    InstallFontSubstitutions();
    ProcessLimits::RaiseOpenFileLimit();
}

int RunKesta(QApplication& app, const std::function<void(TForm1*)>& afterShow) {
    PrepareApplication(app);
    auto* form = new TForm1;
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->show();
    if (afterShow) afterShow(form);
    const int code = app.exec();
    // Running workers are not waited for: they may be blocked on this thread,
    // and their lookups are of no use once the window is gone.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}
