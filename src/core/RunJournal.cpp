#include "core/RunJournal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <chrono>
#include <utility>

#include "core/FileWrite.h"
#include "core/JournalFormat.h"
#include "core/JournalRun.h"

using namespace JournalFormat;

namespace {

// A kill loses at most what was appended since the last write; a power cut
// at most what was written since the last sync.
constexpr auto kWriteEvery = std::chrono::milliseconds(500);
constexpr auto kSyncEvery = std::chrono::seconds(2);
// Records waiting beyond this are written at once: the buffer that takes
// them then never grows (and is never copied) on the appending thread, at
// any rate of answers.
constexpr size_t kWriteAtBytes = size_t(1) << 20;

void PutSettings(std::string& out, Type type, const RunSettings& settings) {
    const qsizetype start = Open(out, type);
    const RunSettings s = settings.Clamped();
    Put<qint32>(out, qint32(s.IntervalMs()));
    Put<qint32>(out, s.retries);
    Put<qint32>(out, s.retryWaitS);
    out.push_back(char(s.autoPace ? 1 : 0));
    Finish(out, start);
}

void PutUtf16(std::string& out, const QString& text) {
    const size_t at = out.size();
    out.resize(at + size_t(text.size()) * 2);
    qToLittleEndian<char16_t>(text.constData(), text.size(), out.data() + at);
}

// The header and the list record, written from the list itself: at a million
// lines a serialized copy is tens of MB, and its buffer would stay with the
// writer for the whole run. 0 or the error.
int WriteList(int fd, const QString& list) {
    std::string head = Header();
    const qsizetype start = Open(head, Type::List);
    const qsizetype bytes = list.size() * 2;
    qToLittleEndian(quint32(bytes), head.data() + start);
    const char* body = reinterpret_cast<const char*>(list.constData());
    std::string swapped;  // big-endian hosts only
    if constexpr (Q_BYTE_ORDER == Q_BIG_ENDIAN) {
        PutUtf16(swapped, list);
        body = swapped.data();
    }
    std::string check;
    Put<quint32>(check, Crc(Crc(0, head.data() + start, kRecordHead), body, bytes));
    if (const int error = WriteFully(fd, head.data(), head.size())) return error;
    if (const int error = WriteFully(fd, body, size_t(bytes))) return error;
    return WriteFully(fd, check.data(), check.size());
}

}  // namespace

QString RunJournal::DefaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/journal");
}

RunJournal::RunJournal(const QString& folder) : folder_(folder) {}

RunJournal::~RunJournal() {
    Close();
    SyncPrevious();
}

void RunJournal::SetFailureHandler(FailureHandler handler) {
    onFailure_ = std::move(handler);
}

bool RunJournal::Begin(const QString& listText, const RunSettings& settings,
                       const QString& supersedes) {
    // 开始 does not wait for the disk: the new writer syncs the last file.
    StopWriter(false);
    failed_ = false;
    reported_ = false;
    const QString previous = std::exchange(path_, QString());
    if (!QDir().mkpath(folder_)) {
        SyncPrevious();
        Fail(QStringLiteral("cannot make the folder %1").arg(folder_));
        return false;
    }
    // Made under a name readers and pruners skip, and given its own once locked.
    const QString stem =
        QStringLiteral("%1/run-%2-%3")
            .arg(folder_,
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")))
            .arg(::getpid());
    std::shared_ptr<LockedFile> file;
    QString path;
    int error = 0;
    for (int n = 0; !file && n < 100; ++n) {
        path = n ? QStringLiteral("%1-%2.journal").arg(stem).arg(n)
                 : stem + QStringLiteral(".journal");
        const QByteArray made = QFile::encodeName(path + QStringLiteral(".new"));
        file = LockedFile::Create(path + QStringLiteral(".new"));
        if (!file) {
            error = errno;
            if (error == EEXIST) continue;
            break;
        }
        // link() never replaces: another run of this process in the same
        // millisecond keeps its journal, and this one takes the next name.
        error = ::link(made.constData(), QFile::encodeName(path).constData()) == 0 ? 0 : errno;
        if (error == EPERM || error == EOPNOTSUPP)  // a file system without hard links
            error =
                ::rename(made.constData(), QFile::encodeName(path).constData()) == 0 ? 0 : errno;
        ::unlink(made.constData());
        if (error) file.reset();
        if (error && error != EEXIST) break;
    }
    if (!file) {
        SyncPrevious();
        Fail(QStringLiteral("cannot create %1: %2").arg(path, qt_error_string(error)));
        return false;
    }
    path_ = path;
    {
        // On the writer's thread: reading every unfinished journal of the
        // folder can take a second, and the caller (开始) must not wait.
        std::lock_guard lock(mutex_);
        prune_ = {previous, supersedes};
    }
    return StartNew(std::move(file), path, listText, settings);
}

bool RunJournal::BeginAt(const QString& path, const QString& listText,
                         const RunSettings& settings) {
    Close();
    failed_ = false;
    reported_ = false;
    path_.clear();
    const QString made = path + QStringLiteral(".new");
    const QByteArray madeName = QFile::encodeName(made);
    // A new file left by a killed run is stale once nobody holds it.
    if (const auto stale = LockedFile::Open(made, false)) ::unlink(madeName.constData());
    auto file = LockedFile::Create(made);
    if (!file) {
        Fail(QStringLiteral("cannot create %1: %2").arg(made, qt_error_string(errno)));
        return false;
    }
    // The journal of a run still going is not replaced under it.
    const bool exists = QFileInfo::exists(path);
    if (exists && !LockedFile::Open(path, false)) {
        const int error = errno;
        ::unlink(madeName.constData());
        Fail(error == EWOULDBLOCK
                 ? QStringLiteral("%1 is in use by another run").arg(path)
                 : QStringLiteral("cannot open %1: %2").arg(path, qt_error_string(error)));
        return false;
    }
    if (::rename(madeName.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(madeName.constData());
        Fail(QStringLiteral("cannot create %1: %2").arg(path, qt_error_string(error)));
        return false;
    }
    return StartNew(std::move(file), path, listText, settings);
}

bool RunJournal::StartNew(std::shared_ptr<LockedFile> file, const QString& path,
                          const QString& listText, const RunSettings& settings) {
    {
        std::lock_guard lock(mutex_);
        pendingList_ = listText;
        listPending_ = true;
        completing_ = false;
        PutSettings(pending_, Type::Settings, settings);
    }
    return Start(std::move(file), path);
}

bool RunJournal::Resume(const JournalRun& run, const RunSettings& settings) {
    Close();
    failed_ = false;
    reported_ = false;
    path_.clear();
    // Only the lock held since the read keeps another resumer from appending
    // what the truncation below would cut.
    auto file = run.file_;
    if (!run.CanResume() || !file) {
        Fail(QStringLiteral("cannot continue the journal %1%2")
                 .arg(run.Path(),
                      run.Problem().isEmpty() ? QString() : QStringLiteral(": ") + run.Problem()));
        return false;
    }
    // What the reader did not trust goes, or new records would follow it and
    // be lost to the next reader too.
    if (::ftruncate(file->Fd(), run.trustedEnd_) != 0 || ::lseek(file->Fd(), 0, SEEK_END) < 0) {
        Fail(QStringLiteral("cannot continue %1: %2").arg(run.Path(), qt_error_string(errno)));
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        completing_ = false;
        PutSettings(pending_, Type::Resume, settings);
    }
    return Start(std::move(file), run.Path());
}

bool RunJournal::Continue(const RunSettings& settings) {
    if (!file_) {
        if (path_.isEmpty()) return false;
        const QString path = path_;
        return Resume(JournalRun::Take(path), settings);
    }
    if (Failed()) return false;
    std::lock_guard lock(mutex_);
    completing_ = false;
    PutSettings(pending_, Type::Resume, settings);
    return true;
}

bool RunJournal::Start(std::shared_ptr<LockedFile> file, const QString& path) {
    file_ = std::move(file);
    path_ = path;
    stop_ = false;
    writer_ = std::thread(&RunJournal::WriterLoop, this);
    wake_.notify_one();
    return true;
}

void RunJournal::AddLine(int entry, const QString& domain) {
    if (!file_ || Failed()) return;
    std::lock_guard lock(mutex_);
    const qsizetype start = Open(pending_, Type::Line);
    Put<qint32>(pending_, entry);
    Put<quint32>(pending_, quint32(domain.size()));
    PutUtf16(pending_, domain);
    Finish(pending_, start);
    WakeIfFull();
}

void RunJournal::Append(int entry, const QString& domain, const Kesta::Result& result) {
    if (!file_ || Failed()) return;
    std::lock_guard lock(mutex_);
    const qsizetype start = Open(pending_, Type::Outcome);
    Put<qint32>(pending_, entry);
    pending_.push_back(char(result.outcome));
    pending_.push_back(char(result.reason));
    Put<quint16>(pending_, quint16(result.httpStatus));
    Put<qint32>(pending_, result.retryAfterS);
    Put<quint32>(pending_, quint32(domain.size()));
    Put<quint32>(pending_, quint32(result.filing.size()));
    PutUtf16(pending_, domain);
    PutUtf16(pending_, result.filing);
    Finish(pending_, start);
    WakeIfFull();
}

void RunJournal::WakeIfFull() {
    // Once, as the records cross the mark; the writer takes them all.
    if (pending_.size() >= kWriteAtBytes && !writeAsked_) {
        writeAsked_ = true;
        wake_.notify_one();
    }
}

void RunJournal::Complete() {
    if (!file_) return;
    {
        std::lock_guard lock(mutex_);
        completing_ = true;
        if (!Failed()) Finish(pending_, Open(pending_, Type::Completed));
    }
    wake_.notify_one();
}

void RunJournal::Flush() {
    if (!file_) return;
    std::unique_lock lock(mutex_);
    const quint64 ticket = ++requested_;
    wake_.notify_one();
    written_.wait(lock, [&] { return done_ >= ticket || stop_; });
}

void RunJournal::Close() {
    StopWriter(true);
}

void RunJournal::StopWriter(bool sync) {
    if (!file_) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        syncAtStop_ = sync;
    }
    wake_.notify_one();
    writer_.join();
    // A file that failed is not worth a sync.
    if (!sync && !Failed()) previous_ = file_;
    file_.reset();
    std::lock_guard lock(mutex_);
    pending_.clear();
    pendingList_.clear();
    listPending_ = false;
}

void RunJournal::SyncPrevious() {
    if (!previous_) return;
    if (RunJournalTesting::beforeSync) RunJournalTesting::beforeSync();
    ::fdatasync(previous_->Fd());
    previous_.reset();
}

void RunJournal::Fail(const QString& reason) {
    failed_ = true;
    if (!reported_.exchange(true) && onFailure_) onFailure_(reason);
}

void RunJournal::WriterLoop() {
    // Before pruning: the previous file is held until it is synced.
    SyncPrevious();
    const int fd = file_->Fd();
    auto lastSync = std::chrono::steady_clock::now();
    bool unsynced = false;
    bool markedAfterFailure = false;
    std::string out;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, kWriteEvery, [&] {
            return stop_ || listPending_ || prune_ || requested_ > done_ ||
                   pending_.size() >= kWriteAtBytes ||
                   (completing_ && Failed() && !markedAfterFailure);
        });
        const bool stop = stop_;
        const bool syncAtStop = syncAtStop_;
        const bool completing = completing_;
        const quint64 ticket = requested_;
        out.clear();
        int listError = 0;
        if (listPending_) {
            const QString list = std::move(pendingList_);
            listPending_ = false;
            lock.unlock();
            listError = Failed() ? 0 : WriteList(fd, list);
            unsynced = true;
            lock.lock();
        }
        if (prune_) {
            const auto [previous, supersedes] = *std::exchange(prune_, std::nullopt);
            lock.unlock();
            PruneOthers(previous, supersedes);
            lock.lock();
        }
        // A swap, so the appending thread never waits for a copy.
        out.swap(pending_);
        writeAsked_ = false;
        lock.unlock();

        if (listError)
            Fail(QStringLiteral("cannot write %1: %2").arg(path_, qt_error_string(listError)));
        if (!out.empty() && !Failed()) {
            if (const int error = WriteFully(fd, out.data(), out.size())) {
                Fail(QStringLiteral("cannot write %1: %2").arg(path_, qt_error_string(error)));
            }
            unsynced = true;
        }
        if (completing && Failed() && !markedAfterFailure) {
            MarkCompletedAfterFailure(fd);
            markedAfterFailure = true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (unsynced && !Failed() && (stop ? syncAtStop : now - lastSync >= kSyncEvery)) {
            if (RunJournalTesting::beforeSync) RunJournalTesting::beforeSync();
            ::fdatasync(fd);
            lastSync = now;
            unsynced = false;
        }

        lock.lock();
        done_ = std::max(done_, ticket);
        written_.notify_all();
        if (stop) return;
    }
}

void RunJournal::MarkCompletedAfterFailure(int fd) {
    // Readers look for the mark at the file's very end, so it counts even
    // after a torn record.
    std::string mark;
    Finish(mark, Open(mark, Type::Completed));
    struct stat st {};
    if (::fstat(fd, &st) == 0 &&
        ::pwrite(fd, mark.data(), mark.size(), st.st_size) == qsizetype(mark.size()) &&
        ::fdatasync(fd) == 0)
        return;
    ::unlink(QFile::encodeName(path_).constData());
}

void RunJournal::PruneOthers(const QString& previous, const QString& supersedes) const {
    const QDir dir(folder_);
    // Also a new file left by a process killed before it had its name.
    const QStringList patterns{QStringLiteral("*.journal"), QStringLiteral("*.journal.new")};
    for (const QString& name : dir.entryList(patterns, QDir::Files)) {
        const QString path = dir.filePath(name);
        if (path == path_) continue;
        // Held by a live process: not ours to remove.
        const auto held = LockedFile::Open(path, false);
        if (!held) continue;
        bool remove = name.endsWith(QStringLiteral(".new"));
        if (!remove && VersionOf(held->Fd()) <= kVersion) {
            remove = EndsCompleted(held->Fd());
            if (!remove) {
                JournalRun run;
                run.Parse(held->Fd());
                // A run the user was never shown may still be wanted, and
                // what this version cannot read is a later version's.
                remove = run.state_ == JournalRun::State::Resumable
                             ? run.Completed() || path == previous || path == supersedes
                             : run.damaged_;
            }
        }
        if (remove) QFile::remove(path);
    }
}
