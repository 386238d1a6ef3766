#pragma once

#include <QString>
#include <exception>

// The title every message box of the program carries.
QString ApplicationTitle();

// The informational message box: application title, no icon, one "OK".
void ShowMessage(const QString& text);

// The general error box for an error that escaped a window event handler:
// application title, error icon, one OK button; the message gets a final "."
// unless it already ends in "." or a character below it.
void ShowErrorBox(const QString& message);
QString ErrorBoxText(const QString& message);

// Runs a window event handler; any error it throws ends it and is shown in the
// general error box, so no exception ever reaches Qt's event loop.
template <typename Handler>
void RunHandler(Handler&& handler);

void ShowCurrentException();

template <typename Handler>
void RunHandler(Handler&& handler) {
    try {
        handler();
    } catch (...) {
        ShowCurrentException();
    }
}
