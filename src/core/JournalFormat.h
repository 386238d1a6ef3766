#pragma once

#include <QtEndian>
#include <QtGlobal>
#include <memory>
#include <string>

class QString;

// The run journal's file: a header, then records appended one after another.
//
//   header  "DVJOURNL", u32 version, u32 CRC-32 of the 12 bytes before
//   record  u32 body size, u8 type, body, u32 CRC-32 of size, type and body
//
// Little-endian numbers; texts are UTF-16 code units, so every QString comes
// back exactly as it went in. The first record is the run's list; a record
// that is cut short or fails its check ends what a reader trusts. A sound
// record that a reader cannot read (a later version's) leaves the journal to
// that version: shown, never continued or removed.
namespace JournalFormat {

inline constexpr char kMagic[8] = {'D', 'V', 'J', 'O', 'U', 'R', 'N', 'L'};
inline constexpr quint32 kVersion = 1;
inline constexpr qsizetype kHeaderSize = 16;
inline constexpr qsizetype kRecordHead = 5;  // size and type
inline constexpr qsizetype kRecordOverhead = kRecordHead + 4;
// The fixed part of an outcome: entry, outcome, reason, HTTP status,
// Retry-After, domain length, filing length.
inline constexpr qsizetype kOutcomeFixed = 4 + 1 + 1 + 2 + 4 + 4 + 4;
// The settings this version writes: interval ms, retries, retry wait s, and
// automatic pace (one byte). A settings record of the first three alone, as
// the first version wrote it, runs without automatic pace; a later version
// may add fields after them.
inline constexpr qsizetype kSettingsSize = 13;
inline constexpr qsizetype kSettingsSizeV1 = 12;
// A record body longer than the list record's end plus twice this is damage:
// a domain is a line of a list, a filing text is cut from at most 16 MiB.
inline constexpr qint64 kMaxRecordBody = qint64(64) << 20;
// A line's entry and domain length, then the domain.
inline constexpr qsizetype kLineFixed = 4 + 4;

enum class Type : quint8 {
    List = 1,       // the whole list text
    Settings = 2,   // the settings of the run from its start
    Outcome = 3,    // one line's outcome
    Resume = 4,     // 继续查询 begins, with its settings
    Completed = 5,  // the run completed
    Line = 6,       // the domain of a line the list at the start did not hold so
};

quint32 Crc(quint32 crc, const void* data, qsizetype size);

template <typename T>
void Put(std::string& out, T value) {
    const T le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), sizeof le);
}
template <typename T>
T Get(const char* at) {
    return qFromLittleEndian<T>(at);
}

std::string Header();
// Starts a record of `type` in `out`; Finish fills in its size and check.
qsizetype Open(std::string& out, Type type);
void Finish(std::string& out, qsizetype start);

}  // namespace JournalFormat

namespace JournalFormat {

// An open journal file, locked (flock) for as long as any holder keeps it, so
// two processes never write one journal and a reader can tell a live run.
class LockedFile {
public:
    // Opens `path` and takes its lock without waiting; nothing when the file
    // cannot be opened or another open file holds the lock.
    static std::shared_ptr<LockedFile> Open(const QString& path, bool forWriting);
    // A new file of that name, locked before anyone else can look at it.
    static std::shared_ptr<LockedFile> Create(const QString& path);
    explicit LockedFile(int fd) : fd_(fd) {}
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_;
};

// Whether a journal ends with the completion marker: read from its tail only.
bool EndsCompleted(int fd);
// The version in a journal's header, or 0 when the header is not sound.
quint32 VersionOf(int fd);

}  // namespace JournalFormat
