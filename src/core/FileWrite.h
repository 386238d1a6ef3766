#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>

#include "core/Exceptions.h"

// What WriteFileReplacing throws: the window's message, and the system's error
// and whether only the replacing failed, for a caller that words it itself.
class EFileWriteError : public EFCreateError {
public:
    EFileWriteError(QString message, int error, bool replacing)
        : EFCreateError(std::move(message)), error_(error), replacing_(replacing) {}
    int Error() const { return error_; }
    bool Replacing() const { return replacing_; }

private:
    int error_;
    bool replacing_;
};

// Writes a whole file so that it is never lost half-written: the bytes go to a
// new file in the target's folder, are flushed to the disk, renamed over the
// target and the folder flushed too, so a save reported as done survives a
// power cut. A replaced file keeps its permissions and owner; a new one gets
// what the system gives at creation (the umask, the folder's default ACL).
// Through a symbolic link, even one that points at nothing yet, the file it
// names is written and the link kept. A device or pipe cannot be replaced and
// is written to as it is. A file that a plain write could not change is
// refused with the system's reason. Throws EFileWriteError with the path and
// the reason, saying so where only the replacing failed and a plain write could
// have gone through; on failure (or when `next` below throws, which passes
// through) an existing file is as it was and no temporary file is left.
void WriteFileReplacing(const QString& path, const QByteArray& bytes);
// The same for a file made piece by piece, so that a large one never has to be
// in memory whole: `next` gives the pieces in order, then an empty one.
void WriteFileReplacing(const QString& path, const std::function<QByteArray()>& next);
// The same for a file that a library writes by its name: `fill` gets the open
// file and its name (a new empty file in the target's folder, or the device
// itself) and returns 0 when it wrote the whole file, else the errno of the
// failure. What it wrote is flushed and renamed into place as above.
void WriteFileReplacingBy(const QString& path,
                          const std::function<int(int fd, const QByteArray& name)>& fill);

// Writes every byte to an open file, again after an interrupted or short
// write: 0 when all went out, else the errno of the failure.
int WriteFully(int fd, const char* data, size_t size);
