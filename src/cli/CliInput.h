#pragma once

#include <QString>
#include <QStringList>

// Thrown when a list cannot be read: what (a file's name) and why.
struct CliInputError {
    QString what;
    QString reason;
};

// The lists in `files` (standard input for none or "-") one after the other,
// decoded as the window imports a file; a line on standard error says so
// when `announce` and standard input is a terminal.
QString ReadInput(const QStringList& files, bool announce);
// Blank lines are no domains: they are not asked (the window asks every line).
QString WithoutBlankLines(const QString& text);
