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

RunSettings SettingsAt(const char* at) {
    RunSettings settings;
    settings.intervalS = Get<qint32>(at) / 1000.0;
    settings.retries = Get<qint32>(at + 4);
    settings.retryWaitS = Get<qint32>(at + 8);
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

QString Utf16At(const char* at, quint32 units) {
    QString text(qsizetype(units), Qt::Uninitialized);
    qFromLittleEndian<char16_t>(at, units, text.data());
    return text;
}

}  // namespace

void JournalRun::CannotResume(const QString& problem) {
    state_ = State::CannotResume;
    problem_ = problem;
    list_.clear();
    records_.clear();
    outcomeAt_.clear();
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

void JournalRun::Parse(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return CannotResume(qt_error_string(errno));
    const qint64 fileSize = st.st_size;
    char header[kHeaderSize];
    if (fileSize < kHeaderSize || !ReadAt(fd, header, kHeaderSize, 0) ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return CannotResume(QStringLiteral("not a journal"));
    if (Get<quint32>(header + 12) != Crc(0, header, 12))
        return CannotResume(QStringLiteral("damaged header"));
    const quint32 version = Get<quint32>(header + 8);
    if (version > kVersion)
        return CannotResume(QStringLiteral("written by a newer version (%1)").arg(version));
    if (version != kVersion) return CannotResume(QStringLiteral("unknown version %1").arg(version));

    // The list is read straight into its string: at a million lines it is the
    // largest part of the file.
    char head[kRecordHead];
    if (!ReadAt(fd, head, kRecordHead, kHeaderSize) || head[4] != char(Type::List))
        return CannotResume(QStringLiteral("no list"));
    const qint64 listBytes = Get<quint32>(head);
    const qint64 listEnd = kHeaderSize + kRecordOverhead + listBytes;
    if (listBytes % 2 != 0 || listEnd > fileSize)
        return CannotResume(QStringLiteral("damaged list"));
    list_ = QString(qsizetype(listBytes / 2), Qt::Uninitialized);
    char check[4];
    if (!ReadAt(fd, list_.data(), listBytes, kHeaderSize + kRecordHead) ||
        !ReadAt(fd, check, 4, listEnd - 4) ||
        Get<quint32>(check) != Crc(Crc(0, head, kRecordHead), list_.constData(), listBytes))
        return CannotResume(QStringLiteral("damaged list"));
    qFromLittleEndian<char16_t>(list_.constData(), list_.size(), list_.data());

    records_.resize(qsizetype(fileSize - listEnd));
    if (!ReadAt(fd, records_.data(), records_.size(), listEnd))
        return CannotResume(QStringLiteral("cannot read: %1").arg(qt_error_string(errno)));
    state_ = State::Resumable;

    // Every whole record that passes its check, up to the first that does not.
    const char* data = records_.constData();
    const qsizetype size = records_.size();
    qsizetype at = 0;
    while (size - at >= kRecordOverhead) {
        const qint64 body = Get<quint32>(data + at);
        if (body > size - at - kRecordOverhead) break;
        const qsizetype end = at + kRecordHead + qsizetype(body);
        if (Get<quint32>(data + end) != Crc(0, data + at, end - at)) break;
        const char* b = data + at + kRecordHead;
        const Type type = Type(data[at + 4]);
        if (type == Type::Outcome) {
            if (!OutcomeIsSound(b, body)) break;
            outcomeAt_.push_back(at + kRecordHead);
        } else if (type == Type::Settings || type == Type::Resume) {
            if (body != kSettingsSize) break;
            settings_ = SettingsAt(b);
            if (type == Type::Resume) {
                ++resumes_;
                completed_ = false;
            }
        } else if (type == Type::Completed) {
            completed_ = true;
        }  // a record this version does not know is skipped
        at = end + 4;
    }
    trustedEnd_ = listEnd + at;
}

JournalEntry JournalRun::At(int k) const {
    const char* b = records_.constData() + outcomeAt_[size_t(k)];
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

void JournalRun::ReleaseContents() {
    list_ = QString();
    records_ = QByteArray();
    outcomeAt_ = {};
}

JournalRun JournalRun::LoadLast(const QString& folder) {
    QFileInfoList journals = QDir(folder).entryInfoList({QStringLiteral("*.journal")}, QDir::Files);
    std::sort(journals.begin(), journals.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const auto ta = a.lastModified(), tb = b.lastModified();
        return ta != tb ? ta > tb : a.fileName() > b.fileName();
    });
    for (const QFileInfo& info : journals) {
        auto file = LockedFile::Open(info.filePath(), true);
        if (!file || EndsCompleted(file->Fd())) continue;  // a live run's, or done
        JournalRun run;
        run.path_ = info.filePath();
        run.Parse(file->Fd());
        if (run.completed_) continue;
        run.file_ = std::move(file);
        return run;
    }
    return {};
}
