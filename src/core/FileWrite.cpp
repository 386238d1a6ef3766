#include "core/FileWrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <climits>
#include <utility>

#include "core/Exceptions.h"

namespace {

const QString kCannotCreate = QStringLiteral("无法创建文件 \"%1\"：%2");
// The file could be written in place, but not without the risk of leaving it
// half-written, which the save never takes.
const QString kCannotReplace = QStringLiteral(
    "无法创建文件 \"%1\"：%2。该文件本身可以写入，但保存时要先在同一文件夹中写好临时文件"
    "再替换它，这里做不到（例如文件夹不可写，或文件是单独挂载的），请另存到其他位置");

// How many links a path may pass through, as the kernel allows.
constexpr int kMaxLinks = 40;

using Pieces = std::function<QByteArray()>;
// Fills an open file, which a library may also open again by its name: 0 or
// the errno of the failure.
using Fill = std::function<int(int fd, const QByteArray& name)>;

// Runs `fill`; when it throws, closes the file and removes `made` (when
// given) before passing the exception on.
int FillFile(int fd, const QByteArray& name, const Fill& fill, const QByteArray& made = {}) {
    try {
        return fill(fd, name);
    } catch (...) {
        ::close(fd);
        if (!made.isEmpty()) ::unlink(made.constData());
        throw;
    }
}
Fill FillWith(const Pieces& next) {
    return [&next](int fd, const QByteArray&) {
        for (QByteArray piece = next(); !piece.isEmpty(); piece = next()) {
            if (const int error = WriteFully(fd, piece.constData(), size_t(piece.size())))
                return error;
        }
        return 0;
    };
}
int WriteDevice(const QByteArray& target, const Fill& fill) {
    // Non-blocking open, so a pipe without a reader fails instead of hanging.
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int error = FillFile(fd, target, fill);
    if (::close(fd) != 0 && !error) error = errno;
    return error;
}

QByteArray FolderOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

// Follows the symbolic links at the end of `path` to the file they name, which
// need not exist: a plain write would create it there. A relative link is
// taken from the link's own folder, as the kernel takes it.
int FollowLinks(QByteArray& path) {
    for (int hops = 0; hops < kMaxLinks; ++hops) {
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0 || !S_ISLNK(info.st_mode)) return 0;
        char to[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), to, sizeof to);
        if (n < 0) return errno;
        if (n == ssize_t(sizeof to)) return ENAMETOOLONG;
        const QByteArray link(to, n);
        path = link.startsWith('/') ? link : FolderOf(path) + '/' + link;
    }
    return ELOOP;
}

// A new file of a name no other file has, made by the kernel with `mode`
// less what the umask or the folder's default ACL take away.
int CreateUnique(const QByteArray& folder, mode_t mode, QByteArray& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + "/.domvela-" +
               QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const int fd =
            ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// A renamed file is on the disk only once its folder is: until then a power
// cut can bring back the old file, or none.
int SyncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be added to but not read cannot be opened; the rename
    // stands all the same.
    if (fd < 0) return 0;
    // EINVAL: a file system that has nothing to flush for a folder.
    const int error = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return error;
}

struct Outcome {
    int error = 0;
    bool replacing = false;  // failed making the temporary file or renaming it
};

Outcome WriteThroughTemporary(const QByteArray& target, const struct stat* existing,
                              const Fill& fill) {
    const QByteArray folder = FolderOf(target);
    QByteArray name;
    const int fd = CreateUnique(folder, existing ? 0600 : 0666, name);
    if (fd < 0) return {errno, true};

    int error = 0;
    if (existing) {
        // Only root can give the file back to its owner; anyone else owns it already.
        [[maybe_unused]] const int owned = fchown(fd, existing->st_uid, existing->st_gid);
        if (fchmod(fd, existing->st_mode & 07777) != 0) error = errno;
    }
    if (!error) error = FillFile(fd, name, fill, name);
    if (!error && fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (error) {
        ::unlink(name.constData());
        return {error, false};
    }
    if (::rename(name.constData(), target.constData()) != 0) {
        error = errno;
        ::unlink(name.constData());
        return {error, true};
    }
    return {SyncFolder(folder), false};
}

}  // namespace

void WriteFileReplacing(const QString& path, const QByteArray& bytes) {
    bool given = false;
    WriteFileReplacing(path, [&] { return std::exchange(given, true) ? QByteArray() : bytes; });
}

void WriteFileReplacing(const QString& path, const Pieces& bytes) {
    WriteFileReplacingBy(path, FillWith(bytes));
}

void WriteFileReplacingBy(const QString& path, const Fill& fill) {
    QByteArray target = QFile::encodeName(path);
    Outcome outcome{FollowLinks(target)};
    if (!outcome.error) {
        struct stat info {};
        const bool exists = ::stat(target.constData(), &info) == 0;
        if (exists && S_ISDIR(info.st_mode)) {
            outcome.error = EISDIR;
        } else if (exists && !S_ISREG(info.st_mode)) {
            // Renaming over a device would put a plain file in its place.
            outcome.error = WriteDevice(target, fill);
        } else if (exists && faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0) {
            // The folder's permission would let a rename replace a file that
            // its own permission keeps from being written.
            outcome.error = errno;
        } else {
            outcome = WriteThroughTemporary(target, exists ? &info : nullptr, fill);
            outcome.replacing = outcome.replacing && exists;
        }
    }
    if (outcome.error) {
        const QString& text = outcome.replacing ? kCannotReplace : kCannotCreate;
        throw EFileWriteError(text.arg(path, SystemErrorText(outcome.error)), outcome.error,
                              outcome.replacing);
    }
}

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
