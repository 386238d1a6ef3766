/*
 * Turns the argument list into a checked CliOptions, or into the text and status to leave with.
 * ParseCommandLine has the parser split the arguments, serves help and version, then hands the
 * rest to Checked, which reads the values, tests those that depend on each other and probes the
 * files to be written. A failed check throws a Refusal, caught in one place and turned into a
 * usage exit, so later checks may rely on earlier ones. The CliOptions methods work the other way:
 * they rebuild arguments for a resuming command and lay the given options over stored settings.
 */
#include "cli/CliOptions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <climits>
#include <cmath>

#include "cli/CliText.h"
#include "core/AnswerHistory.h"
#include "core/JournalRun.h"
#include "core/RunSettings.h"
#include "core/Version.h"

using CliText::SystemReason;

namespace {

// Thrown by the checks with the option or file at fault and why; ParseCommandLine makes it one
// error line.
struct Refusal {
    QString what;
    QString reason;
};

// The system's reason why `path` could not be written in place or replaced
// next to itself, or nothing when it can.
std::optional<QString> CannotWrite(const QString& path) {
    // Nothing is created or opened here. The checks go from the path being a directory to its
    // folder missing, the folder refusing new entries and an existing file refusing writes; the
    // first that applies gives the reason.
    const QFileInfo info(path);
    if (info.isDir()) return SystemReason(EISDIR);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    if (!QFileInfo(info.absolutePath()).isDir()) return SystemReason(ENOENT);
    // Making a file beside the target and renaming it over the target needs both write and search
    // permission on the folder.
    if (::access(folder.constData(), W_OK | X_OK) != 0) return SystemReason(errno);
    if (info.exists() && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return SystemReason(errno);
    return std::nullopt;
}

// Why a file cannot be the new run's journal: one that is not the journal of
// a finished run may be a run to resume or anything else, and is not replaced.
std::optional<QString> CannotBeJournal(const QString& path, const CliOptions& options) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat does not follow a link, so a symbolic link whose target is missing counts as existing
    // and does not pass as a free name. Failures other than ENOENT go on to the read as well.
    if (::lstat(name.constData(), &info) != 0 && errno == ENOENT) return std::nullopt;
    const JournalRun old = JournalRun::Read(path);
    if (old.CanResume() && old.Completed()) return std::nullopt;
    if (!old.CanResume())
        return Cli::tr(
            "is not the journal of a finished run; give another name, or remove the "
            "file first");
    // An unfinished journal may belong to a run still going. A shared lock asked for without
    // waiting fails with EWOULDBLOCK when another process holds the file exclusively; if it is
    // granted, closing the descriptor gives it back at once. A file that cannot be opened counts
    // as not held.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) ::close(fd);
    if (held) return Cli::tr("is in use by another run");
    return Cli::tr(
               "holds a run that did not finish; continue it with %1, or remove the file to "
               "start again")
        .arg(options.ResumeCommand(path));
}

int IntOption(const QCommandLineParser& parser, const QString& name, int low, int high) {
    bool ok = false;
    // toInt also reports failure for an empty value and for one beyond int, so "99999999999" is
    // refused like "abc" instead of wrapping. Both bounds are allowed values.
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < low || value > high) {
        throw Refusal{QStringLiteral("--") + name,
                      Cli::tr("'%1' is not a whole number from %2 to %3")
                          .arg(parser.value(name))
                          .arg(low)
                          .arg(high)};
    }
    return value;
}

// A number from 0 to `high`; `refusal` has the value as %1 and `high` as %2.
double NumberOption(const QCommandLineParser& parser, const QString& name, double high,
                    const QString& refusal) {
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || !(value >= 0 && value <= high))
        throw Refusal{QStringLiteral("--") + name, refusal.arg(parser.value(name)).arg(high)};
    return value;
}

void AddOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        Cli::tr("Looks up the ICP filing of each domain in FILEs (standard input when none or "
                "\"-\")\nand prints each result line in finishing order."));
    const RunSettings defaults;
    // Only --jobs has a default here, so Checked reads its value without asking whether it was
    // given. The other options with a value read as empty when left out, so the numeric ones need
    // an isSet test first.
    parser.addOptions({
        {{"j", "jobs"}, Cli::tr("Run N lookups at once (default 1)."), "N", "1"},
        {"interval", Cli::tr("Least time between two request starts (default 0)."), "SECONDS"},
        {"retries", Cli::tr("Ask a line without an answer up to N more times (default 0)."), "N"},
        {"retry-wait",
         Cli::tr("Wait before the first retry (default %1).").arg(defaults.retryWaitS), "SECONDS"},
        {"auto-pace",
         Cli::tr("Find the service's pace by itself: when it refuses or throttles, pause and go "
                 "on below the rate it allowed, never faster than --interval (the default).")},
        {"no-auto-pace", Cli::tr("Keep to --interval alone, as fast as it lets.")},
        {"give-up",
         Cli::tr("With --auto-pace, stop the run when the service has answered nothing but "
                 "refusals for MINUTES minutes (a decimal number, 0 to %1; 0: never; default "
                 "%2); the lines left stay not asked, for --resume.")
             .arg(RunSettings::kMaxGiveUpMin)
             .arg(defaults.giveUpMin),
         "MINUTES"},
        {"tidy", Cli::tr("Tidy the list first: trim, drop schemes, paths, ports and repeats.")},
        {"main-domain",
         Cli::tr("Tidy the list, then reduce each host to its main domain (the registrable "
                 "domain a filing is made for) and drop repeats.")},
        {{"o", "output"},
         Cli::tr("Write the results to FILE instead, as .csv, .txt, .jsonl (JSON Lines) or "
                 ".xlsx (Excel); \"-\": standard output, with --format."),
         "FILE"},
        {"format",
         Cli::tr("Write the results as FORMAT (csv, txt, jsonl or xlsx) whatever the name of "
                 "-o; without -o, on standard output instead of the result lines."),
         "FORMAT"},
        {"missed", Cli::tr("Write the domains without an answer to FILE, one per line."), "FILE"},
        {"changes",
         Cli::tr("Write the lines whose answer changed since the history's last answer to FILE "
                 "(\"-\": standard output), one per line: domain, change, old and new filing, "
                 "tab-separated."),
         "FILE"},
        {"history",
         Cli::tr("Keep the answers in the history FILE and compare with it (default %1), or "
                 "on a PostgreSQL server: postgresql://USER@HOST:PORT/DBNAME, the password "
                 "from ~/.pgpass (PGPASSFILE) or PGPASSWORD.")
             .arg(DefaultHistoryPath()),
         "FILE"},
        {"no-history", Cli::tr("Neither read nor keep the history of answers.")},
        {"max-age",
         Cli::tr("Answer a line from the history without asking when its answer is younger "
                 "than DAYS days (0 to 365, default 0: ask every line)."),
         "DAYS"},
        {"keep-days",
         Cli::tr("Drop the answers the history last found more than DAYS days ago (0 to 3650, "
                 "default 0: keep every answer)."),
         "DAYS"},
        {"journal",
         Cli::tr("Keep the run's journal in FILE, to resume it later; an existing FILE must "
                 "hold a finished run."),
         "FILE"},
        {"resume",
         Cli::tr("Continue the run journaled in FILE, asking only lines without an "
                 "answer."),
         "FILE"},
        {"progress", Cli::tr("Show progress on standard error even when it is not a terminal.")},
        {{"q", "quiet"}, Cli::tr("Show no progress and no summary.")},
        // Not addHelpOption: it lists Qt's own options too (--help-all).
        {{"h", "help"}, Cli::tr("Show the options and exit statuses and exit.")},
        {{"v", "version"}, Cli::tr("Show the version and exit.")},
    });
    parser.addPositionalArgument("FILE", Cli::tr("Files of domains, one per line."), "[FILE...]");
}

QString HelpText(const QCommandLineParser& parser) {
    return parser.helpText() +
           Cli::tr(
               "\nExit status:\n"
               "  0    every line got an answer (filed or not filed)\n"
               "  1    some lines got no answer\n"
               "  2    nothing was asked or written: a usage or input error, or no\n"
               "       lookup could be started\n"
               "  3    the output, the missed list or the journal could not be written\n"
               "  4    no line got an answer: the service could not be reached or\n"
               "       refused every request; or the run gave up (--give-up)\n"
               "  5    the changes of --changes are not known: the history could not\n"
               "       be read or written\n"
               "  130  interrupted by SIGINT or SIGTERM; what was done is written\n"
               "See domvela-cli(1).\n");
}

CliOptions Checked(const QCommandLineParser& parser) {
    CliOptions options;
    // The plain values come first, as the checks below compare them. An option left out reads as
    // an empty string, and so does one given an empty value, so `--journal ""` counts as no
    // journal.
    options.files = parser.positionalArguments();
    options.resumePath = parser.value(QStringLiteral("resume"));
    options.journalPath = parser.value(QStringLiteral("journal"));
    options.tidy = parser.isSet(QStringLiteral("tidy"));
    options.mainDomain = parser.isSet(QStringLiteral("main-domain"));
    options.progress = parser.isSet(QStringLiteral("progress"));
    options.quiet = parser.isSet(QStringLiteral("quiet"));
    // The options for output, history and pace stay allowed beside --resume; what is refused would
    // name a second list or journal, or reshape the list.
    if (!options.resumePath.isEmpty() && (!options.files.isEmpty() || options.tidy ||
                                          options.mainDomain || !options.journalPath.isEmpty()))
        throw Refusal{QStringLiteral("--resume"),
                      Cli::tr("takes its list and journal from the file; no FILE, "
                              "--tidy, --main-domain or --journal with it")};

    // The pace options are stored only when given: an empty optional tells SettingsOver to keep
    // the base value, whereas a typed 0 replaces it.
    if (parser.isSet(QStringLiteral("interval")))
        options.intervalS =
            NumberOption(parser, QStringLiteral("interval"), RunSettings::kMaxIntervalS,
                         Cli::tr("'%1' is not a number of seconds from 0 to %2"));
    if (parser.isSet(QStringLiteral("retries")))
        options.retries = IntOption(parser, QStringLiteral("retries"), 0, RunSettings::kMaxRetries);
    if (parser.isSet(QStringLiteral("retry-wait")))
        options.retryWaitS = IntOption(parser, QStringLiteral("retry-wait"),
                                       RunSettings::kMinRetryWaitS, RunSettings::kMaxRetryWaitS);
    if (parser.isSet(QStringLiteral("give-up")))
        options.giveUpMin =
            NumberOption(parser, QStringLiteral("give-up"), RunSettings::kMaxGiveUpMin,
                         Cli::tr("'%1' is not a number of minutes from 0 to %2"));
    // optionNames lists the options in the order they were typed, repeats included, so the last of
    // the pair wins: `--auto-pace --no-auto-pace` leaves false. With neither, autoPace stays
    // unset.
    for (const QString& name : parser.optionNames()) {
        if (name == QLatin1String("auto-pace")) options.autoPace = true;
        if (name == QLatin1String("no-auto-pace")) options.autoPace = false;
    }
    options.jobs = IntOption(parser, QStringLiteral("jobs"), 1, INT_MAX);

    options.outputPath = parser.value(QStringLiteral("output"));
    if (parser.isSet(QStringLiteral("format"))) {
        const QString name = parser.value(QStringLiteral("format"));
        options.format = OutputFormatNamed(name);
        if (!options.format)
            throw Refusal{QStringLiteral("--format"),
                          Cli::tr("'%1' is not one of csv, txt, jsonl and xlsx").arg(name)};
        // --format alone means standard output, so from here on `--format csv` is the same as `-o
        // - --format csv`.
        if (options.outputPath.isEmpty()) options.outputPath = QStringLiteral("-");
    }
    if (options.outputPath == QLatin1String("-")) {
        if (!options.format || *options.format == OutputFormat::Xlsx)
            throw Refusal{QStringLiteral("-o -"),
                          Cli::tr("standard output needs --format csv, txt or jsonl")};
    } else if (!options.outputPath.isEmpty()) {
        // An explicit --format wins over the suffix: `-o list.txt --format csv` writes CSV into
        // list.txt. Past these checks a non-empty outputPath has a format, which OutputArguments
        // relies on.
        if (!options.format) options.format = OutputFormatOf(options.outputPath);
        if (!options.format)
            throw Refusal{options.outputPath,
                          Cli::tr("the name must end in .csv, .txt, .jsonl or .xlsx, or "
                                  "--format must say the format")};
        // Probed now so that an unwritable target is refused before anything is asked, not after
        // the lookups are done.
        if (const auto why = CannotWrite(options.outputPath))
            throw Refusal{options.outputPath, *why};
    }
    options.missedPath = parser.value(QStringLiteral("missed"));
    if (!options.missedPath.isEmpty()) {
        if (const auto why = CannotWrite(options.missedPath))
            throw Refusal{options.missedPath, *why};
    }
    options.history = !parser.isSet(QStringLiteral("no-history"));
    options.historyPath = parser.isSet(QStringLiteral("history"))
                              ? parser.value(QStringLiteral("history"))
                              : DefaultHistoryPath();
    if (parser.isSet(QStringLiteral("max-age")))
        options.maxAgeDays = IntOption(parser, QStringLiteral("max-age"), 0, 365);
    if (parser.isSet(QStringLiteral("keep-days")))
        options.keepDays =
            IntOption(parser, QStringLiteral("keep-days"), 0, HistorySettings::kMaxKeepDays);
    options.changesPath = parser.value(QStringLiteral("changes"));
    // The two arrays run in parallel: needsIt[k] belongs to names[k], and the loop's 4 must change
    // with their length. The first match is reported, so `--no-history --max-age 7 --keep-days 30`
    // names max-age.
    if (!options.history) {
        // --max-age 0 asks every line, as without the history.
        const bool needsIt[] = {parser.isSet(QStringLiteral("history")), options.maxAgeDays > 0,
                                !options.changesPath.isEmpty(), options.keepDays > 0};
        const char* const names[] = {"history", "max-age", "changes", "keep-days"};
        for (int k = 0; k < 4; ++k) {
            if (needsIt[k])
                throw Refusal{QStringLiteral("--no-history"),
                              Cli::tr("--%1 needs the history").arg(QLatin1StringView(names[k]))};
        }
    }
    if (options.changesPath == QLatin1String("-") && options.outputPath == QLatin1String("-"))
        throw Refusal{QStringLiteral("--changes"),
                      Cli::tr("standard output takes one of --changes - and -o -")};
    if (!options.changesPath.isEmpty() && options.changesPath != QLatin1String("-")) {
        if (const auto why = CannotWrite(options.changesPath))
            throw Refusal{options.changesPath, *why};
    }
    // Comes last because a refusal may quote the resume command, which is built from the output,
    // missed, changes and history options set above.
    if (!options.journalPath.isEmpty()) {
        if (const auto why = CannotBeJournal(options.journalPath, options))
            throw Refusal{options.journalPath, *why};
    }
    return options;
}

QString ErrorLine(const QString& what, const QString& reason) {
    // Both texts go in with one arg call, so a "%2" inside a file name stays as it is instead of
    // being taken for a place marker.
    return QStringLiteral("domvela-cli: %1: %2\n").arg(what, reason);
}

}  // namespace

QString DefaultHistoryPath() {
    return AnswerHistory::DefaultPath();
}

bool CliOptions::LinesOut() const {
    return outputPath.isEmpty() && changesPath != QLatin1String("-");
}

QStringList CliOptions::OutputArguments() const {
    // Indexed by the enumerator's value, so the names must keep OutputFormat's order. formatName
    // dereferences `format` and is called only under a non-empty outputPath, for which Checked has
    // set one.
    static const char* const kFormatNames[] = {"csv", "txt", "jsonl", "xlsx"};
    const auto formatName = [this] { return QString::fromLatin1(kFormatNames[int(*format)]); };
    QStringList args;
    if (outputPath == QLatin1String("-")) {
        args << QStringLiteral("--format") << formatName();
    } else if (!outputPath.isEmpty()) {
        args << QStringLiteral("-o") << outputPath;
        // The suffix is enough where it gives the same format back: `-o a.csv` stays alone, while
        // CSV written to a.txt needs `--format csv` repeated.
        if (format != OutputFormatOf(outputPath))
            args << QStringLiteral("--format") << formatName();
    }
    if (!missedPath.isEmpty()) args << QStringLiteral("--missed") << missedPath;
    if (!changesPath.isEmpty()) args << QStringLiteral("--changes") << changesPath;
    if (!history)
        args << QStringLiteral("--no-history");
    else if (historyPath != DefaultHistoryPath())
        args << QStringLiteral("--history") << historyPath;
    if (maxAgeDays > 0) args << QStringLiteral("--max-age") << QString::number(maxAgeDays);
    if (keepDays > 0) args << QStringLiteral("--keep-days") << QString::number(keepDays);
    return args;
}

QString CliOptions::ResumeCommand(const QString& journal) const {
    QString command = QStringLiteral("domvela-cli --resume ") + CliText::ShellWord(journal);
    // Words are quoted one at a time, before the joining spaces go in, so a space within a path
    // does not split it.
    for (const QString& arg : OutputArguments()) command += u' ' + CliText::ShellWord(arg);
    return command;
}

RunSettings CliOptions::SettingsOver(RunSettings base) const {
    // `base` is a copy, so the caller's settings stay untouched. A fractional --give-up is rounded
    // up for the whole-minute field: 0.5 becomes 1, where cutting it off would give 0, the value
    // for never.
    if (intervalS) base.intervalS = *intervalS;
    if (retries) base.retries = *retries;
    if (retryWaitS) base.retryWaitS = *retryWaitS;
    if (autoPace) base.autoPace = *autoPace;
    // Whole minutes there; GiveUpMs keeps a fraction.
    if (giveUpMin) base.giveUpMin = int(std::ceil(*giveUpMin));
    return base.Clamped();
}

qint64 CliOptions::GiveUpMs(const RunSettings& settings) const {
    // `--give-up 0.5` gives 30000 here, not the 60000 of the rounded settings. The stored minutes
    // are widened to qint64 first, so the multiplication is not done in int.
    return giveUpMin ? qRound64(*giveUpMin * 60000) : qint64(settings.giveUpMin) * 60000;
}

std::variant<CliOptions, CliExit> ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    AddOptions(parser);
    // parse only reports errors, whereas QCommandLineParser::process would print them and end the
    // program itself; here the caller gets a CliExit to act on.
    if (!parser.parse(arguments))
        return CliExit{
            CliStatus::kUsage,
            {},
            ErrorLine(Cli::tr("usage"), Cli::tr("%1 (see --help)").arg(parser.errorText()))};
    // Help and version are answered before Checked runs, so `--help --jobs x` still shows the
    // help; an unknown option has already failed in parse. With both given, help wins.
    if (parser.isSet(QStringLiteral("help")))
        return CliExit{CliStatus::kAnswered, HelpText(parser), {}};
    if (parser.isSet(QStringLiteral("version")))
        return CliExit{
            CliStatus::kAnswered,
            QStringLiteral("domvela-cli %1\n").arg(QLatin1StringView(Kesta::kSoftVersion)),
            {}};
    try {
        return Checked(parser);
    } catch (const Refusal& e) {
        return CliExit{CliStatus::kUsage, {}, ErrorLine(e.what, e.reason)};
    }
}
