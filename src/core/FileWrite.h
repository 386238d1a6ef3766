#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>

// Writes a whole file so that it is never lost half-written: the bytes go to a
// new file in the target's folder, are flushed to the disk and then renamed
// over the target, which keeps its permissions. A device or pipe cannot be
// replaced and is written to as it is. Throws EFCreateError with the path and
// the system's reason; on failure an existing file is as it was and no
// temporary file is left.
void WriteFileReplacing(const QString& path, const QByteArray& bytes);

// Writes every byte to an open file, again after an interrupted or short
// write: 0 when all went out, else the errno of the failure.
int WriteFully(int fd, const char* data, size_t size);
