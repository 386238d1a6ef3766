/*
 * Turns the named lists into one text. ReadInput reads each input whole, decodes it on its own and
 * joins the parts in the order given; the first input that cannot be read ends it with a
 * CliInputError, so no partial text comes back. WithoutBlankLines works on a text by itself.
 */
#include "cli/CliInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "cli/CliText.h"
#include "core/TextImport.h"
#include "core/TextLines.h"

namespace {

QByteArray ReadWhole(const QString& name, bool announce) {
    QFile in;
    if (name == QLatin1String("-")) {
        if (announce && ::isatty(STDIN_FILENO))
            CliText::Note(
                Cli::tr("reading domains from standard input, one a line; end with Ctrl-D"));
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw CliInputError{Cli::tr("standard input"), CliText::SystemReason(errno)};
        return in.readAll();
    }
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw CliInputError{name, CliText::SystemReason(errno)};
    struct stat info {};
    // Opening a directory read-only succeeds, so without this check the failure would only show at
    // the read.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw CliInputError{name, CliText::SystemReason(EISDIR)};
    }
    // After a successful open `in` owns the descriptor and closes it; after a failed one it is
    // closed here.
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw CliInputError{name, in.errorString()};
    }
    return in.readAll();
}

}  // namespace

QString ReadInput(const QStringList& files, bool announce) {
    if (files.isEmpty()) return ReadInput({QStringLiteral("-")}, announce);
    QString text;
    for (const QString& name : files) {
        const QString part = DecodeTextFile(ReadWhole(name, announce));
        // Keeps a list ending in "a.cn" without a newline from running into a next one that starts
        // with "b.cn".
        if (!text.isEmpty() && !text.endsWith(u'\n')) text += u'\n';
        text += part;
    }
    return text;
}

QString WithoutBlankLines(const QString& text) {
    TextLines lines;
    lines.SetText(text);
    QString kept;
    kept.reserve(text.size());
    for (int k = 0; k < lines.Count(); ++k) {
        const QString line = lines.At(k);
        if (line.trimmed().isEmpty()) continue;
        if (!kept.isEmpty()) kept += u'\n';
        kept += line;
    }
    return kept;
}
