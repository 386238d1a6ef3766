// domvela-cli: the window's lookups for scripts, servers and cron.
#include <fcntl.h>
#include <locale.h>
#include <malloc.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <optional>
#include <system_error>

#include "cli/BatchRun.h"
#include "core/DomainTidy.h"
#include "core/Exceptions.h"
#include "core/FileWrite.h"
#include "core/JournalRun.h"
#include "core/Lookup.h"
#include "core/ProcessLimits.h"
#include "core/ResultExport.h"
#include "core/RunJournal.h"
#include "core/RunRecord.h"
#include "core/TextImport.h"
#include "core/Version.h"

// The program's own messages: English, or Chinese under a zh_* locale.
struct Cli {
    Q_DECLARE_TR_FUNCTIONS(Cli)
};

namespace {

// Exit statuses, as --help and domvela-cli(1) give them.
constexpr int kExitAnswered = 0;
constexpr int kExitMissed = 1;
constexpr int kExitUsage = 2;        // nothing asked, nothing written
constexpr int kExitWriteFailed = 3;  // the output, the missed list or the journal
constexpr int kExitServiceDown = 4;  // no answer at all, and the service is why
constexpr int kExitInterrupted = 130;

// After the first SIGINT or SIGTERM, how long the lookups out may take to
// come back before they are left behind (a supervisor's KILL follows soon).
constexpr int kGraceMs = 500;

int gSignalPipe[2] = {-1, -1};

void OnSignal(int sig) {
    const char byte = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// Messages follow the locale's language for messages, as POSIX picks it.
bool ChineseMessages() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty()) return value.startsWith("zh");
    }
    return false;
}

// The system's texts the program meets most, marked for translation as glibc
// words them in English; any other stays English.
[[maybe_unused]] const char* const kSystemReasons[] = {
    QT_TRANSLATE_NOOP("Cli", "No such file or directory"),
    QT_TRANSLATE_NOOP("Cli", "Permission denied"),
    QT_TRANSLATE_NOOP("Cli", "Operation not permitted"),
    QT_TRANSLATE_NOOP("Cli", "No space left on device"),
    QT_TRANSLATE_NOOP("Cli", "Disk quota exceeded"),
    QT_TRANSLATE_NOOP("Cli", "Read-only file system"),
    QT_TRANSLATE_NOOP("Cli", "Is a directory"),
    QT_TRANSLATE_NOOP("Cli", "Not a directory"),
    QT_TRANSLATE_NOOP("Cli", "File exists"),
    QT_TRANSLATE_NOOP("Cli", "Input/output error"),
    QT_TRANSLATE_NOOP("Cli", "File too large"),
    QT_TRANSLATE_NOOP("Cli", "Too many open files"),
    QT_TRANSLATE_NOOP("Cli", "Too many open files in system"),
    QT_TRANSLATE_NOOP("Cli", "Cannot allocate memory"),
    QT_TRANSLATE_NOOP("Cli", "Resource temporarily unavailable"),
    QT_TRANSLATE_NOOP("Cli", "File name too long"),
    QT_TRANSLATE_NOOP("Cli", "Too many levels of symbolic links"),
    QT_TRANSLATE_NOOP("Cli", "Device or resource busy"),
    QT_TRANSLATE_NOOP("Cli", "Text file busy"),
    QT_TRANSLATE_NOOP("Cli", "Invalid cross-device link"),
    QT_TRANSLATE_NOOP("Cli", "Broken pipe"),
    QT_TRANSLATE_NOOP("Cli", "Invalid argument"),
    QT_TRANSLATE_NOOP("Cli", "No such device or address"),
};

// The system's reason for an errno value in the messages' language, whatever
// locales the machine has.
QString SystemReason(int error) {
    static const locale_t english = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    const char* text = english ? ::strerror_l(error, english) : ::strerror(error);
    return QCoreApplication::translate("Cli", text);
}

void Error(const QString& what, const QString& reason) {
    std::fprintf(stderr, "domvela-cli: %s: %s\n", qPrintable(what), qPrintable(reason));
}

void Note(const QString& text) {
    std::fprintf(stderr, "domvela-cli: %s\n", qPrintable(text));
}

struct UsageError {
    QString what;
    QString reason;
};

// The system's reason why `path` could not be written in place or replaced
// next to itself, or nothing when it can.
std::optional<QString> CannotWrite(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) return SystemReason(EISDIR);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    if (!QFileInfo(info.absolutePath()).isDir()) return SystemReason(ENOENT);
    if (::access(folder.constData(), W_OK | X_OK) != 0) return SystemReason(errno);
    if (info.exists() && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return SystemReason(errno);
    return std::nullopt;
}

// Why a file cannot be the new run's journal: one that is not the journal of
// a finished run may be a run to resume or anything else, and is not replaced.
std::optional<QString> CannotBeJournal(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 && errno == ENOENT) return std::nullopt;
    const JournalRun old = JournalRun::Read(path);
    if (old.CanResume() && old.Completed()) return std::nullopt;
    if (!old.CanResume())
        return Cli::tr(
            "is not the journal of a finished run; give another name, or remove the "
            "file first");
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0) ::close(fd);
    if (held) return Cli::tr("is in use by another run");
    return Cli::tr(
               "holds a run that did not finish; continue it with domvela-cli --resume %1, "
               "or remove the file to start again")
        .arg(path);
}

// A path as a shell takes it back.
QString ShellWord(const QString& path) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:@%+=,-]+$"));
    if (plain.match(path).hasMatch()) return path;
    return u'\'' + QString(path).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

int IntOption(const QCommandLineParser& parser, const QString& name, int low, int high) {
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < low || value > high) {
        throw UsageError{QStringLiteral("--") + name,
                         Cli::tr("'%1' is not a whole number from %2 to %3")
                             .arg(parser.value(name))
                             .arg(low)
                             .arg(high)};
    }
    return value;
}

QByteArray ReadWhole(const QString& name, bool announce) {
    QFile in;
    if (name == QLatin1String("-")) {
        if (announce && ::isatty(STDIN_FILENO))
            Note(Cli::tr("reading domains from standard input, one a line; end with Ctrl-D"));
        if (!in.open(stdin, QIODevice::ReadOnly))
            throw UsageError{Cli::tr("standard input"), SystemReason(errno)};
        return in.readAll();
    }
    const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw UsageError{name, SystemReason(errno)};
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        throw UsageError{name, SystemReason(EISDIR)};
    }
    if (!in.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw UsageError{name, in.errorString()};
    }
    return in.readAll();
}

QString ReadInput(const QStringList& files, bool announce) {
    if (files.isEmpty()) return ReadInput({QStringLiteral("-")}, announce);
    QString text;
    for (const QString& name : files) {
        const QString part = DecodeTextFile(ReadWhole(name, announce));
        if (!text.isEmpty() && !text.endsWith(u'\n')) text += u'\n';
        text += part;
    }
    return text;
}

// Blank lines are no domains: they are not asked (the window asks every line).
QString WithoutBlankLines(const QString& text) {
    TextLines lines;
    lines.SetText(text);
    QString kept;
    kept.reserve(text.size());
    for (int k = 0; k < lines.Count(); ++k) {
        const QString line = lines.At(k);
        if (line.trimmed().isEmpty()) continue;
        if (!kept.isEmpty()) kept += u'\n';
        kept += line;
    }
    return kept;
}

// Whether no line got an answer because of the service: none could reach it,
// or it refused them, rather than failing for lines that are no domains (a 404,
// a page without the details row).
bool ServiceFailedEvery(const RunRecord& record) {
    if (record.AnsweredCount() > 0 || record.NoAnswerCount() == 0) return false;
    for (int entry = 0; entry < record.Count(); ++entry) {
        if (record.OutcomeOf(entry) != Kesta::Outcome::NoAnswer) continue;
        const Kesta::Reason reason = record.ReasonOf(entry);
        if (reason == Kesta::Reason::NoDetailsRow) return false;
        const int status = record.HttpStatusOf(entry);
        if (reason == Kesta::Reason::HttpStatus && status >= 400 && status < 500 && status != 403 &&
            status != 408 && status != 429)
            return false;
    }
    return true;
}

// The results list as the window keeps it: the result lines in the order
// their answers arrived.
QString ResultListText(const RunRecord& record) {
    QString text;
    for (int k = 0; k < record.AnsweredCount(); ++k) {
        const int entry = record.Answered(k);
        const Kesta::Result result{*record.OutcomeOf(entry), record.AnsweredFiling(k)};
        if (k) text += u'\n';
        text += Kesta::ResultLine(record.Domain(entry), result).value_or(QString());
    }
    return text;
}

// Seconds in tenths without a trailing .0, as the window's status gives them.
QString SecondsText(qint64 ms) {
    const qint64 tenths = (ms + 50) / 100;
    if (tenths % 10 == 0) return QString::number(tenths / 10);
    return QString::number(double(tenths) / 10, 'f', 1);
}

QString DurationText(qint64 ms) {
    const qint64 s = std::max<qint64>(1, (ms + 999) / 1000);
    if (s < 60) return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return s % 60 ? QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60)
                      : QStringLiteral("%1 min").arg(s / 60);
    return s % 3600 / 60 ? QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60)
                         : QStringLiteral("%1 h").arg(s / 3600);
}

// What the pace holds back, empty when nothing: the window's texts in
// Chinese, the same readings in English otherwise.
QString PaceText(const RunPlan& plan, qint64 now, bool chinese) {
    if (chinese) return plan.PaceStatus(now);
    if (plan.PaceStatus(now).isEmpty()) return {};
    const RunPace& pace = plan.Pace();
    if (const auto until = pace.PausedUntil(now)) {
        return (pace.LastCause() == RunPace::Cause::Forbidden ? QStringLiteral("refused")
                                                              : QStringLiteral("throttled")) +
               QStringLiteral(": pausing ") + DurationText(*until - now);
    }
    QString text = QStringLiteral("throttled: 1 lookup every %1 s")
                       .arg(SecondsText(std::max<qint64>(pace.IntervalMs(now), 100)));
    if (const auto left = plan.TimeLeftMs(now))
        text += QStringLiteral(", about %1 left").arg(DurationText(*left));
    return text;
}

class Progress {
public:
    Progress(const BatchRun& run, bool chinese) : run_(run), chinese_(chinese) {}
    void Draw() {
        const int done = run_.Done();
        const double seconds = run_.ElapsedMs() / 1000.0;
        const double rate = seconds > 0 ? done / seconds : 0;
        const int left = run_.Total() - done;
        QString eta = QStringLiteral("--");
        if (rate > 0) {
            const qint64 s = qint64(left / rate);
            eta = QStringLiteral("%1:%2:%3")
                      .arg(s / 3600)
                      .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                      .arg(s % 60, 2, 10, QLatin1Char('0'));
        }
        QString filled = Cli::tr("%1/%2 done, %3 answers, %4 no answer, %5/s, %6 left")
                             .arg(done)
                             .arg(run_.Total())
                             .arg(run_.Answers())
                             .arg(run_.NoAnswers())
                             .arg(rate, 0, 'f', 1)
                             .arg(eta);
        const QString pace = PaceText(run_.Plan(), run_.ElapsedMs(), chinese_);
        if (!pace.isEmpty()) filled += QStringLiteral("; ") + pace;
        std::fputs(qPrintable(u'\r' + filled + QStringLiteral("\x1b[K")), stderr);
        drawn_ = true;
    }
    void Clear() {
        if (drawn_) std::fputs("\r\x1b[K", stderr);
        drawn_ = false;
    }

private:
    const BatchRun& run_;
    const bool chinese_;
    bool drawn_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("domvela-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Kesta::kSoftVersion));
    // Writing past a file size limit fails the write (EFBIG) instead of
    // killing the program, which then says so and keeps what it can.
    ::signal(SIGXFSZ, SIG_IGN);
    // Under an address-space limit (ulimit -v) the C library's arena per
    // thread, 64 MiB reserved each, would use it up long before the lookups.
    if (rlimit as{}; ::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
        ::mallopt(M_ARENA_MAX, 2);

    QTranslator own, qt;
    if (ChineseMessages()) {
        // Embedded: no install path to find. Qt's own texts (the parser's)
        // come from Qt's translations where they are installed.
        if (own.load(QStringLiteral(":/i18n/domvela-cli_zh_CN.qm")))
            QCoreApplication::installTranslator(&own);
        if (qt.load(QStringLiteral("qtbase_zh_CN"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
            QCoreApplication::installTranslator(&qt);
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(
        Cli::tr("Looks up the ICP filing of each domain in FILEs (standard input when none or "
                "\"-\")\nand prints each result line in finishing order."));
    const RunSettings defaults;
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
        {"tidy", Cli::tr("Tidy the list first: trim, drop schemes, paths, ports and repeats.")},
        {{"o", "output"}, Cli::tr("Write the results to FILE instead, as .csv or .txt."), "FILE"},
        {"missed", Cli::tr("Write the domains without an answer to FILE, one per line."), "FILE"},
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

    if (!parser.parse(app.arguments())) {
        Error(Cli::tr("usage"), Cli::tr("%1 (see --help)").arg(parser.errorText()));
        return kExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::fputs(qPrintable(Cli::tr(
                       "\nExit status:\n"
                       "  0    every line got an answer (filed or not filed)\n"
                       "  1    some lines got no answer\n"
                       "  2    nothing was asked or written: a usage or input error, or no\n"
                       "       lookup could be started\n"
                       "  3    the output, the missed list or the journal could not be written\n"
                       "  4    no line got an answer: the service could not be reached or\n"
                       "       refused every request\n"
                       "  130  interrupted by SIGINT or SIGTERM; what was done is written\n"
                       "See domvela-cli(1).\n")),
                   stdout);
        return kExitAnswered;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("domvela-cli %s\n", Kesta::kSoftVersion);
        return kExitAnswered;
    }
    const bool quiet = parser.isSet(QStringLiteral("quiet"));

    // Only for testing against a local service.
    const QByteArray baseUrl = qgetenv("DOMVELA_LOOKUP_BASE_URL");
    if (!baseUrl.isEmpty()) Kesta::SetBaseUrl(QString::fromUtf8(baseUrl));
    ProcessLimits::RaiseOpenFileLimit();

    RunRecord record;
    RunJournal journal(QString{});
    std::optional<JournalRun> resumed;
    RunSettings settings;
    int jobs = 1;
    QString listText, outputPath, missedPath;
    std::optional<ResultExport::Format> format;
    try {
        const QStringList files = parser.positionalArguments();
        const QString resumePath = parser.value(QStringLiteral("resume"));
        if (!resumePath.isEmpty()) {
            if (!files.isEmpty() || parser.isSet(QStringLiteral("tidy")) ||
                parser.isSet(QStringLiteral("journal")))
                throw UsageError{QStringLiteral("--resume"),
                                 Cli::tr("takes its list and journal from the file; no FILE, "
                                         "--tidy or --journal with it")};
            resumed = JournalRun::Take(resumePath);
            if (!resumed->CanResume())
                throw UsageError{resumePath, resumed->Status() == JournalRun::State::None
                                                 ? Cli::tr("no journal to resume")
                                                 : resumed->Problem()};
            settings = resumed->Settings();
        }
        if (parser.isSet(QStringLiteral("interval"))) {
            bool ok = false;
            const double s = parser.value(QStringLiteral("interval")).toDouble(&ok);
            if (!ok || !(s >= 0 && s <= RunSettings::kMaxIntervalS))
                throw UsageError{QStringLiteral("--interval"),
                                 Cli::tr("'%1' is not a number of seconds from 0 to %2")
                                     .arg(parser.value(QStringLiteral("interval")))
                                     .arg(RunSettings::kMaxIntervalS)};
            settings.intervalS = s;
        }
        if (parser.isSet(QStringLiteral("retries")))
            settings.retries =
                IntOption(parser, QStringLiteral("retries"), 0, RunSettings::kMaxRetries);
        if (parser.isSet(QStringLiteral("retry-wait")))
            settings.retryWaitS =
                IntOption(parser, QStringLiteral("retry-wait"), RunSettings::kMinRetryWaitS,
                          RunSettings::kMaxRetryWaitS);
        // The last of --auto-pace and --no-auto-pace wins; with neither, the
        // journal's choice on --resume, else the default.
        for (const QString& name : parser.optionNames()) {
            if (name == QLatin1String("auto-pace")) settings.autoPace = true;
            if (name == QLatin1String("no-auto-pace")) settings.autoPace = false;
        }
        settings = settings.Clamped();
        jobs = IntOption(parser, QStringLiteral("jobs"), 1, INT_MAX);

        outputPath = parser.value(QStringLiteral("output"));
        if (!outputPath.isEmpty()) {
            format = ResultExport::FormatOf(outputPath);
            if (!format) throw UsageError{outputPath, Cli::tr("the name must end in .csv or .txt")};
            if (const auto why = CannotWrite(outputPath)) throw UsageError{outputPath, *why};
        }
        missedPath = parser.value(QStringLiteral("missed"));
        if (!missedPath.isEmpty()) {
            if (const auto why = CannotWrite(missedPath)) throw UsageError{missedPath, *why};
        }
        const QString journalPath = parser.value(QStringLiteral("journal"));
        if (!journalPath.isEmpty()) {
            if (const auto why = CannotBeJournal(journalPath)) throw UsageError{journalPath, *why};
        }

        if (resumed) {
            TextLines list;
            list.SetText(resumed->ListText());
            record.Start(list);
            record.Replay(*resumed);
        } else {
            listText = ReadInput(files, !quiet);
            if (parser.isSet(QStringLiteral("tidy"))) listText = TidyDomainList(listText);
            listText = WithoutBlankLines(listText);
            TextLines list;
            list.SetText(listText);
            record.Start(list);
        }

        const int maxJobs = ProcessLimits::MaxConcurrentLookups();
        if (std::min(jobs, record.UnansweredCount()) > maxJobs)
            throw UsageError{QStringLiteral("--jobs"),
                             Cli::tr("at most %1 lookups can run at once here").arg(maxJobs)};
        jobs = std::min(jobs, std::max(1, record.UnansweredCount()));

        journal.SetFailureHandler([](const QString& reason) { Error(Cli::tr("journal"), reason); });
        if (resumed) {
            if (!journal.Resume(*resumed, settings)) throw UsageError{};
            resumed.reset();  // the journal's bytes, read whole, are not needed any more
        } else if (!journalPath.isEmpty()) {
            if (!journal.BeginAt(journalPath, listText, settings)) throw UsageError{};
        }
    } catch (const UsageError& e) {
        if (!e.what.isEmpty()) Error(e.what, e.reason);
        return kExitUsage;
    } catch (const std::exception& e) {
        Error(Cli::tr("input"), QString::fromUtf8(e.what()));
        return kExitUsage;
    }

    const bool progressOn =
        !quiet && (parser.isSet(QStringLiteral("progress")) || ::isatty(STDERR_FILENO));
    const bool linesOut = outputPath.isEmpty();
    const bool linesToTerminal = linesOut && ::isatty(STDOUT_FILENO);

    BatchRun run(record, journal.IsOpen() ? &journal : nullptr, jobs, settings);
    Progress progress(run, ChineseMessages());
    QTimer redraw;
    bool stdoutGone = false;
    run.onLine = [&](const QString& line) {
        if (!linesOut || stdoutGone) return;
        if (progressOn && linesToTerminal) progress.Clear();
        const QByteArray bytes = (line + u'\n').toUtf8();
        if (WriteFully(STDOUT_FILENO, bytes.constData(), size_t(bytes.size())) != 0) {
            // A reader that went away (| head): nothing more to print for.
            stdoutGone = true;
            run.Stop();
        }
    };

    const auto writeFile = [](const QString& path, const auto& bytes) {
        try {
            WriteFileReplacing(path, bytes);
            return true;
        } catch (const EFileWriteError& e) {
            const QString reason = SystemReason(e.Error());
            Error(path, e.Replacing()
                            ? Cli::tr("cannot replace it: %1; only writing it in place could "
                                      "work, which may leave it half-written: write it elsewhere")
                                  .arg(reason)
                            : Cli::tr("cannot write it: %1").arg(reason));
        } catch (const std::exception& e) {
            Error(path, QString::fromUtf8(e.what()));
        }
        return false;
    };

    int interrupts = 0;
    // What is done so far, written whichever way the run ends; gives the exit status.
    const auto finish = [&]() -> int {
        if (progressOn) {
            progress.Draw();
            std::fputc('\n', stderr);
        }
        bool written = true;
        if (format == ResultExport::Format::Csv)
            written = writeFile(outputPath, ResultExport::CsvPieces(record));
        else if (format)
            written = writeFile(outputPath, ResultExport::Txt(ResultListText(record)));
        if (!missedPath.isEmpty())
            written = writeFile(missedPath, ResultExport::NoAnswerText(record).toUtf8()) && written;
        const bool journaled = journal.IsOpen();
        journal.Close();
        if (journal.Failed()) written = false;

        const bool serviceDown = ServiceFailedEvery(record);
        const int noAnswer = record.NoAnswerCount();
        const int notAsked = record.UnansweredCount() - noAnswer;
        if (!quiet) {
            QString summary = Cli::tr("lines %1, answered %2, without an answer %3, not asked %4")
                                  .arg(record.Count())
                                  .arg(record.AnsweredCount())
                                  .arg(noAnswer)
                                  .arg(notAsked);
            if (serviceDown)
                summary += Cli::tr("; the service could not be reached or refused every request");
            Note(summary);
        }
        if (interrupts > 0) {
            if (journaled && !journal.Failed())
                Note(Cli::tr("interrupted; to ask the lines left: domvela-cli --resume %1")
                         .arg(ShellWord(journal.Path())));
            else if (notAsked > 0)
                Note(Cli::tr("interrupted; %1 lines were not asked (--journal FILE keeps a run "
                             "to resume)")
                         .arg(notAsked));
        }
        if (!written) return kExitWriteFailed;
        if (interrupts > 0) return kExitInterrupted;
        if (record.UnansweredCount() == 0) return kExitAnswered;
        return serviceDown ? kExitServiceDown : kExitMissed;
    };

    // Leaves the lookups still out behind (their threads are not waited for):
    // they stay not asked, so that --resume asks them.
    bool leaving = false;
    const auto leave = [&] {
        if (leaving) return;
        leaving = true;
        run.Collect();
        const int status = finish();
        std::fflush(nullptr);
        ::_exit(status);
    };

    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Error(Cli::tr("signals"), SystemReason(errno));
        return kExitUsage;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    QTimer grace;
    grace.setSingleShot(true);
    QObject::connect(&grace, &QTimer::timeout, &app, leave);
    QSocketNotifier signalNotifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char sig = 0;
        while (::read(gSignalPipe[0], &sig, 1) == 1) {
            if (++interrupts == 1) {
                run.Stop();
                grace.start(kGraceMs);
            } else {
                leave();
            }
        }
    });

    QObject::connect(&run, &BatchRun::Finished, &app, [&] {
        if (leaving) return;
        leaving = true;
        redraw.stop();
        grace.stop();
        app.exit(finish());
    });
    if (progressOn) {
        QObject::connect(&redraw, &QTimer::timeout, &app, [&] { progress.Draw(); });
        redraw.start(200);
    }
    try {
        run.Start();
    } catch (const std::system_error& e) {
        Error(Cli::tr("lookups"),
              Cli::tr("cannot start a thread: %1").arg(SystemReason(e.code().value())));
        return kExitUsage;
    }
    if (run.ShortBy())
        Error(QStringLiteral("--jobs"), Cli::tr("only %1 lookups can run at once here: %2")
                                            .arg(run.Workers())
                                            .arg(SystemReason(run.ShortBy().value())));
    return app.exec();
}
