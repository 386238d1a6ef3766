#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

#include "cli/CliOutput.h"
#include "core/RunSettings.h"

// Exit statuses, as --help and domvela-cli(1) give them.
namespace CliStatus {
constexpr int kAnswered = 0;
constexpr int kMissed = 1;
constexpr int kUsage = 2;           // nothing asked, nothing written
constexpr int kWriteFailed = 3;     // the output, the missed list or the journal
constexpr int kServiceDown = 4;     // no answer at all, and the service is why
constexpr int kChangesUnknown = 5;  // --changes, and the history could not be used
constexpr int kInterrupted = 130;
}  // namespace CliStatus

// The command line as a plain value, every option checked: the values in
// their ranges, the options that go together, the files to write writable
// and the journal one that may be replaced.
struct CliOptions {
    QStringList files;                   // the lists; none: standard input
    QString resumePath;                  // --resume: the journal to continue
    QString journalPath;                 // --journal
    QString outputPath;                  // -o: empty for the result lines on standard output
    std::optional<OutputFormat> format;  // of outputPath
    QString missedPath;
    QString changesPath;  // --changes: "-" for standard output
    // The history of answers: kept unless --no-history, in the window's
    // unless --history names another.
    bool history = true;
    QString historyPath;
    int maxAgeDays = 0;  // --max-age: answers younger than this stand for a lookup
    int keepDays = 0;    // --keep-days: answers last found longer ago are dropped (0: kept)
    int jobs = 1;
    // Set only where given: on --resume the journal's settings stand for the rest.
    std::optional<double> intervalS;
    std::optional<int> retries;
    std::optional<int> retryWaitS;
    std::optional<bool> autoPace;  // the last of --auto-pace and --no-auto-pace
    // --give-up: minutes of nothing but refusals before the run stops (0:
    // never); a decimal number, so that a minute need not be the least.
    std::optional<double> giveUpMin;
    bool tidy = false;
    bool mainDomain = false;  // --main-domain: the tidy, then each host's main domain
    bool progress = false;
    bool quiet = false;

    // Whether the result lines go to standard output (no other output took it).
    bool LinesOut() const;
    // The options that say what the run writes and where, as given: those a
    // command resuming the run needs to write the same.
    QStringList OutputArguments() const;
    // The command that continues the run journaled in `journal` and writes
    // what this one writes, quoted for a shell.
    QString ResumeCommand(const QString& journal) const;
    // `base` with the options given on the command line over it.
    RunSettings SettingsOver(RunSettings base) const;
    // The give-up time of the run in milliseconds: --give-up, else the
    // settings' minutes.
    qint64 GiveUpMs(const RunSettings& settings) const;
};

// What the program does instead of a run: print `out` (--help, --version) or
// `err` (a refusal, whole lines), and leave with `status`.
struct CliExit {
    int status = CliStatus::kAnswered;
    QString out;
    QString err;
};

// The window's history of answers, which the program shares by default.
QString DefaultHistoryPath();

// `arguments` with the program's name first, as QCoreApplication::arguments.
std::variant<CliOptions, CliExit> ParseCommandLine(const QStringList& arguments);
