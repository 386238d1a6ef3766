/*
 * Picks the language of messages, words system errors in it, prints both kinds of message to
 * standard error and quotes words for a shell. SystemReason uses the C library's English text as
 * the key of a translation, so the table above it is never read at run time: it only marks those
 * keys for the translation tools.
 */
#include "cli/CliText.h"

#include <locale.h>
#include <string.h>

#include <QRegularExpression>
#include <cstdio>

namespace CliText {
namespace {

// The system's texts the program meets most, marked for translation as glibc
// words them in English; any other stays English.
[[maybe_unused]] const char* const kSystemReasons[] = {
    QT_TRANSLATE_NOOP("Cli", "No such file or directory"),
    QT_TRANSLATE_NOOP("Cli", "Permission denied"),
    QT_TRANSLATE_NOOP("Cli", "Operation not permitted"),
    QT_TRANSLATE_NOOP("Cli", "No space left on device"),
    QT_TRANSLATE_NOOP("Cli", "Disk quota exceeded"),
    QT_TRANSLATE_NOOP("Cli", "Read-only file system"),
    QT_TRANSLATE_NOOP("Cli", "Is a directory"),
    QT_TRANSLATE_NOOP("Cli", "Not a directory"),
    QT_TRANSLATE_NOOP("Cli", "File exists"),
    QT_TRANSLATE_NOOP("Cli", "Input/output error"),
    QT_TRANSLATE_NOOP("Cli", "File too large"),
    QT_TRANSLATE_NOOP("Cli", "Too many open files"),
    QT_TRANSLATE_NOOP("Cli", "Too many open files in system"),
    QT_TRANSLATE_NOOP("Cli", "Cannot allocate memory"),
    QT_TRANSLATE_NOOP("Cli", "Resource temporarily unavailable"),
    QT_TRANSLATE_NOOP("Cli", "File name too long"),
    QT_TRANSLATE_NOOP("Cli", "Too many levels of symbolic links"),
    QT_TRANSLATE_NOOP("Cli", "Device or resource busy"),
    QT_TRANSLATE_NOOP("Cli", "Text file busy"),
    QT_TRANSLATE_NOOP("Cli", "Invalid cross-device link"),
    QT_TRANSLATE_NOOP("Cli", "Broken pipe"),
    QT_TRANSLATE_NOOP("Cli", "Invalid argument"),
    QT_TRANSLATE_NOOP("Cli", "No such device or address"),
};

}  // namespace

bool ChineseMessages() {
    // The first variable that is not empty decides, even against a later one: LC_ALL=C with
    // LANG=zh_CN.UTF-8 gives English.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty()) return value.startsWith("zh");
    }
    return false;
}

QString SystemReason(int error) {
    // Made once and kept for the life of the process. The C locale yields the English keys
    // whatever locale is in force.
    static const locale_t english = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    const char* text = english ? ::strerror_l(error, english) : ::strerror(error);
    // A text without a translation comes back unchanged.
    return QCoreApplication::translate("Cli", text);
}

void Error(const QString& what, const QString& reason) {
    std::fprintf(stderr, "domvela-cli: %s: %s\n", qPrintable(what), qPrintable(reason));
}

QString ShellWord(const QString& word) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:@%+=,-]+$"));
    // An empty word does not match, so it falls through and comes out as a pair of quotes.
    if (plain.match(word).hasMatch()) return word;
    // A single quote cannot stand inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    return u'\'' + QString(word).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

void Note(const QString& text) {
    std::fprintf(stderr, "domvela-cli: %s\n", qPrintable(text));
}

}  // namespace CliText
