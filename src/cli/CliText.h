#pragma once

#include <QCoreApplication>
#include <QString>

// The program's own messages: English, or Chinese under a zh_* locale.
struct Cli {
    Q_DECLARE_TR_FUNCTIONS(Cli)
};

namespace CliText {

// Messages follow the locale's language for messages, as POSIX picks it.
bool ChineseMessages();
// The system's reason for an errno value in the messages' language, whatever
// locales the machine has.
QString SystemReason(int error);
// "domvela-cli: what: reason" on standard error.
void Error(const QString& what, const QString& reason);
// "domvela-cli: text" on standard error.
void Note(const QString& text);
// A word (a path) as a shell takes it back, quoted where it needs to be.
QString ShellWord(const QString& word);

}  // namespace CliText
