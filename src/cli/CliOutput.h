#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class RunHistory;
class RunRecord;

// The formats of -o, chosen by the file's name (or by --format).
enum class OutputFormat { Csv, Txt, JsonLines, Xlsx };

std::optional<OutputFormat> OutputFormatOf(const QString& fileName);
// By its name for --format: csv, txt, jsonl or xlsx, in either letter case.
std::optional<OutputFormat> OutputFormatNamed(const QString& name);

// What a run leaves behind for an output to write: its record and, when the
// history is on, what the history says of it. Both outlive the output's
// pieces and do not change while they are read.
struct RunResults {
    const RunRecord& record;
    const RunHistory* history = nullptr;
};

// One file a run writes at its end (-o in each format, --missed, --changes),
// made from the run's results.
class CliOutput {
public:
    virtual ~CliOutput() = default;
    // Writes it to `path` ("-": standard output where the format allows);
    // says why on standard error and gives false when it cannot.
    virtual bool WriteTo(const QString& path, const RunResults& results) const = 0;
};

// An output whose bytes come in pieces, so that a million lines need not be
// in memory whole; written as WriteOutput writes them.
class PiecesOutput : public CliOutput {
public:
    // The bytes in pieces, then an empty piece (for WriteFileReplacing).
    virtual std::function<QByteArray()> Pieces(const RunResults& results) const = 0;
    bool WriteTo(const QString& path, const RunResults& results) const override;
};

std::unique_ptr<CliOutput> OutputFor(OutputFormat format);
// JSON Lines: one object per line of the list, in list order, with the CSV's
// columns under fixed English keys (domain, filing, result, note, change,
// previous_filing, previous_time); result and change as English words, null
// for an empty cell or a column the run does not have.
// The domains without an answer, one per line.
std::unique_ptr<CliOutput> MissedOutput();
// The lines whose answer changed against the history (新备案, 备案注销,
// 备案号变更), in list order, one per line: domain, change, previous filing,
// filing now, separated by tabs (a tab or line break inside a field becomes a
// space). Nothing without the history.
std::unique_ptr<CliOutput> ChangesOutput();

// Writes `pieces` to `path`, replacing it whole, or to standard output for
// "-"; says why on standard error and gives false when it cannot.
bool WriteOutput(const QString& path, const std::function<QByteArray()>& pieces);
