// Reading a run's journal back as a restore does: the file, the record
// replayed from it, and the CSV and missed list made of that record.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/JournalFormat.h"
#include "core/JournalRun.h"
#include "core/ResultExport.h"
#include "core/RunRecord.h"
#include "core/TextLines.h"

namespace {

using namespace JournalFormat;

// Gives the header and every whole record a sound check, so that mutations
// reach what lies behind the checks: the records' contents.
void Reseal(std::string& bytes) {
    if (qsizetype(bytes.size()) < kHeaderSize) return;
    char* at = bytes.data();
    qToLittleEndian(Crc(0, at, 12), at + 12);
    qsizetype pos = kHeaderSize;
    while (qsizetype(bytes.size()) - pos >= kRecordOverhead) {
        const qint64 body = Get<quint32>(at + pos);
        if (body > qsizetype(bytes.size()) - pos - kRecordOverhead) break;
        const qsizetype end = pos + kRecordHead + qsizetype(body);
        qToLittleEndian(Crc(0, at + pos, end - pos), at + end);
        pos = end + 4;
    }
}

}  // namespace

// The first byte chooses whether the rest is read as it is or resealed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) Reseal(bytes);
    // A file in memory, read through its path as the program reads one.
    const int fd = memfd_create("journal", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += size_t(n);
    }
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    const JournalRun run = JournalRun::Take(path);
    if (run.Status() == JournalRun::State::None) std::abort();
    // What cannot be resumed keeps nothing to show.
    if (run.Status() == JournalRun::State::CannotResume &&
        (run.Count() != 0 || !run.ListText().isEmpty() || run.Problem().isEmpty()))
        std::abort();

    TextLines list;
    list.SetText(run.ListText());
    RunRecord record;
    record.Start(list);
    int answers = 0;
    const int withOutcome = record.Replay(run, [&](const JournalEntry&) { ++answers; });
    if (withOutcome > record.Count() || answers != record.AnsweredCount() ||
        record.Count() < list.Count())
        std::abort();

    const QByteArray csv = ResultExport::Csv(record);
    QByteArray pieces;
    const auto next = ResultExport::CsvPieces(record, 64);
    for (QByteArray piece = next(); !piece.isEmpty(); piece = next()) pieces += piece;
    if (pieces != csv) std::abort();
    ResultExport::NoAnswerText(record);
    ::close(fd);
    return 0;
}
