#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/Lookup.h"
#include "core/RunSettings.h"

class JournalRun;

// For tests only: runs on the journal's thread before each sync of a file.
struct RunJournalTesting {
    static inline std::function<void()> beforeSync;
};
namespace JournalFormat {
class LockedFile;
}

// Writes a run's journal: from its start the list, the settings and each
// line's outcome, so that a run killed at any moment can be shown again and
// continued (JournalRun reads it back).
//
// Appending only adds to memory under a short lock; a thread of the journal's
// own hands the bytes to the kernel every half second (a kill loses at most
// that much) and syncs them to the disk every two seconds, so the caller's
// thread never waits for the disk. Each run writes a file of its own, locked
// while it is written, so two processes never write one journal. A failure
// (no folder, no permission, a full disk) is reported once through the
// failure handler, on whichever thread met it; after that the journal does
// nothing until the next Begin or Resume, and the run goes on without it.
class RunJournal {
public:
    using FailureHandler = std::function<void(const QString& reason)>;

    // The journals' folder under the user's data folder.
    static QString DefaultFolder();

    explicit RunJournal(const QString& folder = DefaultFolder());
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // The handler may run on the journal's thread and must not call back into
    // the journal (a window posts the news to its own thread).
    void SetFailureHandler(FailureHandler handler);

    // A new run in a new journal file, without waiting for the disk: the
    // previous run's file is synced and let go on the journal's thread. It
    // supersedes this journal's earlier
    // run and the restored run at `supersedes` (let go of that JournalRun
    // first): their journals are removed, with the folder's completed or
    // damaged ones, when no live process holds them (on the journal's thread:
    // done by the next Flush or Close). A run the user was never offered,
    // and a journal this version cannot read, stay. False when the journal
    // could not be started (reported); the run then journals nothing.
    bool Begin(const QString& listText, const RunSettings& settings,
               const QString& supersedes = QString());
    // A new run in the journal file named by `path`, replacing one that no
    // live process holds; nothing else is pruned. False when it cannot
    // (reported).
    bool BeginAt(const QString& path, const QString& listText, const RunSettings& settings);
    // 继续查询 of a run read back under its lock (JournalRun::LoadLast or
    // Take): appends to the same file, after dropping what its reader did not
    // trust (a torn last record). False when it cannot (reported), also for a
    // run read without the lock or one this version can only show.
    bool Resume(const JournalRun& run, const RunSettings& settings);

    // 继续查询 of this journal's own run (no restore between): the same file,
    // open or taken again. False, journaling nothing, when the last Begin or
    // Resume failed: that run has no journal of its own.
    bool Continue(const RunSettings& settings);

    // A line the list at the run's start did not hold so (added or changed
    // since), as it is dispatched: a restore needs its domain even when its
    // answer never came.
    void AddLine(int entry, const QString& domain);
    // A line's outcome as it arrives.
    void Append(int entry, const QString& domain, const Kesta::Result& result);
    // The run completed: a journal that ends so is not restored. After a
    // failed write the mark is still attempted at the file's end, and where
    // even that fails the journal is removed: kept, it would be restored as
    // an unfinished run.
    void Complete();

    // Hands everything appended so far to the kernel and waits until it has.
    void Flush();
    // Writes what is left, syncs it (on the calling thread's time) and lets
    // the file go.
    void Close();

    bool IsOpen() const { return bool(file_); }
    bool Failed() const { return failed_.load(std::memory_order_relaxed); }
    QString Path() const { return path_; }

private:
    bool Start(std::shared_ptr<JournalFormat::LockedFile> file, const QString& path);
    bool StartNew(std::shared_ptr<JournalFormat::LockedFile> file, const QString& path,
                  const QString& listText, const RunSettings& settings);
    // Stops the writer once it has written what is left; with `sync`, it
    // syncs the file too, else the next writer does (previous_).
    void StopWriter(bool sync);
    void SyncPrevious();
    void Fail(const QString& reason);
    // With mutex_ held, after a record went into pending_.
    void WakeIfFull();
    void WriterLoop();
    void MarkCompletedAfterFailure(int fd);
    void PruneOthers(const QString& previous, const QString& supersedes) const;

    const QString folder_;
    QString path_;
    std::shared_ptr<JournalFormat::LockedFile> file_;
    FailureHandler onFailure_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> reported_{false};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::string pending_;      // appended, not yet handed to the writer
    bool writeAsked_ = false;  // pending_ is full and the writer told so
    QString pendingList_;      // the list, serialized on the writer's thread
    bool listPending_ = false;
    // The journals a new run supersedes, pruned on the writer's thread.
    std::optional<std::pair<QString, QString>> prune_;
    bool completing_ = false;  // Complete() since the last start or 继续查询
    bool stop_ = false;
    bool syncAtStop_ = true;
    // The previous run's file, written but not synced yet: the next writer
    // syncs it first, before it prunes.
    std::shared_ptr<JournalFormat::LockedFile> previous_;
    quint64 requested_ = 0;  // flush requests made and done
    quint64 done_ = 0;
    std::thread writer_;
};
