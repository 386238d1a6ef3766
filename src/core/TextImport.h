#pragma once

#include <QByteArray>
#include <QString>

// Turns a domain list file's bytes into text. A byte-order mark says UTF-8,
// UTF-16 LE or UTF-16 BE; without one, valid UTF-8 is read as UTF-8 and
// anything else as GB18030 (the superset of the Chinese Windows code page).
// CR, LF and CR LF each become one line break. Never fails, never depends on
// the machine's locale.
QString DecodeTextFile(const QByteArray& bytes);

// Reads and decodes a whole file; throws EFOpenError when it cannot be opened.
QString ReadTextFile(const QString& path);
