#include "core/FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/Exceptions.h"

namespace {

int WriteAll(int fd, const QByteArray& bytes) {
    return WriteFully(fd, bytes.constData(), size_t(bytes.size()));
}

int WriteDevice(const QByteArray& target, const QByteArray& bytes) {
    // Non-blocking open, so a pipe without a reader fails instead of hanging.
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int error = WriteAll(fd, bytes);
    if (::close(fd) != 0 && !error) error = errno;
    return error;
}

int WriteThroughTemporary(const QByteArray& target, const struct stat* existing,
                          const QByteArray& bytes) {
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArray(".")
                              : slash == 0 ? QByteArray("/")
                                           : target.left(slash);
    QByteArray name = folder + "/.domvela-XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return errno;

    mode_t mode;
    if (existing) {
        mode = existing->st_mode & 07777;
        // Only root can give the file back to its owner; anyone else owns it already.
        [[maybe_unused]] const int owned = fchown(fd, existing->st_uid, existing->st_gid);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    int error = fchmod(fd, mode) == 0 ? 0 : errno;
    if (!error) error = WriteAll(fd, bytes);
    if (!error && fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(name.constData(), target.constData()) != 0) error = errno;
    if (error) ::unlink(name.constData());
    return error;
}

}  // namespace

int WriteFully(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= size_t(n);
    }
    return 0;
}

void WriteFileReplacing(const QString& path, const QByteArray& bytes) {
    QByteArray target = QFile::encodeName(path);
    // Through a symbolic link the file it names is replaced, and the link kept.
    char resolved[PATH_MAX];
    if (realpath(target.constData(), resolved)) target = resolved;

    struct stat info {};
    const bool exists = ::stat(target.constData(), &info) == 0;
    int error = 0;
    if (exists && S_ISDIR(info.st_mode)) {
        error = EISDIR;
    } else if (exists && !S_ISREG(info.st_mode)) {
        // Renaming over a device would put a plain file in its place.
        error = WriteDevice(target, bytes);
    } else {
        error = WriteThroughTemporary(target, exists ? &info : nullptr, bytes);
    }
    if (error) {
        throw EFCreateError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, SystemErrorText(error)));
    }
}
