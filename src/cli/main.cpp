// domvela-cli: the window's lookups for scripts, servers and cron.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "cli/BatchRun.h"
#include "cli/CliInput.h"
#include "cli/CliOptions.h"
#include "cli/CliOutput.h"
#include "cli/CliProgress.h"
#include "cli/CliText.h"
#include "core/AnswerHistory.h"
#include "core/DomainTidy.h"
#include "core/FileWrite.h"
#include "core/JournalRun.h"
#include "core/Lookup.h"
#include "core/MainDomain.h"
#include "core/ProcessLimits.h"
#include "core/RunControl.h"
#include "core/RunJournal.h"
#include "core/RunRecord.h"
#include "core/TextLines.h"
#include "core/Version.h"

using CliText::Error;
using CliText::Note;
using CliText::SystemReason;

namespace {

// After the first SIGINT or SIGTERM, how long the lookups out may take to
// come back before they are left behind (a supervisor's KILL follows soon).
constexpr int kGraceMs = 500;

int gSignalPipe[2] = {-1, -1};

void OnSignal(int sig) {
    const char byte = char(sig);
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// A refusal before the run: nothing is asked and nothing written.
struct UsageError {
    QString what;
    QString reason;
};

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

struct LoadedRun {
    RunSettings settings;
    TextLines list;
};

// Loads the run's lines into the record (the journal's on --resume, else the
// lists) and opens its journal; gives the run's settings and list. Throws
// UsageError.
LoadedRun LoadRun(const CliOptions& options, RunControl& control) {
    RunRecord& record = control.Record();
    RunSettings settings;
    TextLines list;
    QString listText;
    const bool resuming = !options.resumePath.isEmpty();
    if (resuming) {
        auto resumed = std::make_unique<JournalRun>(JournalRun::Take(options.resumePath));
        if (!resumed->CanResume())
            throw UsageError{options.resumePath, resumed->Status() == JournalRun::State::None
                                                     ? Cli::tr("no journal to resume")
                                                     : resumed->Problem()};
        settings = options.SettingsOver(resumed->Settings());
        list.SetText(resumed->ListText());
        control.Restore(std::move(resumed), list);
    } else {
        settings = options.SettingsOver(RunSettings{});
        try {
            listText = ReadInput(options.files, !options.quiet);
        } catch (const CliInputError& e) {
            throw UsageError{e.what, e.reason};
        }
        if (options.mainDomain)
            listText = MainDomain::TidyList(listText);
        else if (options.tidy)
            listText = TidyDomainList(listText);
        listText = WithoutBlankLines(listText);
        list.SetText(listText);
        record.Start(list);
    }

    const int maxJobs = ProcessLimits::MaxConcurrentLookups();
    if (std::min(options.jobs, record.UnansweredCount()) > maxJobs)
        throw UsageError{QStringLiteral("--jobs"),
                         Cli::tr("at most %1 lookups can run at once here").arg(maxJobs)};

    control.KeepJournal(QString(),
                        [](const QString& reason) { Error(Cli::tr("journal"), reason); });
    if (resuming) {
        if (!control.ContinueJournal(settings)) throw UsageError{};
    } else if (!options.journalPath.isEmpty()) {
        if (!control.BeginJournal(listText, settings, options.journalPath)) throw UsageError{};
    }
    return {settings, std::move(list)};
}

// The history of answers (none with --no-history). A fault is said once on
// standard error and the run goes on without the history.
std::unique_ptr<AnswerHistory> OpenHistory(const CliOptions& options) {
    if (!options.history) return nullptr;
    auto history = std::make_unique<AnswerHistory>(options.historyPath);
    history->SetKeepDays(options.keepDays);
    history->SetFailureHandler([](const QString& reason) {
        Error(Cli::tr("history"), Cli::tr("%1; the run goes on without it").arg(reason));
    });
    return history;
}

// The process as the program wants it, before anything else runs.
void SetUpProcess() {
    // Without TZ the C library looks at /etc/localtime again at each local
    // time it converts: two stats per history cell of a CSV. Naming the same
    // file reads it once.
    if (!::getenv("TZ")) ::setenv("TZ", ":/etc/localtime", 1);
    // Writing past a file size limit fails the write (EFBIG) instead of
    // killing the program, which then says so and keeps what it can.
    ::signal(SIGXFSZ, SIG_IGN);
    // Under an address-space limit (ulimit -v) the C library's arena per
    // thread, 64 MiB reserved each, would use it up long before the lookups.
    if (rlimit as{}; ::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
        ::mallopt(M_ARENA_MAX, 2);
}

// The messages in Chinese under a zh_* locale.
void SetUpLanguage(QTranslator& own, QTranslator& qt) {
    if (!CliText::ChineseMessages()) return;
    // Embedded: no install path to find. Qt's own texts (the parser's)
    // come from Qt's translations where they are installed.
    if (own.load(QStringLiteral(":/i18n/domvela-cli_zh_CN.qm")))
        QCoreApplication::installTranslator(&own);
    if (qt.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qt);
}

// A file the run writes at its end, chosen by its name.
struct Target {
    QString path;
    std::unique_ptr<CliOutput> output;
};

std::vector<Target> TargetsOf(const CliOptions& options) {
    std::vector<Target> targets;
    if (options.format) targets.push_back({options.outputPath, OutputFor(*options.format)});
    if (!options.missedPath.isEmpty()) targets.push_back({options.missedPath, MissedOutput()});
    if (!options.changesPath.isEmpty()) targets.push_back({options.changesPath, ChangesOutput()});
    return targets;
}

// What a run leaves whichever way it ends.
struct RunEnd {
    const CliOptions& options;
    const RunRecord& record;
    AnswerHistory* history;
    RunControl& control;
    const std::vector<Target>& targets;
};

// How a run ended early: by SIGINT or SIGTERM (how many came), or because
// standard output took no more result lines.
struct RunStop {
    int interrupts = 0;
    bool outputFailed = false;
    // The run stopped by itself: nothing but refusals for this many minutes.
    std::optional<double> gaveUpMin;
};

// Writes what is done so far and sums it up on standard error; gives the
// exit status.
int Finish(const RunEnd& end, const RunStop& stop) {
    // The previous answers are known and every answer is kept before the
    // outputs compare them.
    end.control.FinishHistory();
    if (end.history) end.history->Close();
    bool written = !stop.outputFailed;
    const RunResults results{end.record, end.control.History()};
    for (const Target& target : end.targets)
        written = target.output->WriteTo(target.path, results) && written;
    RunJournal* journal = end.control.Journal();
    const bool journaled = journal && journal->IsOpen();
    if (journal) journal->Close();
    const bool journalFailed = journal && journal->Failed();
    if (journalFailed) written = false;
    // A nightly check must not take changes it could not tell for none.
    const bool changesUnknown =
        !end.options.changesPath.isEmpty() && end.history && end.history->Failed();
    if (changesUnknown)
        Error(QStringLiteral("--changes"),
              Cli::tr("the history could not be read or written, so the changes are not known"));

    const RunRecord& record = end.record;
    const bool serviceDown = ServiceFailedEvery(record);
    const int noAnswer = record.NoAnswerCount();
    const int notAsked = record.UnansweredCount() - noAnswer;
    if (!end.options.quiet) {
        QString summary = Cli::tr("lines %1, answered %2, without an answer %3, not asked %4")
                              .arg(record.Count())
                              .arg(record.AnsweredCount())
                              .arg(noAnswer)
                              .arg(notAsked);
        if (serviceDown)
            summary += Cli::tr("; the service could not be reached or refused every request");
        Note(summary);
    }
    if (stop.interrupts > 0 || stop.outputFailed) {
        const bool resumable = journaled && !journalFailed;
        const QString command = resumable ? end.options.ResumeCommand(journal->Path()) : QString();
        if (stop.interrupts > 0 && resumable)
            Note(Cli::tr("interrupted; to ask the lines left: %1").arg(command));
        else if (stop.interrupts > 0 && notAsked > 0)
            Note(Cli::tr("interrupted; %1 lines were not asked (--journal FILE keeps a run "
                         "to resume)")
                     .arg(notAsked));
        else if (resumable)
            Note(Cli::tr("stopped; to ask the lines left: %1").arg(command));
    }
    if (stop.gaveUpMin && !end.options.quiet) {
        const bool resumable = journaled && !journalFailed;
        QString text = Cli::tr("the service answered nothing for %1 minutes; the run gave up")
                           .arg(QString::number(*stop.gaveUpMin));
        if (resumable)
            text += Cli::tr("; to ask the lines left: %1")
                        .arg(end.options.ResumeCommand(journal->Path()));
        else if (notAsked > 0)
            text += Cli::tr("; %1 lines were not asked (--journal FILE keeps a run to resume)")
                        .arg(notAsked);
        Note(text);
    }
    if (!written) return CliStatus::kWriteFailed;
    if (changesUnknown) return CliStatus::kChangesUnknown;
    if (stop.interrupts > 0) return CliStatus::kInterrupted;
    if (stop.gaveUpMin) return CliStatus::kServiceDown;
    if (record.UnansweredCount() == 0) return CliStatus::kAnswered;
    return serviceDown ? CliStatus::kServiceDown : CliStatus::kMissed;
}

// SIGINT and SIGTERM into the event loop: `onSignal` gets how many came so
// far. False (said on standard error) when they cannot be caught.
bool CatchStopSignals(QObject* owner, std::function<void(int count)> onSignal) {
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Error(Cli::tr("signals"), SystemReason(errno));
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner,
                     [onSignal = std::move(onSignal), count = 0]() mutable {
                         char sig = 0;
                         while (::read(gSignalPipe[0], &sig, 1) == 1) onSignal(++count);
                     });
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SetUpProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("domvela-cli"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Kesta::kSoftVersion));
    QTranslator own, qt;
    SetUpLanguage(own, qt);

    const auto parsed = ParseCommandLine(app.arguments());
    if (const CliExit* exit = std::get_if<CliExit>(&parsed)) {
        std::fputs(qPrintable(exit->out), stdout);
        std::fputs(qPrintable(exit->err), stderr);
        return exit->status;
    }
    const CliOptions& options = std::get<CliOptions>(parsed);

    // Only for testing against a local service.
    const QByteArray baseUrl = qgetenv("DOMVELA_LOOKUP_BASE_URL");
    if (!baseUrl.isEmpty()) Kesta::SetBaseUrl(QString::fromUtf8(baseUrl));
    ProcessLimits::RaiseOpenFileLimit();

    RunRecord record;
    // Declared first, so that the control, which uses it, ends before it.
    std::unique_ptr<AnswerHistory> history;
    RunControl control(record);
    LoadedRun loaded;
    try {
        loaded = LoadRun(options, control);
    } catch (const UsageError& e) {
        if (!e.what.isEmpty()) Error(e.what, e.reason);
        return CliStatus::kUsage;
    } catch (const std::exception& e) {
        Error(Cli::tr("input"), QString::fromUtf8(e.what()));
        return CliStatus::kUsage;
    }
    const int jobs = std::min(options.jobs, std::max(1, record.UnansweredCount()));
    history = OpenHistory(options);
    control.SetListFixed(true);
    control.SetHistory(history.get());
    control.NewRecord(history != nullptr, loaded.list, !options.resumePath.isEmpty());
    loaded.list = TextLines();
    const std::vector<Target> targets = TargetsOf(options);
    const RunEnd end{options, record, history.get(), control, targets};

    const bool progressOn = !options.quiet && (options.progress || ::isatty(STDERR_FILENO));
    const bool linesOut = options.LinesOut();
    const bool linesToTerminal = linesOut && ::isatty(STDOUT_FILENO);

    BatchRun run(control, jobs, loaded.settings);
    run.SetReuseDays(options.maxAgeDays);
    run.SetGiveUpMs(options.GiveUpMs(loaded.settings));
    // The pace learnt against this service by an earlier run, kept beside
    // the history of answers.
    if (history) {
        control.KeepPace(options.historyPath, Kesta::BaseUrl());
        control.WaitPace();
    }
    CliProgress progress(run, CliText::ChineseMessages());
    QTimer redraw;
    bool stdoutGone = false;
    RunStop stop;
    run.onLine = [&](const QString& line) {
        if (!linesOut || stdoutGone) return;
        if (progressOn && linesToTerminal) progress.Clear();
        const QByteArray bytes = (line + u'\n').toUtf8();
        if (const int error = WriteFully(STDOUT_FILENO, bytes.constData(), size_t(bytes.size()))) {
            // A reader that went away (| head): nothing more to print for.
            // Any other failure loses lines: the journal keeps the lines not
            // asked yet for --resume.
            stdoutGone = true;
            if (error != EPIPE) {
                stop.outputFailed = true;
                Error(Cli::tr("standard output"), SystemReason(error));
            }
            run.Stop();
        }
    };

    const auto finish = [&]() -> int {
        if (progressOn) {
            progress.Draw();
            std::fputc('\n', stderr);
        }
        if (run.Plan().GaveUp()) stop.gaveUpMin = double(options.GiveUpMs(loaded.settings)) / 60000;
        // Written before the outputs; a pace not kept is no fault of the run.
        control.RememberPace(run.ElapsedMs(), QDateTime::currentSecsSinceEpoch());
        control.WaitPace();
        return Finish(end, stop);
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

    QTimer grace;
    grace.setSingleShot(true);
    QObject::connect(&grace, &QTimer::timeout, &app, leave);
    const bool caught = CatchStopSignals(&app, [&](int count) {
        stop.interrupts = count;
        if (count == 1) {
            run.Stop();
            grace.start(kGraceMs);
        } else {
            leave();
        }
    });
    if (!caught) return CliStatus::kUsage;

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
        return CliStatus::kUsage;
    }
    if (run.ShortBy())
        Error(QStringLiteral("--jobs"), Cli::tr("only %1 lookups can run at once here: %2")
                                            .arg(run.Workers())
                                            .arg(SystemReason(run.ShortBy().value())));
    return app.exec();
}
