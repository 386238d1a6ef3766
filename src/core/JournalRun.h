#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

#include "core/Lookup.h"
#include "core/RunSettings.h"

namespace JournalFormat {
class LockedFile;
}

// One line's outcome as the journal kept it.
struct JournalEntry {
    int entry = -1;  // the line's number in the run's dispatch order
    QString domain;  // as its worker read it
    Kesta::Result result;
};

// The domain of a line the list at the run's start did not hold so (added or
// changed during the run), as it was dispatched.
struct JournalLine {
    int entry = -1;
    QString domain;
};

// What a run's journal holds, read back: what a window or a command-line run
// needs to show the run again and to continue it. Reading never throws and
// never holds more than the list and the records it keeps: a journal cut
// short keeps every whole record before the cut (a kill leaves a torn last
// record); one with a sound record this version cannot read is shown but not
// continued; one whose header or list cannot be trusted or read, or that a
// newer program wrote, cannot be resumed.
class JournalRun {
public:
    enum class State {
        None,          // no journal to restore
        Resumable,     // the list and what came after it are trusted
        CannotResume,  // a damaged or unreadable header or list, or a newer version
        ReadOnly,      // holds a sound record this version cannot read: shown, not continued
    };

    // Reads one journal file, locked or not: for looking, not for continuing.
    static JournalRun Read(const QString& path);
    // Locks one journal file, then reads it through the same descriptor, so
    // that nobody appends between the read and RunJournal::Resume; cannot be
    // resumed while another process holds it.
    static JournalRun Take(const QString& path);
    // The last run of the folder to restore: its newest journal that no live
    // process holds, whose run did not complete and that can be resumed; else
    // the newest that can be shown, else the newest of this version that
    // cannot be read. A newer version's is left to it. The journal stays locked
    // while this object (or a copy of it) lives, so another window does not
    // restore it too; RunJournal::Resume takes the lock over.
    static JournalRun LoadLast(const QString& folder);

    State Status() const { return state_; }
    bool CanResume() const { return state_ == State::Resumable; }
    // Why it cannot be resumed, for a log (English).
    const QString& Problem() const { return problem_; }
    const QString& Path() const { return path_; }

    const QString& ListText() const { return list_; }
    // The settings of the run's latest start or 继续查询.
    const RunSettings& Settings() const { return settings_; }
    // Whether the run's last word was its completion.
    bool Completed() const { return completed_; }
    // How many times 继续查询 began.
    int Resumes() const { return resumes_; }

    // The outcomes, in the order they arrived.
    int Count() const { return int(outcomeAt_.size()); }
    JournalEntry At(int k) const;
    int EntryAt(int k) const;  // At(k).entry, without its texts
    // The lines that the list at the start did not hold so, in journal order.
    int LineCount() const { return int(lineAt_.size()); }
    JournalLine LineAt(int k) const;

    // Frees the list and the outcomes once they have been read (a million-line
    // journal's are well over 100 MB); the lock and what RunJournal::Resume
    // needs stay. Count() is 0 and ListText() empty afterwards.
    void ReleaseContents();

private:
    friend class RunJournal;

    void Parse(int fd);
    void ParseRecords(int fd, qint64 listEnd, qint64 fileSize);
    void CannotResume(const QString& problem, bool damaged = false);

    State state_ = State::None;
    QString problem_;
    QString path_;
    QString list_;
    RunSettings settings_;
    bool completed_ = false;
    int resumes_ = 0;
    QByteArray bodies_;                 // the outcome and line records' bodies
    std::vector<qsizetype> outcomeAt_;  // where each outcome's body starts in bodies_
    std::vector<qsizetype> lineAt_;     // where each line's body starts in bodies_
    qint64 trustedEnd_ = 0;             // the file's length up to the last trusted record
    // This version's journal, past repair: a new run may remove it.
    bool damaged_ = false;
    std::shared_ptr<JournalFormat::LockedFile> file_;
};
