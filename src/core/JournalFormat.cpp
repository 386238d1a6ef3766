/*
 * Builds and checks the checksummed header and records of a journal, and opens its file under an
 * exclusive lock. A record is written by Open, then its body appended to the same string, then
 * Finish with the offset Open returned. EndsCompleted and VersionOf read a descriptor with pread,
 * so its file position stays put.
 */
#include "core/JournalFormat.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace JournalFormat {

quint32 Crc(quint32 crc, const void* data, qsizetype size) {
    const auto* at = static_cast<const Bytef*>(data);
    // zlib takes a uInt length; a list record can be tens of MB, so feed it in pieces.
    while (size > 0) {
        const uInt n = uInt(std::min<qsizetype>(size, 1 << 30));
        crc = quint32(crc32(crc, at, n));
        at += n;
        size -= n;
    }
    return crc;
}

std::string Header() {
    std::string out(kMagic, sizeof kMagic);
    Put<quint32>(out, kVersion);
    Put<quint32>(out, Crc(0, out.data(), qsizetype(out.size())));
    return out;
}

qsizetype Open(std::string& out, Type type) {
    const qsizetype start = qsizetype(out.size());
    // The length is not known yet: this zero holds its place until Finish overwrites it.
    Put<quint32>(out, 0);
    out.push_back(char(type));
    return start;
}

void Finish(std::string& out, qsizetype start) {
    // Counts only what was appended after the head: a 10-byte body stores 10. The length must be
    // in place before the checksum, which covers length, type and body.
    const quint32 body = quint32(qsizetype(out.size()) - start - kRecordHead);
    qToLittleEndian(body, out.data() + start);
    Put<quint32>(out, Crc(0, out.data() + start, qsizetype(out.size()) - start));
}

}  // namespace JournalFormat

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QString>
#include <cerrno>

namespace JournalFormat {

LockedFile::~LockedFile() {
    ::close(fd_);
}

std::shared_ptr<LockedFile> LockedFile::Open(const QString& path, bool forWriting) {
    const QByteArray name = QFile::encodeName(path);
    int fd = ::open(name.constData(), (forWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
    // A file that may not be written is still opened for reading, so a non-null result does not
    // promise a writable descriptor.
    if (fd < 0 && forWriting) fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return nullptr;
    auto file = std::make_shared<LockedFile>(fd);
    // Readers take the exclusive lock too, without waiting; if it is held elsewhere, dropping
    // `file` closes the descriptor.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return nullptr;
    return file;
}

std::shared_ptr<LockedFile> LockedFile::Create(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes this fail on an existing file instead of reusing it.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return nullptr;
    auto file = std::make_shared<LockedFile>(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return nullptr;
    return file;
}

bool EndsCompleted(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < kHeaderSize + kRecordOverhead) return false;
    char tail[kRecordOverhead];
    if (::pread(fd, tail, sizeof tail, st.st_size - kRecordOverhead) != qsizetype(sizeof tail))
        return false;
    // A completed record has no body, so it fills the tail exactly: zero length, type, checksum.
    return Get<quint32>(tail) == 0 && tail[4] == char(Type::Completed) &&
           Get<quint32>(tail + kRecordHead) == Crc(0, tail, kRecordHead);
}

// Gives 0 when the header is short, has another magic or fails its checksum; whether the version
// is supported is left to the caller.
quint32 VersionOf(int fd) {
    char header[kHeaderSize];
    if (::pread(fd, header, sizeof header, 0) != qsizetype(sizeof header) ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0 ||
        Get<quint32>(header + 12) != Crc(0, header, 12))
        return 0;
    return Get<quint32>(header + 8);
}

}  // namespace JournalFormat
