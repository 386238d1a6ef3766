#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <exception>

// The title every message box of the program carries.
QString ApplicationTitle();

// The informational message box: application title, no icon, one "OK".
void ShowMessage(const QString& text);

// A question box: application title, question icon, the buttons in order,
// the first the default and the last what Escape or closing the box answers.
// Gives the index of the button pressed.
int AskQuestion(const QString& text, const QStringList& buttons);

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

// For tests only: the program's message boxes and file dialogs answered in
// place of the user, without a modal window. Inert while left as it starts.
struct TDialogsTesting {
    // What a message box would have shown.
    struct Box {
        QString caption;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QStringList buttons;
    };
    // While true, each message box is added to `boxes` and answered with its
    // only button instead of opening.
    static inline bool answerBoxes = false;
    static inline QList<Box> boxes;
    // While answerBoxes is true, each question takes the first text here as
    // the button pressed; with none left, or none of that text, its last.
    static inline QStringList answers;

    // The user's choice in a file dialog: the name typed (a relative one is
    // taken from the working folder) and the type, from 0; no name cancels.
    struct FileChoice {
        QString name;
        int type = 0;
    };
    // Each Execute of the open or save dialog takes the first choice here
    // instead of opening, as long as there is one.
    static inline QList<FileChoice> openChoices;
    static inline QList<FileChoice> saveChoices;
};

template <typename Handler>
void RunHandler(Handler&& handler) {
    try {
        handler();
    } catch (...) {
        ShowCurrentException();
    }
}
