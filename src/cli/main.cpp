// domvela-cli: the window's lookups for scripts, servers and cron.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <optional>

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

namespace {

constexpr int kExitAnswered = 0;
constexpr int kExitMissed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

int gSignalPipe[2] = {-1, -1};

void OnSignal(int sig) {
    const char byte = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

void Error(const QString& what, const QString& reason) {
    std::fprintf(stderr, "domvela-cli: %s: %s\n", qPrintable(what), qPrintable(reason));
}

struct UsageError {
    QString what;
    QString reason;
};

// The system's reason why `path` could not be written in place or replaced
// next to itself, or nothing when it can.
std::optional<QString> CannotWrite(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) return QStringLiteral("is a folder");
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    if (!QFileInfo(info.absolutePath()).isDir()) return qt_error_string(ENOENT);
    if (::access(folder.constData(), W_OK | X_OK) != 0) return qt_error_string(errno);
    if (info.exists() && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return qt_error_string(errno);
    return std::nullopt;
}

int IntOption(const QCommandLineParser& parser, const QString& name, int low, int high) {
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < low || value > high) {
        throw UsageError{QStringLiteral("--") + name,
                         QStringLiteral("'%1' is not a whole number from %2 to %3")
                             .arg(parser.value(name))
                             .arg(low)
                             .arg(high)};
    }
    return value;
}

QString ReadInput(const QStringList& files) {
    if (files.isEmpty()) return ReadInput({QStringLiteral("-")});
    QString text;
    for (const QString& name : files) {
        QString part;
        if (name == QLatin1String("-")) {
            QFile in;
            if (!in.open(stdin, QIODevice::ReadOnly))
                throw UsageError{QStringLiteral("standard input"), in.errorString()};
            part = DecodeTextFile(in.readAll());
        } else {
            QFile in(name);
            if (!in.open(QIODevice::ReadOnly)) throw UsageError{name, in.errorString()};
            part = DecodeTextFile(in.readAll());
        }
        if (!text.isEmpty() && !text.endsWith(u'\n')) text += u'\n';
        text += part;
    }
    return text;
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

class Progress {
public:
    explicit Progress(const BatchRun& run) : run_(run) {}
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
        const QString line =
            QStringLiteral("\r%1/%2 done, %3 answers, %4 no answer, %5/s, %6 left\x1b[K")
                .arg(done)
                .arg(run_.Total())
                .arg(run_.Answers())
                .arg(run_.NoAnswers())
                .arg(rate, 0, 'f', 1)
                .arg(eta);
        std::fputs(qPrintable(line), stderr);
        drawn_ = true;
    }
    void Clear() {
        if (drawn_) std::fputs("\r\x1b[K", stderr);
        drawn_ = false;
    }

private:
    const BatchRun& run_;
    bool drawn_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("domvela-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Kesta::kSoftVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Looks up the ICP filing of each domain in FILEs (standard input when none or \"-\")\n"
        "and prints each result line in finishing order."));
    const RunSettings defaults;
    parser.addOptions({
        {{"j", "jobs"}, "Run N lookups at once (default 1).", "N", "1"},
        {"interval", "Least time between two request starts (default 0).", "SECONDS"},
        {"retries", "Ask a line without an answer up to N more times (default 0).", "N"},
        {"retry-wait",
         QStringLiteral("Wait before the first retry (default %1).").arg(defaults.retryWaitS),
         "SECONDS"},
        {"tidy", "Tidy the list first: trim, drop schemes, paths, ports and repeats."},
        {{"o", "output"}, "Write the results to FILE instead, as .csv or .txt.", "FILE"},
        {"missed", "Write the domains without an answer to FILE, one per line.", "FILE"},
        {"journal", "Keep the run's journal in FILE, to resume it later.", "FILE"},
        {"resume", "Continue the run journaled in FILE, asking only lines without an answer.",
         "FILE"},
        {"progress", "Show progress on standard error even when it is not a terminal."},
        {{"q", "quiet"}, "Show no progress."},
    });
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument("FILE", "Files of domains, one per line.", "[FILE...]");

    if (!parser.parse(app.arguments())) {
        Error(QStringLiteral("usage"), parser.errorText() + QStringLiteral(" (see --help)"));
        return kExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::fputs(
            "\nExit status: 0 every line answered, 1 some lines without an answer,\n"
            "2 usage or input error, 130 interrupted. See domvela-cli(1).\n",
            stdout);
        return kExitAnswered;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("domvela-cli %s\n", Kesta::kSoftVersion);
        return kExitAnswered;
    }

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
                throw UsageError{
                    QStringLiteral("--resume"),
                    QStringLiteral("takes its list and journal from the file; no FILE, "
                                   "--tidy or --journal with it")};
            resumed = JournalRun::Take(resumePath);
            if (!resumed->CanResume())
                throw UsageError{resumePath, resumed->Status() == JournalRun::State::None
                                                 ? QStringLiteral("no journal to resume")
                                                 : resumed->Problem()};
            settings = resumed->Settings();
        }
        if (parser.isSet(QStringLiteral("interval"))) {
            bool ok = false;
            const double s = parser.value(QStringLiteral("interval")).toDouble(&ok);
            if (!ok || !(s >= 0 && s <= RunSettings::kMaxIntervalS))
                throw UsageError{QStringLiteral("--interval"),
                                 QStringLiteral("'%1' is not a number of seconds from 0 to %2")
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
        settings = settings.Clamped();
        jobs = IntOption(parser, QStringLiteral("jobs"), 1, INT_MAX);

        outputPath = parser.value(QStringLiteral("output"));
        if (!outputPath.isEmpty()) {
            format = ResultExport::FormatOf(outputPath);
            if (!format)
                throw UsageError{outputPath, QStringLiteral("the name must end in .csv or .txt")};
            if (const auto why = CannotWrite(outputPath)) throw UsageError{outputPath, *why};
        }
        missedPath = parser.value(QStringLiteral("missed"));
        if (!missedPath.isEmpty()) {
            if (const auto why = CannotWrite(missedPath)) throw UsageError{missedPath, *why};
        }

        if (resumed) {
            TextLines list;
            list.SetText(resumed->ListText());
            record.Start(list);
            record.Replay(*resumed);
        } else {
            listText = ReadInput(files);
            if (parser.isSet(QStringLiteral("tidy"))) listText = TidyDomainList(listText);
            TextLines list;
            list.SetText(listText);
            record.Start(list);
        }

        const int maxJobs = ProcessLimits::MaxConcurrentLookups();
        if (std::min(jobs, record.UnansweredCount()) > maxJobs)
            throw UsageError{
                QStringLiteral("--jobs"),
                QStringLiteral("at most %1 lookups can run at once here").arg(maxJobs)};
        jobs = std::min(jobs, std::max(1, record.UnansweredCount()));

        journal.SetFailureHandler(
            [](const QString& reason) { Error(QStringLiteral("journal"), reason); });
        if (resumed) {
            if (!journal.Resume(*resumed, settings)) throw UsageError{};
            resumed.reset();  // the journal's bytes, read whole, are not needed any more
        } else if (parser.isSet(QStringLiteral("journal"))) {
            if (!journal.BeginAt(parser.value(QStringLiteral("journal")), listText, settings))
                throw UsageError{};
        }
    } catch (const UsageError& e) {
        if (!e.what.isEmpty()) Error(e.what, e.reason);
        return kExitUsage;
    } catch (const std::exception& e) {
        Error(QStringLiteral("input"), QString::fromUtf8(e.what()));
        return kExitUsage;
    }

    const bool progressOn = !parser.isSet(QStringLiteral("quiet")) &&
                            (parser.isSet(QStringLiteral("progress")) || ::isatty(STDERR_FILENO));
    const bool linesOut = outputPath.isEmpty();
    const bool linesToTerminal = linesOut && ::isatty(STDOUT_FILENO);

    BatchRun run(record, journal.IsOpen() ? &journal : nullptr, jobs, settings);
    Progress progress(run);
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

    // What is done so far, written whichever way the run ends.
    const auto writeOutputs = [&]() -> bool {
        if (progressOn) {
            progress.Draw();
            std::fputc('\n', stderr);
        }
        bool ok = true;
        try {
            if (format) {
                if (*format == ResultExport::Format::Csv)
                    WriteFileReplacing(outputPath, ResultExport::CsvPieces(record));
                else
                    WriteFileReplacing(outputPath, ResultExport::Txt(ResultListText(record)));
            }
        } catch (const std::exception& e) {
            Error(outputPath, QString::fromUtf8(e.what()));
            ok = false;
        }
        try {
            if (!missedPath.isEmpty())
                WriteFileReplacing(missedPath, ResultExport::NoAnswerText(record).toUtf8());
        } catch (const std::exception& e) {
            Error(missedPath, QString::fromUtf8(e.what()));
            ok = false;
        }
        journal.Close();
        return ok;
    };

    int interrupts = 0;
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Error(QStringLiteral("signals"), qt_error_string(errno));
        return kExitUsage;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    QSocketNotifier signalNotifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [&] {
        char sig = 0;
        while (::read(gSignalPipe[0], &sig, 1) == 1) {
            if (++interrupts == 1) {
                run.Stop();
                continue;
            }
            if (sig != SIGINT) continue;
            // The lookups still out are abandoned: their threads are not waited for.
            writeOutputs();
            std::fflush(nullptr);
            ::_exit(kExitInterrupted);
        }
    });

    QObject::connect(&run, &BatchRun::Finished, &app, [&] {
        redraw.stop();
        const bool written = writeOutputs();
        if (interrupts > 0) {
            app.exit(kExitInterrupted);
        } else if (!written) {
            app.exit(kExitUsage);
        } else {
            app.exit(record.UnansweredCount() == 0 ? kExitAnswered : kExitMissed);
        }
    });
    if (progressOn) {
        QObject::connect(&redraw, &QTimer::timeout, &app, [&] { progress.Draw(); });
        redraw.start(200);
    }
    run.Start();
    return app.exec();
}
