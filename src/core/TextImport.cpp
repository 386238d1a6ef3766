#include "core/TextImport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>

#include "core/Exceptions.h"
#include "core/TextLines.h"

namespace {

QString Decode(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return QStringDecoder(QStringConverter::Utf8).decode(bytes.mid(3));
    }
    if (bytes.startsWith("\xFF\xFE")) {
        return QStringDecoder(QStringConverter::Utf16LE).decode(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        return QStringDecoder(QStringConverter::Utf16BE).decode(bytes.mid(2));
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    QStringDecoder gb18030("GB18030");
    if (gb18030.isValid()) return gb18030.decode(bytes);
    return QString::fromLatin1(bytes);
}

}  // namespace

QString DecodeTextFile(const QByteArray& bytes) {
    return TextLines::WithBreaks(Decode(bytes));
}

QString ReadTextFile(const QString& path) {
    const auto fail = [&](int error) {
        return EFOpenError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, SystemErrorText(error)));
    };
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, so a named pipe without a writer cannot hang the window.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw fail(errno);
    struct stat info {};
    const int statError = fstat(fd, &info) == 0 ? 0 : errno;
    if (statError || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // A folder, pipe or device is no list: a device such as /dev/zero
        // would never end.
        throw fail(statError ? statError : S_ISDIR(info.st_mode) ? EISDIR : EOPNOTSUPP);
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw fail(EIO);
    }
    // Writers that honour locks wait until the list has been read.
    flock(fd, LOCK_SH | LOCK_NB);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) throw fail(EIO);
    return DecodeTextFile(bytes);
}
