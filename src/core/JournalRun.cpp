#include "core/JournalRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>

#include "core/JournalFormat.h"

using namespace JournalFormat;

namespace {

// Reads exactly `size` bytes at `offset`; false on an error or an early end.
bool ReadAt(int fd, void* to, qint64 size, qint64 offset) {
    auto* at = static_cast<char*>(to);
    while (size > 0) {
        const ssize_t n = ::pread(fd, at, size_t(size), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        size -= n;
        offset += n;
    }
    return true;
}

RunSettings SettingsAt(const char* at, qint64 size) {
    RunSettings settings;
    settings.intervalS = Get<qint32>(at) / 1000.0;
    settings.retries = Get<qint32>(at + 4);
    settings.retryWaitS = Get<qint32>(at + 8);
    // A run journaled before the pace learnt by itself keeps the schedule it had.
    settings.autoPace = size >= kSettingsSize && at[12] != 0;
    return settings.Clamped();
}

bool OutcomeIsSound(const char* body, qsizetype size) {
    if (size < kOutcomeFixed) return false;
    const quint8 outcome = quint8(body[4]);
    const quint8 reason = quint8(body[5]);
    const qint64 texts = qint64(Get<quint32>(body + 12)) + Get<quint32>(body + 16);
    return outcome <= quint8(Kesta::Outcome::Filed) &&
           reason <= quint8(Kesta::Reason::NoDetailsRow) && kOutcomeFixed + 2 * texts == size;
}

bool LineIsSound(const char* body, qsizetype size) {
    return size >= kLineFixed && kLineFixed + 2 * qint64(Get<quint32>(body + 4)) == size;
}

QString Utf16At(const char* at, quint32 units) {
    QString text(qsizetype(units), Qt::Uninitialized);
    qFromLittleEndian<char16_t>(at, units, text.data());
    return text;
}

// Pieces read at once; a record larger than this has its check computed in
// pieces before any room is made for it, so that a length field, whatever it
// says, never costs more memory than the file can fill.
constexpr qint64 kPiece = qint64(1) << 20;

// The CRC of `size` bytes at `offset`, read in pieces; nothing on a read error.
std::optional<quint32> CrcAt(int fd, quint32 crc, qint64 offset, qint64 size) {
    QByteArray piece(qsizetype(std::min(size, kPiece)), Qt::Uninitialized);
    while (size > 0) {
        const qint64 n = std::min<qint64>(size, piece.size());
        if (!ReadAt(fd, piece.data(), n, offset)) return std::nullopt;
        crc = Crc(crc, piece.constData(), n);
        offset += n;
        size -= n;
    }
    return crc;
}

// The file read forward in pieces: what the caller asks for is in memory
// until it asks for more.
class Window {
public:
    Window(int fd, qint64 fileSize) : fd_(fd), fileSize_(fileSize) {}
    // [at, at + size) of the file, within its size; nullptr on a read error.
    const char* Get(qint64 at, qint64 size) {
        if (at >= at_ && at + size <= at_ + buf_.size()) return buf_.constData() + (at - at_);
        const qint64 want = std::min(std::max(size, kPiece), fileSize_ - at);
        buf_.resize(qsizetype(want));
        at_ = at;
        if (!ReadAt(fd_, buf_.data(), want, at)) {
            buf_.clear();
            return nullptr;
        }
        return buf_.constData();
    }

private:
    int fd_;
    qint64 fileSize_;
    QByteArray buf_;
    qint64 at_ = 0;
};

}  // namespace

void JournalRun::CannotResume(const QString& problem, bool damaged) {
    state_ = State::CannotResume;
    problem_ = problem;
    damaged_ = damaged;
    list_ = QString();
    bodies_ = QByteArray();
    outcomeAt_ = {};
    lineAt_ = {};
}

JournalRun JournalRun::Read(const QString& path) {
    JournalRun run;
    run.path_ = path;
    // A locked journal is read all the same: Read is for looking, not for taking.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        run.CannotResume(QStringLiteral("cannot open %1: %2").arg(path, qt_error_string(errno)));
        return run;
    }
    run.Parse(fd);
    ::close(fd);
    return run;
}

JournalRun JournalRun::Take(const QString& path) {
    JournalRun run;
    run.path_ = path;
    errno = 0;
    auto file = LockedFile::Open(path, true);
    if (!file) {
        run.CannotResume(
            errno == EWOULDBLOCK
                ? QStringLiteral("%1 is in use by another run").arg(path)
                : QStringLiteral("cannot open %1: %2").arg(path, qt_error_string(errno)));
        return run;
    }
    run.Parse(file->Fd());
    if (run.CanResume()) run.file_ = std::move(file);
    return run;
}

void JournalRun::Parse(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return CannotResume(qt_error_string(errno));
    const qint64 fileSize = st.st_size;
    char header[kHeaderSize];
    if (fileSize < kHeaderSize || !ReadAt(fd, header, kHeaderSize, 0) ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return CannotResume(QStringLiteral("not a journal"), true);
    if (Get<quint32>(header + 12) != Crc(0, header, 12))
        return CannotResume(QStringLiteral("damaged header"), true);
    const quint32 version = Get<quint32>(header + 8);
    if (version > kVersion)
        return CannotResume(QStringLiteral("written by a newer version (%1)").arg(version));
    if (version != kVersion)
        return CannotResume(QStringLiteral("unknown version %1").arg(version), true);

    char head[kRecordHead];
    if (!ReadAt(fd, head, kRecordHead, kHeaderSize) || head[4] != char(Type::List))
        return CannotResume(QStringLiteral("no list"), true);
    const qint64 listBytes = Get<quint32>(head);
    const qint64 listEnd = kHeaderSize + kRecordOverhead + listBytes;
    char check[4];
    if (listBytes % 2 != 0 || listEnd > fileSize || !ReadAt(fd, check, 4, listEnd - 4))
        return CannotResume(QStringLiteral("damaged list"), true);
    const quint32 headCrc = Crc(0, head, kRecordHead);
    try {
        // Checked before room is made for it; then read straight into its
        // string, the largest part of the file at a million lines.
        if (listBytes > kPiece) {
            const auto crc = CrcAt(fd, headCrc, kHeaderSize + kRecordHead, listBytes);
            if (!crc)
                return CannotResume(QStringLiteral("cannot read: %1").arg(qt_error_string(errno)));
            if (*crc != Get<quint32>(check))
                return CannotResume(QStringLiteral("damaged list"), true);
        }
        list_ = QString(qsizetype(listBytes / 2), Qt::Uninitialized);
        if (!ReadAt(fd, list_.data(), listBytes, kHeaderSize + kRecordHead))
            return CannotResume(QStringLiteral("cannot read: %1").arg(qt_error_string(errno)));
        if (Get<quint32>(check) != Crc(headCrc, list_.constData(), listBytes))
            return CannotResume(QStringLiteral("damaged list"), true);
        qFromLittleEndian<char16_t>(list_.constData(), list_.size(), list_.data());
        ParseRecords(fd, listEnd, fileSize);
    } catch (const std::bad_alloc&) {
        return CannotResume(QStringLiteral("not enough memory to read it"));
    }
    // A completion marked after a failed write, past a torn record.
    if (state_ != State::CannotResume && EndsCompleted(fd)) completed_ = true;
}

void JournalRun::ParseRecords(int fd, qint64 listEnd, qint64 fileSize) {
    state_ = State::Resumable;
    Window file(fd, fileSize);
    const qint64 maxBody = listEnd + 2 * kMaxRecordBody;
    qint64 at = listEnd;
    qint64 unreadable = -1;  // where the first record this version cannot read starts
    // Every whole record that passes its check, up to the first that does not.
    while (fileSize - at >= kRecordOverhead) {
        const char* h = file.Get(at, kRecordHead);
        if (!h) return CannotResume(QStringLiteral("cannot read: %1").arg(qt_error_string(errno)));
        const qint64 body = Get<quint32>(h);
        const Type type = Type(h[4]);
        if (body > fileSize - at - kRecordOverhead || body > maxBody) break;
        const qint64 end = at + kRecordHead + body;
        if (body > kPiece) {
            char check[4];
            const auto crc = CrcAt(fd, 0, at, kRecordHead + body);
            if (!crc || !ReadAt(fd, check, 4, end))
                return CannotResume(QStringLiteral("cannot read: %1").arg(qt_error_string(errno)));
            if (*crc != Get<quint32>(check)) break;
        }
        const char* r = file.Get(at, kRecordOverhead + body);
        if (!r) return CannotResume(QStringLiteral("cannot read: %1").arg(qt_error_string(errno)));
        if (body <= kPiece && Get<quint32>(r + kRecordHead + body) != Crc(0, r, kRecordHead + body))
            break;
        const char* b = r + kRecordHead;
        bool known = true;
        if (type == Type::Outcome || type == Type::Line) {
            known = type == Type::Outcome ? OutcomeIsSound(b, body) : LineIsSound(b, body);
            if (known) {
                (type == Type::Outcome ? outcomeAt_ : lineAt_).push_back(bodies_.size());
                bodies_.append(b, qsizetype(body));
            }
        } else if (type == Type::Settings || type == Type::Resume) {
            // A later version may add fields: the known ones come first.
            known = body >= kSettingsSizeV1;
            if (known) settings_ = SettingsAt(b, body);
            if (known && type == Type::Resume) {
                ++resumes_;
                completed_ = false;
            }
        } else if (type == Type::Completed) {
            completed_ = true;
        } else {
            known = false;
        }
        if (!known && unreadable < 0) unreadable = at;
        at = end + 4;
    }
    trustedEnd_ = at;
    if (unreadable >= 0) {
        state_ = State::ReadOnly;
        problem_ = QStringLiteral("a record at %1 this version cannot read").arg(unreadable);
    }
}

JournalEntry JournalRun::At(int k) const {
    const char* b = bodies_.constData() + outcomeAt_[size_t(k)];
    JournalEntry out;
    out.entry = Get<qint32>(b);
    out.result.outcome = Kesta::Outcome(quint8(b[4]));
    out.result.reason = Kesta::Reason(quint8(b[5]));
    out.result.httpStatus = Get<quint16>(b + 6);
    out.result.retryAfterS = Get<qint32>(b + 8);
    const quint32 domain = Get<quint32>(b + 12);
    const quint32 filing = Get<quint32>(b + 16);
    out.domain = Utf16At(b + kOutcomeFixed, domain);
    if (filing) out.result.filing = Utf16At(b + kOutcomeFixed + 2 * domain, filing);
    return out;
}

int JournalRun::EntryAt(int k) const {
    return Get<qint32>(bodies_.constData() + outcomeAt_[size_t(k)]);
}

JournalLine JournalRun::LineAt(int k) const {
    const char* b = bodies_.constData() + lineAt_[size_t(k)];
    return {Get<qint32>(b), Utf16At(b + kLineFixed, Get<quint32>(b + 4))};
}

void JournalRun::ReleaseContents() {
    list_ = QString();
    bodies_ = QByteArray();
    outcomeAt_ = {};
    lineAt_ = {};
}

JournalRun JournalRun::LoadLast(const QString& folder) {
    QFileInfoList journals = QDir(folder).entryInfoList({QStringLiteral("*.journal")}, QDir::Files);
    std::sort(journals.begin(), journals.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const auto ta = a.lastModified(), tb = b.lastModified();
        return ta != tb ? ta > tb : a.fileName() > b.fileName();
    });
    // A journal that cannot be continued never hides an older one that can.
    JournalRun fallback;
    for (const QFileInfo& info : journals) {
        auto file = LockedFile::Open(info.filePath(), true);
        if (!file || EndsCompleted(file->Fd())) continue;  // a live run's, or done
        if (VersionOf(file->Fd()) > kVersion) continue;    // left to the version that wrote it
        JournalRun run;
        run.path_ = info.filePath();
        run.Parse(file->Fd());
        if (run.completed_) continue;
        const bool better =
            fallback.state_ == State::None ||
            (fallback.state_ == State::CannotResume && run.state_ != State::CannotResume);
        if (run.CanResume() || better) {
            run.file_ = std::move(file);
            fallback = std::move(run);
            if (fallback.CanResume()) break;
        }
    }
    return fallback;
}
