/*
 * Runs the command-line program end to end against a scripted HTTP service and compares its
 * output, files, exit status and number of requests with what a test expects. Script factories
 * such as Service, Throttled and Answering decide what the service says; init puts a new server
 * and an emptied folder in place before a test, and Start passes that server's address to the
 * program through its environment. Run wraps Start for the common case of input in, exit status
 * out, while tests that send signals or run two programs at once hold the process themselves. Some
 * tests skip the program and call its parser, file writer or journal directly. Files left behind
 * are read back with the small CSV and workbook readers here or with the program's own journal and
 * history classes.
 */
#include <signal.h>

#include <QXmlStreamReader>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "PgCluster.h"
#include "ScriptServer.h"
#include "cli/CliOptions.h"
#include "core/AnswerHistory.h"
#include "core/FileWrite.h"
#include "core/JournalRun.h"
#include "core/PaceMemory.h"
#include "core/RunJournal.h"
#include "core/Version.h"

using namespace Qt::StringLiterals;

namespace {

// The row that makes a page count as an answer. With it and an empty link the domain is not filed;
// without it, as in the "nod" page, the line ends without an answer.
const QByteArray kDetails =
    "<td width=\"7%\"><b>\xE8\xAF\xA6\xE7\xBB\x86\xE4\xBF\xA1\xE6\x81\xAF</b></td>";
const QByteArray kBom = "\xEF\xBB\xBF";
// The header of a run without the history, four columns. A run with the history writes seven, so
// tests that compare against this one pass --no-history. It is built from kBom, which therefore
// has to be defined above it.
const QByteArray kHeader = kBom +
                           "\xE5\x9F\x9F\xE5\x90\x8D,\xE5\xA4\x87\xE6\xA1\x88\xE5\x8F\xB7,"
                           "\xE7\xBB\x93\xE6\x9E\x9C,\xE8\xAF\xB4\xE6\x98\x8E\r\n";

// "nf*" is not filed, "miss*" gets a 500, "junk*" a 404, "nod*" a page
// without the details row, "drop*" a reset, "slow*" waits a little, anything
// else is filed as ICP-<domain>; a held domain waits for its release.
ScriptServer::Script Service() {
    return [](ScriptServer::Conn& c) {
        const QByteArray domain = c.Domain();
        // A false from WaitReleased or Sleep ends the script with nothing sent. The hold is looked
        // at before the prefixes, so a domain of any kind can be held.
        if (!c.WaitReleased(domain)) return;
        // At four jobs, 40 slow lines need at least ten rounds of 150 ms, about 1.5 s, which
        // leaves interruptThenResume time to send its signal in the middle of the run.
        if (domain.startsWith("slow") && !c.Sleep(150)) return;
        if (domain.startsWith("miss")) {
            c.Send(ScriptServer::Answer(500, "text/plain", "down"));
            return;
        }
        if (domain.startsWith("junk")) {
            c.Send(ScriptServer::Answer(404, "text/plain", "no such page"));
            return;
        }
        if (domain.startsWith("nod")) {
            c.Send(ScriptServer::Answer(200, "text/html; charset=UTF-8", "<html></html>"));
            return;
        }
        if (domain.startsWith("drop")) {
            c.Reset();
            return;
        }
        // The domain is the one in the request, still percent-encoded, so a name with Chinese
        // characters comes back in its encoded form, as the GB18030 row of invocation_data
        // expects. An "nf" page keeps the details row and only loses the link's text.
        const QByteArray link = domain.startsWith("nf") ? "" : "ICP-" + domain;
        c.Send(ScriptServer::Answer(
            200, "text/html; charset=UTF-8",
            "<html>" + kDetails + "<td><a target=\"_blank\">" + link + "</a></td></html>"));
    };
}

// A service with a limit: a token bucket of `rate` a second holding `burst`,
// and past it 429 with Retry-After: 1. It keeps when each request came and
// whether it was refused.
struct Throttle {
    double rate = 10;
    double burst = 2;
    // Past the limit a page of the service's own, status 200, without the
    // details row, instead of a 429.
    bool blockPage = false;
    // Held by the script while it changes tokens, lastMs and arrivals, and by Arrivals while it
    // copies them.
    std::mutex mutex;
    // Started by the constructor, so the times in arrivals are milliseconds since the Throttle was
    // made and can be compared across several runs of the program.
    QElapsedTimer clock;
    double tokens = 0;
    qint64 lastMs = 0;
    struct Arrival {
        qint64 ms;
        bool refused;
    };
    std::vector<Arrival> arrivals;

    // The bucket starts full: with Throttle(20, 4) four requests pass at once, and from then on
    // one more every 50 ms.
    Throttle(double r, double b) : rate(r), burst(b), tokens(b) { clock.start(); }
    // Returns a copy made under the lock, so a test can walk it, or take its size as a starting
    // mark, while the server goes on recording.
    std::vector<Arrival> Arrivals() {
        std::lock_guard lock(mutex);
        return arrivals;
    }
};

// The script holds its own share of the Throttle and the test keeps another, so the arrivals can
// still be read after the run.
ScriptServer::Script Throttled(std::shared_ptr<Throttle> t) {
    return [t](ScriptServer::Conn& c) {
        bool refused = false;
        {
            // The lock covers the bucket and the record but not the sending, so a slow reply does
            // not hold up the decision for other connections.
            std::lock_guard lock(t->mutex);
            const qint64 now = t->clock.elapsed();
            // Refills for the time since the last request, refused or not, and caps at burst. At
            // 20 a second, 25 ms add half a token; 500 ms would add 10, but a burst of 4 keeps 4.
            t->tokens = std::min(t->burst, t->tokens + (now - t->lastMs) * t->rate / 1000);
            t->lastMs = now;
            refused = t->tokens < 1;
            // Only an admitted request costs a token, so refusals do not push the next admission
            // further away.
            if (!refused) t->tokens -= 1;
            // Recorded under the same lock that took the time, so arrivals are in time order and
            // the tests may subtract neighbours.
            t->arrivals.push_back({now, refused});
        }
        if (refused && t->blockPage) {
            c.Send(ScriptServer::Answer(
                200, "text/html; charset=UTF-8",
                QStringLiteral("<html><body>访问过于频繁,请稍后再试</body></html>").toUtf8()));
            return;
        }
        if (refused) {
            // Written out by hand for the Retry-After header, which the tests of the pace measure.
            // The empty body is declared with Content-Length: 0, so the reply is complete at the
            // blank line.
            c.Send(
                "HTTP/1.1 429 Too Many Requests\r\nRetry-After: 1\r\nContent-Length: 0\r\n"
                "Connection: close\r\n\r\n");
            return;
        }
        const QByteArray domain = c.Domain();
        c.Send(ScriptServer::Answer(
            200, "text/html; charset=UTF-8",
            "<html>" + kDetails + "<td><a target=\"_blank\">ICP-" + domain + "</a></td></html>"));
    };
}

// A service whose answers the test sets between runs: a domain's filing
// text, or not filed when it has none.
struct Answers {
    std::mutex mutex;
    QHash<QByteArray, QByteArray> filing;
    // An empty text has the same effect as no entry: the page then has the details row and an
    // empty link, which means not filed. changesAcrossRuns cancels a filing that way.
    void Set(const QByteArray& domain, const QByteArray& text) {
        std::lock_guard lock(mutex);
        filing[domain] = text;
    }
};

ScriptServer::Script Answering(std::shared_ptr<Answers> answers) {
    return [answers](ScriptServer::Conn& c) {
        const QByteArray domain = c.Domain();
        QByteArray link;
        {
            std::lock_guard lock(answers->mutex);
            // value() gives an empty text for an unknown domain and, unlike operator[], adds no
            // entry to the table.
            link = answers->filing.value(domain);
        }
        c.Send(ScriptServer::Answer(
            200, "text/html; charset=UTF-8",
            "<html>" + kDetails + "<td><a target=\"_blank\">" + link + "</a></td></html>"));
    };
}

// A file that cannot be opened reads as "(missing)" and not as empty, so a comparison with an
// empty QByteArray fails when the file was never written.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Replaces what the file held. A failing QVERIFY returns from this helper only: the test is marked
// failed, but its body runs on.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Lines(3, "d") gives d0.cn, d1.cn and d2.cn, each with its line end. The names are distinct, so
// requests and result rows can be counted one for one.
QByteArray Lines(int count, const QByteArray& prefix) {
    QByteArray text;
    for (int i = 0; i < count; ++i) text += prefix + QByteArray::number(i) + ".cn\n";
    return text;
}

// The rows of a CSV as the program writes it (RFC 4180, CR LF, a byte-order
// mark first).
QList<QStringList> CsvRows(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one: inside quotes, two in a
            // row are one quote of the text, and only a single one ends the quoted part.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            // Only CR followed by LF ends a row. A CR or LF alone, or any line end inside quotes,
            // stays part of the cell.
            row << field;
            rows << row;
            row.clear();
            field.clear();
            // Steps over the LF, which would otherwise open the next row's first cell.
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}

// The cells of a workbook's first sheet by row (shared strings looked up,
// a missing cell read as empty) and how many formulas the sheet holds, read
// from its XML with unzip.
struct Workbook {
    // Rows are as long as their last stored cell, not as wide as the header, so a caller that
    // compares them with a CSV pads them first.
    QList<QStringList> rows;
    int formulas = 0;
};

Workbook ReadWorkbook(const QString& path) {
    // unzip -p writes one entry of the archive to standard output. If unzip cannot run or the
    // entry is absent, the result is empty, the XML reader stops with an error at once and the
    // workbook comes back without rows.
    const auto part = [&](const QString& name) {
        QProcess unzip;
        unzip.start(u"unzip"_s, {u"-p"_s, path, name});
        unzip.waitForFinished(60000);
        return unzip.readAllStandardOutput();
    };
    // A cell refers to a shared string by its position, so the strings are collected in file
    // order, one for each si element. An si may be split into several t runs, which is why text is
    // gathered and only stored at the closing tag.
    QStringList shared;
    QXmlStreamReader strings(part(u"xl/sharedStrings.xml"_s));
    QString text;
    while (!strings.atEnd()) {
        strings.readNext();
        if (strings.isStartElement() && strings.name() == u"si") text.clear();
        if (strings.isStartElement() && strings.name() == u"t") text += strings.readElementText();
        if (strings.isEndElement() && strings.name() == u"si") shared << text;
    }
    Workbook book;
    QXmlStreamReader sheet(part(u"xl/worksheets/sheet1.xml"_s));
    QString kind;
    // Zero-based position of the cell being read, taken from its reference.
    int column = 0;
    while (!sheet.atEnd()) {
        sheet.readNext();
        if (!sheet.isStartElement() && !sheet.isEndElement()) continue;
        const QStringView name = sheet.name();
        if (sheet.isEndElement()) {
            if (name == u"c") {
                // The cell is stored at its closing tag, once its value is known. Cells absent
                // before it are filled in first: if a row holds only A and C, the column is 2
                // while the row has one cell, so one empty cell goes in before C's text.
                QStringList& row = book.rows.last();
                while (row.size() < column) row << QString();
                row << text;
            }
            continue;
        }
        if (name == u"row") book.rows.append(QStringList());
        if (name == u"c") {
            // The type attribute decides what v means further down: with "s" it is an index into
            // the shared strings, otherwise the value itself.
            kind = sheet.attributes().value(QLatin1StringView("t")).toString();
            // Takes the first letter of a reference, so "C5" gives 2. That covers columns A to Z,
            // and the table here has at most seven.
            column = sheet.attributes().value(QLatin1StringView("r")).front().unicode() - u'A';
            // Without this a cell that has no value would repeat the text of the cell before it.
            text.clear();
        }
        if (name == u"f") ++book.formulas;
        if (name == u"v")
            text = kind == u"s" ? shared.value(sheet.readElementText().toInt())
                                : sheet.readElementText();
        // Text stored in the cell itself, without the shared table, comes in t elements and may be
        // split into runs, so it is appended.
        if (name == u"t") text += sheet.readElementText();
    }
    return book;
}

// The line the program leaves on standard error at the end of a run, as a
// pattern.
QString Summary(int lines, int answered, int missed, int notAsked) {
    return QStringLiteral("domvela-cli: lines %1, answered %2, without an answer %3, not asked %4")
        .arg(lines)
        .arg(answered)
        .arg(missed)
        .arg(notAsked);
}

// These two words are counted in a CSV to tell how many lines got that result.
const QByteArray kNotAsked = "\xE6\x9C\xAA\xE6\x9F\xA5\xE8\xAF\xA2";  // 未查询
const QByteArray kFiled = "\xE5\xB7\xB2\xE5\xA4\x87\xE6\xA1\x88";     // 已备案

// The options that differ from a bare command line's, '@' for the test's folder.
QString Described(const CliOptions& o, const QString& folder) {
    QStringList parts;
    const auto add = [&](const char* name, const QString& value) {
        // Arguments write @out.csv for a file of the folder, and that becomes the folder, a slash
        // and the name. Putting @ back for the folder alone leaves the slash, hence the @/out.csv
        // of the expected texts.
        parts << QLatin1StringView(name) + u'=' + QString(value).replace(folder, u"@"_s);
    };
    if (!o.files.isEmpty()) add("files", o.files.join(u','));
    if (!o.resumePath.isEmpty()) add("resume", o.resumePath);
    if (!o.journalPath.isEmpty()) add("journal", o.journalPath);
    if (!o.outputPath.isEmpty()) add("output", o.outputPath);
    // The number of the enumerator: the rows of options_data pin csv to 0, txt to 1, jsonl to 2
    // and xlsx to 3.
    if (o.format) add("format", QString::number(int(*o.format)));
    if (!o.missedPath.isEmpty()) add("missed", o.missedPath);
    if (!o.changesPath.isEmpty()) add("changes", o.changesPath);
    if (!o.history) add("no-history", {});
    if (o.historyPath != DefaultHistoryPath()) add("history", o.historyPath);
    // For a plain number the default of 0 cannot be told from a 0 that was given, so --max-age 0
    // leaves no trace here. The optional ones below do show a 0, because what counts is whether
    // they were set.
    if (o.maxAgeDays) add("max-age", QString::number(o.maxAgeDays));
    if (o.keepDays) add("keep-days", QString::number(o.keepDays));
    if (o.jobs != 1) add("jobs", QString::number(o.jobs));
    if (o.intervalS) add("interval", QString::number(*o.intervalS));
    if (o.retries) add("retries", QString::number(*o.retries));
    if (o.retryWaitS) add("retry-wait", QString::number(*o.retryWaitS));
    if (o.autoPace) add("auto-pace", *o.autoPace ? u"on"_s : u"off"_s);
    if (o.tidy) add("tidy", {});
    if (o.mainDomain) add("main-domain", {});
    if (o.progress) add("progress", {});
    if (o.quiet) add("quiet", {});
    return parts.join(u' ');
}

// Counts the entries of the process's own descriptor folder. The count may include the descriptor
// opened to list that folder, so only the difference between two calls means anything.
// QDir::System is needed because many entries link to pipes, sockets and the like.
int OpenDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

}  // namespace

// The real program, run as a shell runs it, against a scripted service.
class TestCli : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Replaced by init before a test and by tests that need another script. Start reads its
    // address when it is called, so a replacement has to come before the run.
    std::unique_ptr<ScriptServer> server_;

    QString At(const QString& name) const { return dir_.filePath(name); }

    // Starts the program with "@name" in an argument standing for a file of
    // the test's folder, in the English of LANG=C unless `vars` ("NAME=value")
    // say otherwise; `shell` runs first in the shell that starts it (ulimit).
    void Start(QProcess& cli, QStringList args, const QStringList& vars = {},
               const QString& shell = {}) {
        for (QString& arg : args) {
            // A server's URI has its own @.
            if (!arg.startsWith(u"postgresql://"_s)) arg.replace(u'@', dir_.path() + u'/');
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set before `vars` is applied, so a row can point the program somewhere else, as "no
        // service at all" does.
        env.insert(QStringLiteral("DOMVELA_LOOKUP_BASE_URL"), server_->BaseUrl());
        // Each of these would win over LANG, so they are removed before LANG is set. A test of the
        // order among them puts them back through `vars`.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"}) env.remove(name);
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        // The name ends at the first equals sign and the rest is the value, so a value may hold
        // further ones.
        for (const QString& var : vars) env.insert(var.section(u'=', 0, 0), var.section(u'=', 1));
        cli.setProcessEnvironment(env);
        if (shell.isEmpty()) {
            cli.start(QStringLiteral(DOMVELA_CLI), args);
        } else {
            // The program's path becomes $0 and the arguments become "$@", so none of them is
            // parsed by the shell. With exec the program takes over the shell's process, so the
            // process id, signals and exit status are its own. The && keeps it from running when
            // the command in `shell` fails.
            cli.start(QStringLiteral("/bin/sh"),
                      QStringList{"-c", shell + QStringLiteral(" && exec \"$0\" \"$@\""),
                                  QStringLiteral(DOMVELA_CLI)} +
                          args);
        }
        // On failure this returns from Start only, and the calling test goes on to its own checks.
        QVERIFY(cli.waitForStarted());
    }

    // Returns the exit status, or -1 when the program crashed or did not end within 30 seconds. No
    // expected status is -1, so both fail the comparison. After a timeout `out` and `err` are left
    // as they were.
    int Run(QStringList args, const QByteArray& input = {}, QByteArray* out = nullptr,
            QByteArray* err = nullptr, const QStringList& vars = {}, const QString& shell = {}) {
        QProcess cli;
        Start(cli, args, vars, shell);
        cli.write(input);
        // The program reads its list up to the end of input, so without this a run on standard
        // input would wait until the timeout.
        cli.closeWriteChannel();
        if (!cli.waitForFinished(30000)) return -1;
        if (out) *out = cli.readAllStandardOutput();
        if (err) *err = cli.readAllStandardError();
        return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
    }

private slots:
    // QtTest calls this before each test function and again for each of its data rows, so rows
    // share neither files nor server counts.
    void init() {
        QVERIFY(dir_.isValid());
        server_ = std::make_unique<ScriptServer>(Service());
        // The folder is one for the whole class, so it is emptied here, hidden files included.
        // QDir::System also finds links whose target is gone.
        for (const QFileInfo& entry : QDir(dir_.path())
                                          .entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                         QDir::System | QDir::NoDotAndDotDot)) {
            // A link to a folder is removed as a link. Taking it for a folder would empty what it
            // points to.
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    }

    // Command lines taken apart and checked in the program's own process:
    // the value they give, or the refusal with its exit status.
    void options_data() {
        QTest::addColumn<QStringList>("args");  // '@' the test's folder
        QTest::addColumn<int>("status");        // -1: a run with these options
        QTest::addColumn<QString>("expected");  // the options, or a pattern of the text printed

        const auto run = [](const char* name, const QStringList& args, const QString& options) {
            QTest::newRow(name) << args << -1 << options;
        };
        // A refusal has exit status 2 and says one line on standard error. In these patterns a dot
        // does not match a line end, so .* cannot hide a second line.
        const auto refused = [](const char* name, const QStringList& args, const QString& err) {
            QTest::newRow(name) << args << 2 << QString(u"^domvela-cli: "_s + err + u"\n$"_s);
        };
        run("nothing: standard input", {}, u""_s);
        run("lists and the run's pace",
            {"-j", "4", "--interval", "1.5", "--retries", "10", "--retry-wait", "1", "a", "-"},
            u"files=a,- jobs=4 interval=1.5 retries=10 retry-wait=1"_s);
        run("the last pace option wins", {"--auto-pace", "--no-auto-pace"}, u"auto-pace=off"_s);
        run("the last pace option wins, again", {"--no-auto-pace", "--auto-pace"},
            u"auto-pace=on"_s);
        // The name's ending is compared without regard to case: out.CSV gives format 0.
        run("csv in capitals, missed list, flags",
            {"-o", "@out.CSV", "--missed", "@m.txt", "--tidy", "--progress", "-q"},
            u"output=@/out.CSV format=0 missed=@/m.txt tidy= progress= quiet="_s);
        run("txt and a journal", {"--output=@out.txt", "--journal", "@run.journal"},
            u"journal=@/run.journal output=@/out.txt format=1"_s);
        run("JSON Lines by name", {"-o", "@out.JSONL"}, u"output=@/out.JSONL format=2"_s);
        run("a workbook, main domains", {"-o", "@out.xlsx", "--main-domain"},
            u"output=@/out.xlsx format=3 main-domain="_s);
        // A format without -o sends the result to standard output in that format, so the output
        // becomes "-".
        run("JSON Lines on standard output", {"--format", "jsonl"}, u"output=- format=2"_s);
        // The given format decides even though .dat says nothing, and its name too may be in
        // capitals.
        run("a format over the name", {"-o", "@out.dat", "--format", "CSV"},
            u"output=@/out.dat format=0"_s);
        run("standard output by -o", {"-o", "-", "--format", "txt"}, u"output=- format=1"_s);
        // Pace options may go with --resume, because they say how the lines are asked. Options
        // that would change the list or the journal are refused further down.
        run("resume with pace options", {"--resume", "@run.journal", "--no-auto-pace", "-j", "2"},
            u"resume=@/run.journal jobs=2 auto-pace=off"_s);

        run("history options", {"--history", "@h.sqlite3", "--max-age", "365", "--changes", "-"},
            u"changes=- history=@/h.sqlite3 max-age=365"_s);
        // A 0 asks nothing of the history, so it goes with --no-history. With 1 the same pair is
        // refused, as a row further down shows; --keep-days behaves alike.
        run("without the history", {"--no-history", "--max-age", "0"}, u"no-history="_s);
        run("reuse off", {"--max-age", "0"}, u""_s);
        run("history kept for a while", {"--keep-days", "3650"}, u"keep-days=3650"_s);
        run("every answer kept", {"--no-history", "--keep-days", "0"}, u"no-history="_s);

        refused("unknown option", {"--frobnicate"}, u"usage: .*frobnicate.* \\(see --help\\)"_s);
        refused("option without its value", {"-j"}, u"usage: .*j.*"_s);
        refused("resume with a list", {"--resume", "@j", "a.txt"},
                u"--resume: takes its list and journal from the file; no FILE, --tidy, "
                u"--main-domain or --journal with it"_s);
        refused("resume with --main-domain", {"--resume", "@j", "--main-domain"},
                u"--resume: takes .*"_s);
        refused("resume with --tidy", {"--resume", "@j", "--tidy"}, u"--resume: takes .*"_s);
        refused("resume with --journal", {"--resume", "@j", "--journal", "@k"},
                u"--resume: takes .*"_s);
        refused("interval not a number", {"--interval", "soon"},
                u"--interval: 'soon' is not a number of seconds from 0 to 3600"_s);
        // The value begins with a dash, and still has to be read as the value of --interval and
        // then refused for its range.
        refused("interval below 0", {"--interval", "-0.1"}, u"--interval: '-0.1' .*"_s);
        refused("interval above an hour", {"--interval", "3600.5"}, u"--interval: .*"_s);
        refused("retries above 10", {"--retries", "11"},
                u"--retries: '11' is not a whole number from 0 to 10"_s);
        refused("retry wait below 1", {"--retry-wait", "0"},
                u"--retry-wait: '0' is not a whole number from 1 to 3600"_s);
        refused("jobs 0", {"-j", "0"}, u"--jobs: '0' is not a whole number from 1 to \\d+"_s);
        // 99999999999 is above 2147483647, the largest 32-bit int, and has to be refused, not cut
        // down to some number that fits.
        refused("jobs past int", {"-j", "99999999999"}, u"--jobs: .*"_s);
        refused("output of no known format", {"-o", "@out.xls"},
                u"@/out.xls: the name must end in .csv, .txt, .jsonl or .xlsx, or --format must "
                u"say the format"_s);
        refused("a workbook on standard output", {"--format", "xlsx"},
                u"-o -: standard output needs --format csv, txt or jsonl"_s);
        // A dash has no ending from which the format could be taken, so one has to be given.
        refused("standard output without a format", {"-o", "-"},
                u"-o -: standard output needs --format csv, txt or jsonl"_s);
        refused("a format of no known name", {"--format", "xml"},
                u"--format: 'xml' is not one of csv, txt, jsonl and xlsx"_s);
        refused("a format with a dot", {"--format", ".csv"}, u"--format: .*"_s);
        // The format alone already puts the results on standard output, so the changes would be
        // mixed into them.
        refused("two outputs on standard output", {"--format", "jsonl", "--changes", "-"},
                u"--changes: standard output takes one of --changes - and -o -"_s);
        // The output's folder is checked while the command line is parsed, so a run cannot do all
        // its lookups and only then find it has nowhere to write.
        refused("output in no folder", {"-o", "@no/out.csv"},
                u"@/no/out.csv: No such file or directory"_s);
        // options() makes dir.csv as a folder for this row, and list.txt as a plain file for the
        // row about the journal.
        refused("output is a folder", {"-o", "@dir.csv"}, u"@/dir.csv: Is a directory"_s);
        refused("missed list in no folder", {"--missed", "@no/m.txt"},
                u"@/no/m.txt: No such file or directory"_s);
        refused("journal over another file", {"--journal", "@list.txt"},
                u"@/list.txt: is not the journal of a finished run; .*"_s);
        refused("max age above a year", {"--max-age", "366"},
                u"--max-age: '366' is not a whole number from 0 to 365"_s);
        refused("max age without the history", {"--no-history", "--max-age", "1"},
                u"--no-history: --max-age needs the history"_s);
        refused("keep days without the history", {"--no-history", "--keep-days", "1"},
                u"--no-history: --keep-days needs the history"_s);
        refused("keep days above ten years", {"--keep-days", "3651"},
                u"--keep-days: '3651' is not a whole number from 0 to 3650"_s);
        refused("changes without the history", {"--changes", "-", "--no-history"},
                u"--no-history: --changes needs the history"_s);
        refused("history and no history", {"--no-history", "--history", "@h"},
                u"--no-history: --history needs the history"_s);
        refused("changes in no folder", {"--changes", "@no/c.txt"},
                u"@/no/c.txt: No such file or directory"_s);
        // The text is searched for anywhere in the help, so this only holds the heading and its
        // first entry in place.
        QTest::newRow("help") << QStringList{"--help"} << 0 << u"\\nExit status:\\n  0 "_s;
        QTest::newRow("version") << QStringList{"-v"} << 0
                                 << QString(u"^domvela-cli "_s +
                                            QLatin1StringView(Kesta::kSoftVersion) + u"\n$"_s);
    }
    void options() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, expected);
        QVERIFY(QDir(dir_.path()).mkpath(u"dir.csv"_s));
        WriteAll(At(u"list.txt"_s), "a.cn\n");
        for (QString& arg : args) {
            // A server's URI has its own @.
            if (!arg.startsWith(u"postgresql://"_s)) arg.replace(u'@', dir_.path() + u'/');
        }
        // The first element stands for the program's own name, as in argv, and is not read as a
        // FILE.
        const auto parsed = ParseCommandLine(QStringList{u"domvela-cli"_s} + args);
        if (status < 0) {
            // The parser gives either options to run with or an exit with its status and text. A
            // row with -1 demands the first, any other row the second.
            QVERIFY(std::holds_alternative<CliOptions>(parsed));
            QCOMPARE(Described(std::get<CliOptions>(parsed), dir_.path()), expected);
            return;
        }
        QVERIFY(std::holds_alternative<CliExit>(parsed));
        const CliExit& exit = std::get<CliExit>(parsed);
        QCOMPARE(exit.status, status);
        const QString text = status == 0 ? exit.out : exit.err;
        // Text goes to one stream only: standard output for status 0, standard error for a
        // refusal. The other one has to stay empty.
        QVERIFY((status == 0 ? exit.err : exit.out).isEmpty());
        QVERIFY2(
            QRegularExpression(QString(expected).replace(u'@', dir_.path())).match(text).hasMatch(),
            qPrintable(text));
    }

    void invocation_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");  // standard input; also @in.txt when set
        QTest::addColumn<QByteArray>("stdOut");
        QTest::addColumn<QString>("stdErr");  // a pattern standard error must match
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("written");  // @out.* (and @missed.txt after a '|')

        // The lines standard output should hold. The default is one job, so the finishing order is
        // the list's order and the output can be compared as plain text.
        const QByteArray a = "a.cn ICP-a.cn\n";
        const QByteArray nf = "nf.cn  \xE6\x9C\xAA\xE5\xA4\x87\xE6\xA1\x88\n";
        const auto summary = [](int lines, int answered, int missed) {
            return u'^' + Summary(lines, answered, missed, 0) + QStringLiteral("\n$");
        };
        QTest::newRow("stdin, finishing order") << QStringList{} << QByteArray("a.cn\nnf.cn\n")
                                                << a + nf << summary(2, 2, 0) << 0 << QByteArray();
        QTest::newRow("blank lines are left out")
            << QStringList{} << QByteArray("a.cn\n\nnf.cn\n \t\r\n\n") << a + nf << summary(2, 2, 0)
            << 0 << QByteArray();
        // The same bytes are both the file and standard input, so the two domains are asked twice:
        // four lines. The list has a CR LF and a lone CR, and both end a line.
        QTest::newRow("file then stdin as -, CR and CR LF ends")
            << QStringList{"@in.txt", "-"} << QByteArray("a.cn\r\nnf.cn\r") << a + nf + a + nf
            << summary(4, 4, 0) << 0 << QByteArray();
        QTest::newRow("GB18030 file") << QStringList{"@in.txt"}
                                      << QByteArray("\xD6\xD0\xCE\xC4.cn\n")  // 中文.cn
                                      // the service saw the name percent-encoded
                                      << QByteArray(
                                             "\xE4\xB8\xAD\xE6\x96\x87.cn "
                                             "ICP-%E4%B8%AD%E6%96%87.cn\n")
                                      << summary(1, 1, 0) << 0 << QByteArray();
        // Four lines come down to two: scheme, capitals, port, path and query go from the first,
        // the closing dot from the second, which makes them the same a.cn, and the blank line is
        // dropped.
        QTest::newRow("--tidy") << QStringList{"--tidy"}
                                << QByteArray(" HTTP://A.cn:80/x?y\na.cn.\n\nnf.cn\n") << a + nf
                                << summary(2, 2, 0) << 0 << QByteArray();
        // The apostrophe before =x.cn guards the CSV cell from being read as a formula. It is not
        // part of the domain: the service was asked for =x.cn, as the filing shows. One line
        // without an answer is enough for status 1.
        QTest::newRow("-o csv, a line without an answer")
            << QStringList{"-o", "@out.csv", "--no-history"} << QByteArray("a.cn\nmiss.cn\n=x.cn\n")
            << QByteArray() << summary(3, 2, 1) << 1
            << kHeader +
                   "a.cn,ICP-a.cn,\xE5\xB7\xB2\xE5\xA4\x87\xE6\xA1\x88,\r\n"
                   "miss.cn,,\xE6\x9C\xAA\xE5\xBE\x97\xE5\x88\xB0\xE7\xBB\x93\xE6\x9E\x9C,"
                   "HTTP \xE7\x8A\xB6\xE6\x80\x81 500\r\n"
                   "'=x.cn,ICP-=x.cn,\xE5\xB7\xB2\xE5\xA4\x87\xE6\xA1\x88,\r\n";
        // The text file has no line end after its last line, hence chopped(1), while the missed
        // list has one. The line without an answer is in the missed list only.
        QTest::newRow("-o txt and --missed")
            << QStringList{"-o", "@out.TXT", "--missed", "@missed.txt"}
            << QByteArray("miss.cn\na.cn\nnf.cn\n") << QByteArray() << summary(3, 2, 1) << 1
            << (a + nf).chopped(1) + "|miss.cn\n";
        // The progress line is redrawn after a carriage return, so the pattern has no anchor at
        // its start and lets earlier states come before the final 2/2. The summary after it is
        // anchored to the end.
        QTest::newRow("--progress forced off a terminal")
            << QStringList{"--progress"} << QByteArray("a.cn\nmiss.cn\n") << a
            << "\r2/2 done, 1 answers, 1 no answer, [0-9.]+/s, 0:00:00 left\x1b\\[K\n" +
                   Summary(2, 1, 1, 0) + "\n$"
            << 1 << QByteArray();
        QTest::newRow("-q over --progress")
            << QStringList{"--progress", "-q"} << QByteArray("a.cn\n") << a << "^$" << 0
            << QByteArray();
        QTest::newRow("--version") << QStringList{"--version"} << QByteArray()
                                   << QByteArray("domvela-cli ") + Kesta::kSoftVersion + "\n"
                                   << "^$" << 0 << QByteArray();
        QTest::newRow("bad option")
            << QStringList{"--frobnicate", "-o", "@out.csv"} << QByteArray("a.cn\n") << QByteArray()
            << "^domvela-cli: usage: .*frobnicate.*\n$" << 2 << QByteArray();
        QTest::newRow("missing file")
            << QStringList{"@nope.txt", "-o", "@out.csv"} << QByteArray("a.cn\n") << QByteArray()
            << "^domvela-cli: .*nope.txt: .*\n$" << 2 << QByteArray();
        // The refusal comes before anything is written: the missed list, whose own name is fine,
        // must not appear either.
        QTest::newRow("unwritable output")
            << QStringList{"-o", "@no/such/out.csv", "--missed", "@missed.txt"}
            << QByteArray("a.cn\n") << QByteArray()
            << "^domvela-cli: .*no/such/out.csv: No such file or directory\n$" << 2 << QByteArray();
        QTest::newRow("output of no known format")
            << QStringList{"-o", "@out.xls"} << QByteArray("a.cn\n") << QByteArray()
            << "^domvela-cli: .*out.xls: .*\\.csv, \\.txt, \\.jsonl or \\.xlsx.*\n$" << 2
            << QByteArray();
        QTest::newRow("--jobs 0") << QStringList{"--jobs", "0"} << QByteArray("a.cn\n")
                                  << QByteArray() << "^domvela-cli: --jobs: '0' .*\n$" << 2
                                  << QByteArray();
        QTest::newRow("--retries above its range")
            << QStringList{"--retries", "11"} << QByteArray("a.cn\n") << QByteArray()
            << "^domvela-cli: --retries: .*from 0 to 10\n$" << 2 << QByteArray();
    }
    void invocation() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, stdOut);
        QFETCH(QString, stdErr);
        QFETCH(int, status);
        QFETCH(QByteArray, written);
        // The arguments still have their @ here, because Run works on a copy and Start expands
        // that.
        if (args.contains(QStringLiteral("@in.txt"))) WriteAll(At("in.txt"), input);

        QByteArray out, err;
        const int code = Run(args, input, &out, &err);
        QVERIFY2(code == status, qPrintable(QStringLiteral("exit %1, expected %2: %3")
                                                .arg(code)
                                                .arg(status)
                                                .arg(QString::fromUtf8(err))));
        QCOMPARE(out, stdOut);
        QVERIFY2(QRegularExpression(stdErr).match(QString::fromUtf8(err)).hasMatch(), err);

        // What was written; after a refusal nothing at all.
        const QStringList outputs = QDir(dir_.path()).entryList({"out.*", "missed.*"}, QDir::Files);
        if (written.isEmpty()) {
            // Holds for refusals and also for runs that write to standard output: no out or missed
            // file may be there.
            QCOMPARE(outputs, QStringList());
        } else {
            // The bar divides the two expected files, so neither of them can contain one.
            const QList<QByteArray> parts = written.split('|');
            // The ending differs from row to row, so the file is found by its start. If none was
            // made, value(0) gives an empty name, which reads as "(missing)" and fails the
            // comparison.
            QCOMPARE(ReadAll(At(outputs.filter("out.").value(0))), parts[0]);
            if (parts.size() > 1) QCOMPARE(ReadAll(At("missed.txt")), parts[1]);
        }
    }

    // The window's bound on concurrent lookups holds here too.
    void jobsAboveTheLimit() {
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DOMVELA_LOOKUP_BASE_URL"), server_->BaseUrl());
        cli.setProcessEnvironment(env);
        // 200 lookups at once cannot each have a connection with 64 descriptors, so the program
        // has to refuse this before the first lookup.
        cli.start(QStringLiteral("/bin/sh"),
                  {"-c", "ulimit -n 64 && exec \"$0\" -j 200", QStringLiteral(DOMVELA_CLI)});
        cli.write(Lines(300, "d"));
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 2);
        QVERIFY(cli.readAllStandardOutput().isEmpty());
        QVERIFY2(cli.readAllStandardError().startsWith("domvela-cli: --jobs: at most "), "");
        // Nothing was connected to: the refusal comes before any work and not after some of the
        // 300 lines.
        QCOMPARE(server_->Accepted(), 0);
    }

    // Interrupted half way, then resumed to the end by the command it says,
    // taken as it is (names a shell would split or unquote in it): the same
    // files as a run that went straight through.
    void interruptThenResume() {
        const QByteArray list = Lines(40, "slow") + "miss.cn\n";
        // The reference: the same list straight through. Its exit status is 1 because of miss.cn.
        QCOMPARE(Run({"-j", "4", "-o", "@whole.csv", "--no-history"}, list), 1);

        QProcess cli;
        // The file names hold blanks, quotes and a dollar sign, so the command in the message
        // works only if it is quoted correctly for a shell.
        Start(cli, {"-j", "4", "--journal", "@run.journal", "-o", "@part 'one'.csv", "--missed",
                    "@missed $x.txt", "--no-history"});
        cli.write(list);
        cli.closeWriteChannel();
        // Waiting for a count of connections, not for a time, puts the signal after some lines
        // were started and before the rest, on slow and fast machines alike.
        QTRY_VERIFY_WITH_TIMEOUT(server_->Accepted() >= 50, 20000);  // the first run's 41 and more
        ::kill(pid_t(cli.processId()), SIGINT);
        QVERIFY(cli.waitForFinished(20000));
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        // 130 is the shell's usual value for an end by SIGINT, 128 + 2. The program exits with it
        // by itself, and gives it for SIGTERM as well, as interrupt_data shows.
        QVERIFY2(cli.exitCode() == 130, qPrintable(err));
        const QByteArray part = ReadAll(At("part 'one'.csv"));
        QVERIFY2(part.contains("\xE6\x9C\xAA\xE6\x9F\xA5\xE8\xAF\xA2"), part);  // 未查询
        QVERIFY(part.startsWith(kHeader));

        // Takes the rest of the message line, exactly as a user would copy it.
        const QRegularExpressionMatch hint =
            QRegularExpression(u"to ask the lines left: (domvela-cli [^\\n]+)\\n"_s).match(err);
        QVERIFY2(hint.hasMatch(), qPrintable(err));
        // The message names the program without a path, so a link of that name is put in a folder
        // that goes first in PATH.
        QVERIFY(QDir(dir_.path()).mkdir(u"bin"_s));
        QVERIFY(QFile::link(QStringLiteral(DOMVELA_CLI), At(u"bin/domvela-cli"_s)));
        QByteArray out;
        // The command from the message stands in for the shell's preparation. The exit after it
        // ends the shell with that command's status, before the exec that Start adds can run the
        // program a second time.
        QCOMPARE(Run({}, {}, &out, nullptr,
                     {u"PATH="_s + At(u"bin"_s) + u':' + qEnvironmentVariable("PATH")},
                     hint.captured(1) + u"; exit $?"_s),
                 1);
        QCOMPARE(out, QByteArray());
        // The resumed run has to write the whole list again, with the lines from before the
        // interruption in their places, and not only those it asked.
        QCOMPARE(ReadAll(At("part 'one'.csv")), ReadAll(At("whole.csv")));
        QCOMPARE(ReadAll(At("missed $x.txt")), QByteArray("miss.cn\n"));
        const JournalRun done = JournalRun::Read(At("run.journal"));
        QVERIFY(done.Completed());
        QCOMPARE(done.Resumes(), 1);
    }

    // The first SIGINT or SIGTERM writes what is done without waiting for a
    // lookup that hangs, a second one of either kind does not wait at all;
    // the hanging line stays not asked, for --resume to ask. A write that
    // fails is not hidden behind the interruption.
    void interrupt_data() {
        QTest::addColumn<QList<int>>("kills");
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("status");
        QTest::newRow("SIGTERM") << QList<int>{SIGTERM} << "@out.csv" << 130;
        QTest::newRow("SIGINT") << QList<int>{SIGINT} << "@out.csv" << 130;
        QTest::newRow("SIGTERM twice") << QList<int>{SIGTERM, SIGTERM} << "@out.csv" << 130;
        QTest::newRow("SIGINT, SIGTERM") << QList<int>{SIGINT, SIGTERM} << "@out.csv" << 130;
        QTest::newRow("SIGTERM, output fails") << QList<int>{SIGTERM} << "@full.csv" << 3;
    }
    void interrupt() {
        QFETCH(QList<int>, kills);
        QFETCH(QString, output);
        QFETCH(int, status);
        // A device that can be opened but fails each write for lack of space, so the output passes
        // the check at the start and fails when it is written.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), At("full.csv")));
        // The server does not answer for this domain until ReleaseAll, which comes only after the
        // program has ended.
        server_->Hold("held.cn");
        QProcess cli;
        // Two jobs: one is stuck on held.cn while the other gets through a.cn and b.cn.
        Start(cli, {"-j", "2", "--journal", "@run.journal", "-o", output, "--no-history"});
        cli.write("a.cn\nheld.cn\nb.cn\n");
        cli.closeWriteChannel();
        // Two entries mean that a.cn and b.cn are done and only the held lookup is out, so what
        // the signal meets is the same each time.
        QTRY_COMPARE_WITH_TIMEOUT(JournalRun::Read(At("run.journal")).Count(), 2, 10000);
        for (const int sig : kills) ::kill(pid_t(cli.processId()), sig);
        // Ends while the lookup still hangs.
        QVERIFY(cli.waitForFinished(10000));
        server_->ReleaseAll();
        QCOMPARE(cli.exitCode(), status);
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("domvela-cli --resume ") + At("run.journal")),
                 qPrintable(err));
        // The row with status 3 wrote to the full device and has no CSV to compare.
        if (status == 130) {
            QCOMPARE(ReadAll(At("out.csv")), kHeader + "a.cn,ICP-a.cn," + kFiled + ",\r\n" +
                                                 "held.cn,," + kNotAsked + ",\r\n" +
                                                 "b.cn,ICP-b.cn," + kFiled + ",\r\n");
        }
        const JournalRun journal = JournalRun::Read(At("run.journal"));
        // The held line has no entry at all, not one saying it failed. That is what makes --resume
        // ask it.
        QCOMPARE(journal.Count(), 2);
        QVERIFY(!journal.Completed());

        QByteArray out;
        QCOMPARE(Run({"--resume", "@run.journal", "-q"}, {}, &out), 0);
        // Only the line left is asked and printed; the two answered before come from the journal
        // and are not repeated.
        QCOMPARE(out, QByteArray("held.cn ICP-held.cn\n"));
    }

    // Every exit status but the interruption's (see interrupt) and the
    // refusals' (see invocation).
    void exitStatus_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("vars");
        QTest::addColumn<QString>("shell");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stdErr");  // a pattern

        // This ending goes with status 4, when no line was answered and the cause lies with the
        // service. The three rows that follow the first two mark the border.
        const QString down =
            QStringLiteral("; the service could not be reached or refused every request\n$");
        QTest::newRow("every line answered")
            << QStringList{} << QByteArray("a.cn\nnf.cn\n") << QStringList{} << QString() << 0
            << '^' + Summary(2, 2, 0, 0) + "\n$";
        QTest::newRow("some lines without an answer")
            << QStringList{} << QByteArray("a.cn\nmiss.cn\n") << QStringList{} << QString() << 1
            << '^' + Summary(2, 1, 1, 0) + "\n$";
        // A 404 or a page without the details row is an answer about that one line, so the service
        // counts as reachable and the status is 1, although nothing was answered.
        QTest::newRow("none answered, by the lines' own fault")
            << QStringList{} << QByteArray("junk.cn\nnod.cn\n") << QStringList{} << QString() << 1
            << '^' + Summary(2, 0, 2, 0) + "\n$";
        // Here each line fails by a 500 or a reset connection, which are the service's failures,
        // so the status is 4.
        QTest::newRow("none answered, the service failed every request")
            << QStringList{} << QByteArray("miss.cn\ndrop.cn\n") << QStringList{} << QString() << 4
            << '^' + Summary(2, 0, 2, 0) + down;
        QTest::newRow("no service at all")
            << QStringList{} << QByteArray("a.cn\n")
            << QStringList{"DOMVELA_LOOKUP_BASE_URL=http://127.0.0.1:1"} << QString() << 4
            << '^' + Summary(1, 0, 1, 0) + down;
        QTest::newRow("usage") << QStringList{"--jobs", "x"} << QByteArray("a.cn\n")
                               << QStringList{} << QString() << 2 << "^domvela-cli: --jobs: .*\n$";
        // Status 3 although the line was answered: the result was lost. The summary is still
        // written after the error.
        QTest::newRow("output fails at the end")
            << QStringList{"-o", "@full.csv"} << QByteArray("a.cn\n") << QStringList{} << QString()
            << 3 << "^domvela-cli: .*full.csv: .*\n" + Summary(1, 1, 0, 0) + "\n$";
        // Two causes meet here: the service failed the only line, which alone gives 4, and the
        // list could not be written. The failed write decides the status, and the summary still
        // tells of the service.
        QTest::newRow("missed list fails at the end, over no answer")
            << QStringList{"--missed", "@full.csv"} << QByteArray("miss.cn\n") << QStringList{}
            << QString() << 3 << "^domvela-cli: .*full.csv: .*\n" + Summary(1, 0, 1, 0) + down;
        // Standard output that takes nothing: said, and the journal left to resume.
        QTest::newRow("standard output fails during the run")
            << QStringList{"-j", "4", "--journal", "@run.journal", "--no-history"} << Lines(50, "a")
            << QStringList{} << QStringLiteral("exec >/dev/full") << 3
            << "^domvela-cli: standard output: No space left on device\n" +
                   QStringLiteral("domvela-cli: lines 50, [^\n]*\n") +
                   "domvela-cli: stopped; to ask the lines left: domvela-cli --resume "
                   "[^\n]*run.journal --no-history\n$";
        // Changes asked for but not told: not the "nothing changed" of 0 or 1.
        QTest::newRow("changes without a usable history")
            << QStringList{"--changes", "-", "--history", "@full.csv/h.sqlite3"}
            << QByteArray("a.cn\n") << QStringList{} << QString() << 5
            << "^domvela-cli: history: [^\n]*\ndomvela-cli: --changes: [^\n]+\n" +
                   Summary(1, 1, 0, 0) + "\n$";
        // Past the file size limit the journal's writes fail half way through.
        QTest::newRow("journal fails during the run")
            << QStringList{"--journal", "@run.journal", "-j", "4", "--no-history"}
            << Lines(200, "a") << QStringList{} << QStringLiteral("ulimit -f 16") << 3
            << "^domvela-cli: journal: .*\n" + Summary(200, 200, 0, 0) + "\n$";
    }
    void exitStatus() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(QStringList, vars);
        QFETCH(QString, shell);
        QFETCH(int, status);
        QFETCH(QString, stdErr);
        // For the rows that name full.csv, as an output or as a folder on the way to the history.
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), At("full.csv")));
        QByteArray err;
        QCOMPARE(Run(args, input, nullptr, &err, vars, shell), status);
        QVERIFY2(QRegularExpression(stdErr).match(QString::fromUtf8(err)).hasMatch(), err);
    }

    // --journal never replaces what it could not start again: a run still
    // to finish, a run going on, or a file that is not a journal.
    void journalTarget_data() {
        QTest::addColumn<QString>("there");
        QTest::addColumn<QStringList>("more");  // options beside --journal
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stdErr");  // a pattern, '@' the journal's path
        QTest::newRow("nothing") << "" << QStringList{} << 0 << "";
        QTest::newRow("a finished run") << "finished" << QStringList{} << 0 << "";
        QTest::newRow("a run to finish")
            << "unfinished" << QStringList{} << 2
            << "^domvela-cli: @: holds a run that did not finish; continue it with "
               "domvela-cli --resume @, or remove the file to start again\n$";
        // The command it gives writes what this one would.
        QTest::newRow("a run to finish, with outputs")
            << "unfinished" << QStringList{"-o", "my out.csv", "--no-history"} << 2
            << "^domvela-cli: @: holds a run that did not finish; continue it with "
               "domvela-cli --resume @ -o 'my out.csv' --no-history, or remove the file to "
               "start again\n$";
        QTest::newRow("a run going on")
            << "live" << QStringList{} << 2 << "^domvela-cli: @: is in use by another run\n$";
        QTest::newRow("another file")
            << "text" << QStringList{} << 2
            << "^domvela-cli: @: is not the journal of a finished run; give another name, or "
               "remove the file first\n$";
    }
    void journalTarget() {
        QFETCH(QString, there);
        QFETCH(QStringList, more);
        QFETCH(int, status);
        QFETCH(QString, stdErr);
        const QString path = At("run.journal");
        // This process plays the other run. What is done with it below leaves the journal
        // finished, unfinished or still in use.
        RunJournal live(dir_.path());
        if (there == QLatin1String("text")) WriteAll(path, "b.cn\n");
        if (!there.isEmpty() && there != QLatin1String("text")) {
            QVERIFY(live.BeginAt(path, QStringLiteral("x.cn"), RunSettings{}));
            live.Append(0, QStringLiteral("x.cn"), {Kesta::Outcome::Filed, "ICP-x.cn"});
            if (there == QLatin1String("finished")) live.Complete();
            // In the "live" row the journal stays open while the program runs, and that is what
            // the program has to notice.
            if (there != QLatin1String("live")) live.Close();
            // Brings what was appended into the file before its bytes are taken for the
            // comparison.
            live.Flush();
        }
        const QByteArray before = ReadAll(path);

        QByteArray err;
        QCOMPARE(
            Run(QStringList{"--journal", "@run.journal", "-q"} + more, "a.cn\n", nullptr, &err),
            status);
        // Ends the live run before the checks, after the program has had its turn.
        live.Close();
        if (status == 0) {
            // The finished journal listed x.cn, so reading a.cn shows that it was started anew and
            // not continued.
            QCOMPARE(JournalRun::Read(path).ListText(), QStringLiteral("a.cn"));
        } else {
            QVERIFY2(
                QRegularExpression(QString(stdErr).replace(u'@', QRegularExpression::escape(path)))
                    .match(QString::fromUtf8(err))
                    .hasMatch(),
                err);
            // A refusal leaves the journal byte for byte as it was, and no lookup is made.
            QCOMPARE(ReadAll(path), before);
            QCOMPARE(server_->Accepted(), 0);
        }
    }

    // Under an address-space limit that leaves room for fewer threads of the
    // system's default stack than asked for, the run goes on to the end.
    void addressSpaceLimit() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("a sanitizer's shadow memory does not fit under an address-space limit");
#endif
        QByteArray out, err;
        // The limit is in KiB, about 1465 MiB. Stacks of 8 MiB, the usual Linux default, would fit
        // about 183 times, far fewer than the 500 jobs asked for.
        const int status = Run({"-j", "500"}, Lines(600, "d"), &out, &err, {},
                               QStringLiteral("ulimit -v 1500000"));
        QVERIFY2(status == 0, err);
        // One line for each of the 600 domains, so no line was lost with a thread that could not
        // be had.
        QCOMPARE(out.count('\n'), 600);
        QVERIFY2(err.endsWith(Summary(600, 600, 0, 0).toUtf8() + '\n'), err);
    }

    // A piece function that throws leaves neither a descriptor nor a
    // temporary file behind, and an existing file as it was.
    void piecesThatThrow_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("new file") << "out.csv" << QByteArray();
        QTest::newRow("existing file") << "out.csv" << QByteArray("old");
        QTest::newRow("device") << "null.csv" << QByteArray();
    }
    void piecesThatThrow() {
        QFETCH(QString, target);
        QFETCH(QByteArray, before);
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), At("null.csv")));
        if (!before.isEmpty()) WriteAll(At(target), before);
        // Taken before the call, with hidden files and links, so that a temporary file left behind
        // shows up as a difference.
        const QStringList files =
            QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        const int descriptors = OpenDescriptors();
        int pieces = 0;
        // The first call gives a piece and the second throws, so the failure comes when there is
        // already something to write, with the file in use.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, WriteFileReplacing(At(target), [&] {
                                     if (++pieces > 1) throw std::runtime_error("no memory");
                                     return QByteArray("new");
                                 }));
        QCOMPARE(OpenDescriptors(), descriptors);
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System), files);
        // "new" was handed over before the exception, and must not have reached the existing file.
        if (!before.isEmpty()) QCOMPARE(ReadAll(At(target)), before);
    }

    // One language per message: English, Chinese under zh_* (LC_ALL, then
    // LC_MESSAGES, then LANG), the system's reason included.
    void language_data() {
        QTest::addColumn<QStringList>("vars");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("stdErr");  // '@' the test's folder

        const QString enFull = QStringLiteral(
            "domvela-cli: @/full.csv: cannot write it: No space left on device\n"
            "domvela-cli: lines 1, answered 1, without an answer 0, not asked 0\n");
        // The reason given by the system is in Chinese too, which the messages for a missing
        // folder check again below.
        const QString zhFull = QStringLiteral(
            "domvela-cli: @/full.csv: 无法写入：设备上没有空间\n"
            "domvela-cli: 共1行，得到结果1行，未得到结果0行，未查询0行\n");
        QTest::newRow("C, a write at the end")
            << QStringList{"LANG=C"} << QStringList{"-o", "@full.csv"} << 3 << enFull;
        QTest::newRow("zh_CN, a write at the end")
            << QStringList{"LANG=zh_CN.UTF-8"} << QStringList{"-o", "@full.csv"} << 3 << zhFull;
        // LC_ALL decides over LANG, and zh_TW gets the same text as zh_CN.
        QTest::newRow("zh_TW by LC_ALL over LANG=C")
            << QStringList{"LANG=C", "LC_ALL=zh_TW.UTF-8"} << QStringList{"-o", "@full.csv"} << 3
            << zhFull;
        // The other way round: LC_MESSAGES chooses English although LANG is Chinese.
        QTest::newRow("C by LC_MESSAGES over zh_CN")
            << QStringList{"LANG=zh_CN.UTF-8", "LC_MESSAGES=C"} << QStringList{"-o", "@full.csv"}
            << 3 << enFull;
        QTest::newRow("C, no such folder")
            << QStringList{"LANG=C"} << QStringList{"-o", "@no/out.csv"} << 2
            << "domvela-cli: @/no/out.csv: No such file or directory\n";
        QTest::newRow("zh_CN, no such folder")
            << QStringList{"LANG=zh_CN.UTF-8"} << QStringList{"-o", "@no/out.csv"} << 2
            << "domvela-cli: @/no/out.csv: 没有那个文件或目录\n";
        QTest::newRow("zh_CN, a bad value")
            << QStringList{"LANG=zh_CN.UTF-8"} << QStringList{"--retries", "11"} << 2
            << "domvela-cli: --retries: “11”不是 0 到 10 之间的整数\n";
    }
    void language() {
        QFETCH(QStringList, vars);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, stdErr);
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), At("full.csv")));
        QByteArray err;
        QCOMPARE(Run(args, "a.cn\n", nullptr, &err, vars), status);
        // The whole of standard error is compared as text, not as a pattern, so one phrase in the
        // other language or one extra line fails the row.
        QCOMPARE(QString::fromUtf8(err), stdErr.replace(u'@', dir_.path()));
    }

    // --help gives every exit status and only the program's own options.
    void help_data() {
        QTest::addColumn<QString>("lang");
        // %1 takes the exit status. Blanks have to follow the number, so the pattern for 1 cannot
        // be met by the line for 130, and then a letter or character of the row's language.
        QTest::addColumn<QString>("status");  // a pattern for the lines of the exit statuses
        QTest::newRow("C") << "C"
                           << "\n  %1 +[a-z]";
        QTest::newRow("zh_CN") << "zh_CN.UTF-8"
                               << "\n  %1 +\\p{Han}";
    }
    void help() {
        QFETCH(QString, lang);
        QFETCH(QString, status);
        QByteArray out;
        QCOMPARE(Run({"--help"}, {}, &out, nullptr, {"LANG=" + lang}), 0);
        const QString text = QString::fromUtf8(out);
        // Qt's parser adds --help-all along with its help option, which is not one of the
        // program's own.
        QVERIFY2(!text.contains(QStringLiteral("--help-all")), out);
        for (const int code : {0, 1, 2, 3, 4, 5, 130})
            QVERIFY2(QRegularExpression(status.arg(code)).match(text).hasMatch(), out);
    }

    // Standard input on a terminal: the program says it reads domains there.
    void terminalInputIsAnnounced() {
        if (!QFile::exists(QStringLiteral("/usr/bin/script"))) QSKIP("no script(1)");
        QProcess term;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DOMVELA_LOOKUP_BASE_URL"), server_->BaseUrl());
        env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
        env.remove(QStringLiteral("LC_ALL"));
        term.setProcessEnvironment(env);
        // script(1) runs the command on a pseudo-terminal, so the program finds a terminal where
        // the other tests give it a pipe. The -e makes script return the program's exit status,
        // which is checked below.
        term.start(QStringLiteral("/usr/bin/script"),
                   {"-qec", QStringLiteral(DOMVELA_CLI) + " -o " + At("out.csv"), "/dev/null"});
        QVERIFY(term.waitForStarted());
        QByteArray shown;
        // Each read takes away what has come so far, so the pieces are added up until the words
        // are complete.
        QTRY_VERIFY_WITH_TIMEOUT((shown += term.readAllStandardOutput()).contains("standard input"),
                                 10000);
        // The last byte is Ctrl-D, which a terminal takes as the end of input when it comes at the
        // start of a line, so it follows the line end.
        term.write("a.cn\n\x04");
        QVERIFY(term.waitForFinished(10000));
        QCOMPARE(term.exitCode(), 0);
        QVERIFY(ReadAll(At("out.csv")).contains("ICP-a.cn"));
    }

    // The window writes its journal with RunJournal, the one implementation
    // of the format: a run it journaled is continued here, and what the
    // program adds reads back as the window would read it.
    void windowJournalResumedAndBack() {
        const QString folder = At("journals");
        QString path;
        {
            // The block closes the journal before the program opens it. While it was open, the
            // program would take it for a run going on.
            RunJournal journal(folder);
            QVERIFY(journal.Begin(QStringLiteral("a.cn\nb.cn\nc.cn"), RunSettings{}));
            journal.Append(0, QStringLiteral("a.cn"), {Kesta::Outcome::Filed, "ICP-a.cn"});
            // A failed connection is kept as no answer and asked again by --resume. c.cn has no
            // entry at all and is asked as well.
            journal.Append(1, QStringLiteral("b.cn"),
                           {Kesta::Outcome::NoAnswer, {}, Kesta::Reason::ConnectFailed});
            path = journal.Path();
        }
        QByteArray out;
        QCOMPARE(Run({"--resume", path}, {}, &out), 0);
        QCOMPARE(out, QByteArray("b.cn ICP-b.cn\nc.cn ICP-c.cn\n"));
        QCOMPARE(server_->Requests().size(), 2);  // only the lines without an answer

        const JournalRun back = JournalRun::Read(path);
        QVERIFY(back.CanResume());
        QVERIFY(back.Completed());
        // The program appends to the journal and does not rewrite it: two entries from above and
        // two of its own. b.cn therefore has two, the failure at 1 and the answer at 2.
        QCOMPARE(back.Count(), 4);
        QCOMPARE(back.At(2).domain, QStringLiteral("b.cn"));
        QCOMPARE(back.At(3).result.filing, QStringLiteral("ICP-c.cn"));
    }

    // A line whose lookup was out when its run was killed has no outcome in
    // the journal, though a later line has one: --resume asks it.
    void resumeAsksLinesCutOffByAKill() {
        QString path;
        {
            RunJournal journal(At("journals"));
            QVERIFY(journal.Begin(QStringLiteral("a.cn\nb.cn\nc.cn\nd.cn"), RunSettings{}));
            journal.Append(0, QStringLiteral("a.cn"), {Kesta::Outcome::Filed, "ICP-a.cn"});
            journal.Append(2, QStringLiteral("c.cn"), {Kesta::Outcome::Filed, "ICP-c.cn"});
            path = journal.Path();
        }
        QByteArray out;
        QCOMPARE(Run({"--resume", path}, {}, &out), 0);
        QCOMPARE(out, QByteArray("b.cn ICP-b.cn\nd.cn ICP-d.cn\n"));
        QCOMPARE(server_->Requests().size(), 2);
    }

    // With the defaults, a run at -j 4 against a service with a small limit
    // answers every line: after the first refusal nothing starts for the
    // Retry-After, and then no two requests come closer than the paced
    // rate allows; the progress line says so, with one time left (the pace's).
    void throttledServiceAnswersEveryLine_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("paused");
        QTest::addColumn<QString>("paced");
        QTest::addColumn<QString>("twoLeft");  // a progress line with two time-left figures
        QTest::newRow("C") << "C"
                           << "throttled: pausing 1 s"
                           << "throttled: 1 lookup every "
                           << "left[^\r]*left";
        QTest::newRow("zh_CN") << "zh_CN.UTF-8"
                               << "服务限流,暂停1秒后继续"
                               << "服务限流,每"
                               << "剩余[^\r]*剩余";
    }
    void throttledServiceAnswersEveryLine() {
        QFETCH(QString, lang);
        QFETCH(QString, paused);
        QFETCH(QString, paced);
        QFETCH(QString, twoLeft);
        // Four requests pass at once and then one every 50 ms, so 16 lines at four jobs run into a
        // refusal early.
        const auto throttle = std::make_shared<Throttle>(20, 4);
        server_ = std::make_unique<ScriptServer>(Throttled(throttle));
        const int lines = 16;
        QByteArray out, err;
        QCOMPARE(Run({"-j", "4", "--progress", "-o", "@out.csv"}, Lines(lines, "t"), &out, &err,
                     {"LANG=" + lang}),
                 0);
        QVERIFY2(err.contains(paused.toUtf8()), err);
        QVERIFY2(err.contains(paced.toUtf8()), err);
        // The part between the two words excludes carriage returns, so both have to be in one
        // drawing of the progress line to match.
        QVERIFY2(!QRegularExpression(twoLeft).match(QString::fromUtf8(err)).hasMatch(), err);
        QVERIFY(!ReadAll(At("out.csv")).contains(kNotAsked));
        QCOMPARE(ReadAll(At("out.csv")).count(kFiled), lines);

        const std::vector<Throttle::Arrival> arrivals = throttle->Arrivals();
        const auto first = std::find_if(arrivals.begin(), arrivals.end(),
                                        [](const Throttle::Arrival& a) { return a.refused; });
        // Without a refusal there would be no pause to measure, and the checks below would say
        // nothing.
        QVERIFY(first != arrivals.end());
        QString trace;  // when each request came, R if refused
        for (const Throttle::Arrival& a : arrivals)
            trace += QStringLiteral(" %1%2").arg(a.ms).arg(a.refused ? "R" : "");
        // Those out when the refusal came (3 more at most) may still arrive,
        // then nothing for the Retry-After.
        auto it = first + 1;
        // Passes over up to three requests within 50 ms of the refusal, those the other three jobs
        // had already sent. What `it` then points to should be the first one after the pause.
        for (int k = 0; k < 3 && it != arrivals.end() && it->ms < first->ms + 50; ++k) ++it;
        QVERIFY(it != arrivals.end());
        // Retry-After says 1 second. The 50 ms less allow for the time between the server's record
        // and the program's reading of the reply.
        QVERIFY2(
            it->ms >= first->ms + 950,
            qPrintable(QStringLiteral("%1 ms after the refusal:").arg(it->ms - first->ms) + trace));
        int refused = 0;
        // Starts one past `it`, so the gaps measured lie wholly after the pause. 50 ms is 1000 /
        // 20, the service's own rate: anything closer would outrun it.
        for (auto next = it + 1; next != arrivals.end(); ++next) {
            refused += next->refused;
            QVERIFY2(
                next->ms - (next - 1)->ms >= 50,
                qPrintable(QStringLiteral("%1 ms apart:").arg(next->ms - (next - 1)->ms) + trace));
        }
        // Some refusals are allowed while the program finds the rate, but not a run that keeps
        // being refused.
        QVERIFY2(refused <= 3, qPrintable(QString::number(refused)));
    }

    // A service whose refusals are pages without the details row, status
    // 200: every line is answered, none fails by the block, and none of the
    // refusals reaches the journal.
    void blockPagesAnswerEveryLine() {
        const auto throttle = std::make_shared<Throttle>(20, 4);
        throttle->blockPage = true;
        server_ = std::make_unique<ScriptServer>(Throttled(throttle));
        const int lines = 30;
        QByteArray err;
        const int status = Run({"-j", "4", "-o", "@out.csv", "--journal", "@run.journal"},
                               Lines(lines, "t"), nullptr, &err);
        // Checked ahead of the exit status, so a failure shows the CSV and the messages and not
        // just a number.
        QVERIFY2(ReadAll(At("out.csv")).count(kFiled) == lines, ReadAll(At("out.csv")) + err);
        QCOMPARE(status, 0);
        const std::vector<Throttle::Arrival> arrivals = throttle->Arrivals();
        // Makes sure that the block page was served at all; otherwise the test would pass without
        // having tried anything.
        QVERIFY(
            std::any_of(arrivals.begin(), arrivals.end(), [](const auto& a) { return a.refused; }));
        const JournalRun journal = JournalRun::Read(At("run.journal"));
        // One entry for each line: a refused attempt that was tried again leaves none of its own.
        QCOMPARE(journal.Count(), lines);
        for (int k = 0; k < journal.Count(); ++k)
            QVERIFY2(journal.At(k).result.outcome != Kesta::Outcome::NoAnswer,
                     qPrintable(journal.At(k).domain));
    }

    // --no-auto-pace is the run as it was: the lines refused fail with their
    // reason; a journal keeps the choice for --resume, which an option
    // overrides.
    void noAutoPaceAndItsJournal() {
        const auto throttle = std::make_shared<Throttle>(20, 4);
        server_ = std::make_unique<ScriptServer>(Throttled(throttle));
        QByteArray err;
        // 14 lines at four jobs are more than a bucket of four tokens lets through at once, so
        // some lines are refused and the status is 1.
        QCOMPARE(Run({"-j", "4", "--no-auto-pace", "--journal", "@run.journal", "-o", "@out.csv"},
                     Lines(14, "t"), nullptr, &err),
                 1);
        QVERIFY2(ReadAll(At("out.csv")).contains(" 429"), ReadAll(At("out.csv")));
        QVERIFY(!JournalRun::Read(At("run.journal")).Settings().autoPace);

        // Past the bucket's burst again: the resumed run, without the pace,
        // still has lines refused.
        QTest::qWait(300);
        // The 300 ms before this would bring 6 tokens, held at the burst of 4. No pace option is
        // given, so the choice comes from the journal.
        QCOMPARE(Run({"--resume", "@run.journal", "-j", "4"}, {}, nullptr, &err), 1);
        QVERIFY(!JournalRun::Read(At("run.journal")).Settings().autoPace);
        QCOMPARE(Run({"--resume", "@run.journal", "-j", "4", "--auto-pace"}, {}, nullptr, &err), 0);
        // The summary counts the whole list of 14 and not only the lines this last run asked.
        QVERIFY2(err.contains(Summary(14, 14, 0, 0).toUtf8()), err);
        // The option given with --resume is written to the journal and holds for later resumes.
        QVERIFY(JournalRun::Read(At("run.journal")).Settings().autoPace);
    }

    // A service that refuses every request: --give-up (a decimal number of
    // minutes) stops the run; its lines stay not asked, the journal
    // unfinished for --resume, which the message names; exit status 4.
    void givesUpOnAServiceThatRefusesAll() {
        // No Retry-After here, so how long to wait is left to the program, and only --give-up ends
        // the run.
        server_ = std::make_unique<ScriptServer>([](ScriptServer::Conn& c) {
            c.Send(
                "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
                "Connection: close\r\n\r\n");
        });
        QByteArray err;
        QElapsedTimer took;
        took.start();
        // 0.05 minutes are 3 seconds, which leaves the run well below the 20 seconds checked next
        // and the 30 that Run allows.
        QCOMPARE(Run({"-j", "2", "--give-up", "0.05", "--journal", "@run.journal", "-o", "@out.csv",
                      "--history", "@h.sqlite3"},
                     Lines(4, "g"), nullptr, &err),
                 4);
        QVERIFY(took.elapsed() < 20000);
        // The lines count as not asked and not as failed, although requests for them were sent.
        // That keeps them for --resume.
        QCOMPARE(ReadAll(At("out.csv")).count(kNotAsked), 4);
        QVERIFY2(err.contains("the service answered nothing for 0.05 minutes; the run gave up; "
                              "to ask the lines left: domvela-cli --resume "),
                 err);
        const JournalRun journal = JournalRun::Read(At("run.journal"));
        QVERIFY(journal.CanResume());
        QVERIFY(!journal.Completed());
    }

    // What a run learnt of a throttling service is kept in the history file
    // for that service; the next run starts at it: its first requests are
    // spaced at that rate, where a run that learnt nothing sends them at once.
    void learntPaceCarriesOver() {
        const auto throttle = std::make_shared<Throttle>(20, 4);
        server_ = std::make_unique<ScriptServer>(Throttled(throttle));
        const QStringList history{"--history", "@h.sqlite3"};
        QCOMPARE(Run(history + QStringList{"-j", "4", "-q"}, Lines(16, "t")), 0);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The pace is kept by the service's address, so what was learnt from one service does not
        // slow down another.
        const auto pace = PaceMemory(At("h.sqlite3")).Recall(server_->BaseUrl(), now);
        QVERIFY(pace);
        // A wide range around the service's 20 a second: the exact figure depends on when the
        // refusals came.
        QVERIFY2(pace->perSecond > 1 && pace->perSecond < 60,
                 qPrintable(QString::number(pace->perSecond)));
        QVERIFY(qAbs(pace->at - now) < 60);

        // 500 ms are worth 10 tokens, so the bucket is back at its burst of 4. The service itself
        // would now let four requests through at once, so spacing seen from here on is the
        // program's doing.
        QTest::qWait(500);  // the bucket fills again
        const size_t before = throttle->Arrivals().size();
        QByteArray err;
        QCOMPARE(Run(history + QStringList{"-j", "4", "--progress"}, Lines(6, "u"), nullptr, &err),
                 0);
        const std::vector<Throttle::Arrival> arrivals = throttle->Arrivals();
        // The second run has six lines, so at least six arrivals follow the mark.
        QVERIFY(arrivals.size() >= before + 6);
        QString trace;
        for (size_t k = before; k < arrivals.size(); ++k)
            trace +=
                QStringLiteral(" %1%2").arg(arrivals[k].ms).arg(arrivals[k].refused ? "R" : "");
        // The remembered rate as a gap in milliseconds: 10 a second would give 100.
        const qint64 spacing = qint64(1000 / pace->perSecond);
        // Looks at the five gaps between the run's first six requests. Half the spacing is enough,
        // which leaves room for uneven delivery but not for requests sent together.
        for (size_t k = before + 1; k < before + 6; ++k)
            QVERIFY2(arrivals[k].ms - arrivals[k - 1].ms >= spacing / 2, qPrintable(trace));
        QVERIFY2(err.contains("throttled: 1 lookup every "), err);

        // --no-history: neither used nor kept.
        const size_t third = throttle->Arrivals().size();
        QTest::qWait(500);
        QCOMPARE(Run({"--no-history", "-j", "4", "-q"}, Lines(3, "v")), 0);
        const std::vector<Throttle::Arrival> unpaced = throttle->Arrivals();
        QVERIFY(unpaced.size() >= third + 3);
        // At the remembered pace the third request would come about two spacings after the first.
        // Less than one shows that the pace was not used.
        QVERIFY(unpaced[third + 2].ms - unpaced[third].ms < spacing);
    }

    // The progress of a resumed run counts the lines it asks: not those that
    // had their final answer (a 404) in the journal.
    void resumedProgressReachesItsTotal() {
        QString path;
        {
            RunJournal journal(At("journals"));
            QVERIFY(journal.Begin(QStringLiteral("a.cn\njunk0.cn\nb.cn\nc.cn"), RunSettings{}));
            journal.Append(0, QStringLiteral("a.cn"), {Kesta::Outcome::Filed, "ICP-a.cn"});
            // A 404 is final, unlike the failed connection in windowJournalResumedAndBack, so
            // junk0.cn is not asked again.
            journal.Append(1, QStringLiteral("junk0.cn"),
                           {Kesta::Outcome::NoAnswer, {}, Kesta::Reason::HttpStatus, 404});
            path = journal.Path();
        }
        QByteArray err;
        // The status is still 1, because it speaks for the whole list and junk0.cn has no answer.
        QCOMPARE(Run({"--resume", path, "--progress"}, {}, nullptr, &err), 1);
        QCOMPARE(server_->Requests().size(), 2);
        // Each drawing begins with a carriage return, so the piece after the last one is the final
        // state.
        const QByteArray last = err.split('\r').last();
        QVERIFY2(last.startsWith("2/2 done"), err);
    }

    // With --max-age, lines with a young answer in the history are answered
    // from it: only the stale and the new lines reach the service, every
    // line counts as done, the CSV says which were reused, and reused
    // answers are not kept again. Right after, every line is young.
    void reuseAsksOnlyStaleLines() {
        const QString path = At(u"h.sqlite3"_s);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // One day, four days and six days old, against a --max-age of 5: the first two are reused,
        // one of them a "not filed", and the third is asked again.
        const PreviousAnswer young{now - 86400, true, u"ICP-old"_s};
        const PreviousAnswer nfYoung{now - 4 * 86400, false, {}};
        const PreviousAnswer stale{now - 6 * 86400, true, u"ICP-stale"_s};
        {
            // The block ends the use of the history before the program opens it. The answers are
            // stored with their own times, not with the present one.
            AnswerHistory history(path);
            history.Append(u"young.cn"_s, HistoryPolicy::AsResult(young), young.at);
            history.Append(u"nfyoung.cn"_s, HistoryPolicy::AsResult(nfYoung), nfYoung.at);
            history.Append(u"stale.cn"_s, HistoryPolicy::AsResult(stale), stale.at);
            history.Flush();
        }
        const QByteArray list = "young.cn\nnfyoung.cn\nstale.cn\nnew.cn\n";
        QByteArray out, err;
        QCOMPARE(Run({"--history", "@h.sqlite3", "--max-age", "5", "--progress", "-o", "@out.csv"},
                     list, &out, &err),
                 0);
        QCOMPARE(server_->Requests().size(), 2);
        QVERIFY(server_->Requests()[0].contains("stale.cn") ||
                server_->Requests()[1].contains("stale.cn"));
        QVERIFY2(err.split('\r').last().startsWith("4/4 done, 4 answers, 0 no answer"), err);
        const auto time = [](const PreviousAnswer& a) { return HistoryPolicy::TimeText(a.at); };
        // A reused row has a note and no change, since nothing was asked that could be compared.
        // The row asked again shows its change against the old answer, and a new domain has
        // neither a filing nor a time from before.
        const QString csv = u"\uFEFF域名,备案号,结果,说明,变化,上次备案号,上次查询时间\r\n"_s +
                            u"young.cn,ICP-old,已备案,"_s + HistoryPolicy::ReuseNote(young) +
                            u",,ICP-old,"_s + time(young) + u"\r\nnfyoung.cn,,未备案,"_s +
                            HistoryPolicy::ReuseNote(nfYoung) + u",,,"_s + time(nfYoung) +
                            u"\r\nstale.cn,ICP-stale.cn,已备案,,备案号变更,ICP-stale,"_s +
                            time(stale) + u"\r\nnew.cn,ICP-new.cn,已备案,,首次查询,,\r\n"_s;
        QCOMPARE(ReadAll(At(u"out.csv"_s)), csv.toUtf8());
        // Three answers put in above and the two just asked. Reused answers stored again would
        // make seven.
        QCOMPARE(AnswerHistory(path).Count(), 5);

        QCOMPARE(Run({"--history", "@h.sqlite3", "--max-age", "5"}, list, &out), 0);
        // Still the two requests of the first run: the answers it fetched are now young as well.
        QCOMPARE(server_->Requests().size(), 2);
        QCOMPARE(out.count('\n'), 4);
    }

    // Two runs against a service whose answers change between them: the
    // second run's CSV has each line's change, --changes gives only the
    // changed lines (on standard output for "-", instead of the result
    // lines), and a third run without changes gives an empty file.
    void changesAcrossRuns() {
        const auto answers = std::make_shared<Answers>();
        server_ = std::make_unique<ScriptServer>(Answering(answers));
        answers->Set("same.cn", "京ICP备1号");
        answers->Set("changed.cn", "京ICP备2号");
        answers->Set("cancelled.cn", "京ICP备3号");
        const QByteArray list = "same.cn\nchanged.cn\ncancelled.cn\nnew.cn\n";
        const QStringList history{"--history", "@h.sqlite3"};
        QCOMPARE(Run(history + QStringList{"-o", "@first.csv", "--changes", "@first.txt"}, list),
                 0);
        // A first answer has nothing to be compared with, so it is not a change, and the file is
        // there but empty.
        QCOMPARE(ReadAll(At(u"first.txt"_s)), QByteArray());
        QCOMPARE(ReadAll(At(u"first.csv"_s)).count("首次查询"), 4);

        answers->Set("changed.cn", "京ICP备22号");
        answers->Set("cancelled.cn", "");
        answers->Set("new.cn", "京ICP备4号-1");
        QByteArray out;
        // Three jobs may finish in any order, yet the changes are expected in the list's order,
        // which lets the text be compared as it stands.
        QCOMPARE(Run(history + QStringList{"-j", "3", "-o", "@second.csv", "--changes", "-"}, list,
                     &out),
                 0);
        // The fields are the domain, the change, the filing before and the filing now, with tabs
        // between them. A cancelled filing leaves the last one empty, a new one the third. same.cn
        // is left out.
        QCOMPARE(QString::fromUtf8(out),
                 u"changed.cn\t备案号变更\t京ICP备2号\t京ICP备22号\n"
                 u"cancelled.cn\t备案注销\t京ICP备3号\t\n"
                 u"new.cn\t新备案\t\t京ICP备4号-1\n"_s);
        const QList<QByteArray> rows = ReadAll(At(u"second.csv"_s)).split('\n');
        // The header, four rows and the empty piece after the last line end. Splitting at LF
        // leaves the CR on each row, which the pattern below expects.
        QCOMPARE(rows.size(), 6);
        const QStringList expected{u"same.cn,京ICP备1号,已备案,,无变化,京ICP备1号,"_s,
                                   u"changed.cn,京ICP备22号,已备案,,备案号变更,京ICP备2号,"_s,
                                   u"cancelled.cn,,未备案,,备案注销,京ICP备3号,"_s,
                                   u"new.cn,京ICP备4号-1,已备案,,新备案,,"_s};
        for (int k = 0; k < 4; ++k) {
            const QString row = QString::fromUtf8(rows[k + 1]);
            QVERIFY2(row.startsWith(expected[k]), qPrintable(row));
            // 上次查询时间: the first run's, ISO 8601 with the offset.
            QVERIFY2(QRegularExpression(
                         u",\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)\\r$"_s)
                         .match(row)
                         .hasMatch(),
                     qPrintable(row));
        }

        // Compares with the second run and not the first, as the latest answers are the previous
        // ones now, so nothing has changed.
        QCOMPARE(Run(history + QStringList{"-q", "--changes", "@third.txt"}, list), 0);
        QVERIFY(QFile::exists(At(u"third.txt"_s)));
        QCOMPARE(ReadAll(At(u"third.txt"_s)), QByteArray());
    }

    // A history that cannot be used: one line on standard error, and the
    // run, its output and its exit status as without the history; the
    // change columns are there but empty, and the file is left as it was.
    void unusableHistory_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("random bytes") << "random";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("in a file, not a folder") << "under a file";
    }
    void unusableHistory() {
        QFETCH(QString, kind);
        QString path = At(u"h.sqlite3"_s);
        QByteArray before;
        if (kind == u"random"_s) {
            // 4096 random bytes in place of a database; they are kept in `before` to show that the
            // program did not replace them.
            for (int k = 0; k < 4096; ++k) before += char(QRandomGenerator::global()->bounded(256));
            WriteAll(path, before);
        } else if (kind == u"folder"_s) {
            QVERIFY(QDir(dir_.path()).mkdir(u"h.sqlite3"_s));
        } else {
            // A path below a plain file: the history is not there and cannot be made there either.
            WriteAll(At(u"plain"_s), "x");
            path = At(u"plain/h.sqlite3"_s);
        }
        const QByteArray list = "a.cn\nmiss.cn\n";
        QByteArray outWithout, out, err;
        // The run without a history is the measure for exit status and output, so neither is
        // written down here.
        const int without = Run({"--no-history", "-q"}, list, &outWithout);
        QCOMPARE(Run({"--history", path, "-o", "@out.csv"}, list, nullptr, &err), without);
        QCOMPARE(Run({"--history", path}, list, &out), without);
        QCOMPARE(out, outWithout);
        // Anchored at both ends: one line about the history, then the summary, and nothing else.
        QVERIFY2(
            QRegularExpression(u"^domvela-cli: history: [^\\n]+; the run goes on without it\\n"_s +
                               Summary(2, 1, 1, 0) + u"\\n$"_s)
                .match(QString::fromUtf8(err))
                .hasMatch(),
            err);
        const QByteArray csv = ReadAll(At(u"out.csv"_s));
        // A history that is not there yet holds no answer: what it would have
        // said is known though it cannot be written.
        const QByteArray change = kind == u"under a file"_s ? "首次查询" : "";
        QVERIFY2(
            csv.contains(",上次查询时间\r\na.cn,ICP-a.cn,已备案,," + change + ",,\r\nmiss.cn,,"),
            csv);
        if (kind == u"random"_s) QCOMPARE(ReadAll(path), before);
    }

    // By default the window's history (in the user's data folder) is kept;
    // --no-history leaves no file there.
    void defaultHistoryAndNone() {
        const QString data = At(u"data"_s);
        // Moves the user's data folder into the test's own, so the default history can be looked
        // at without touching a real one.
        const QStringList vars{u"XDG_DATA_HOME="_s + data};
        QCOMPARE(Run({"--no-history", "-q"}, "a.cn\n", nullptr, nullptr, vars), 0);
        QVERIFY(!QFileInfo::exists(data) ||
                QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        QCOMPARE(Run({"-q"}, "a.cn\nnf.cn\n", nullptr, nullptr, vars), 0);
        // "Not filed" is an answer too and is kept, which makes two.
        QCOMPARE(AnswerHistory(data + u"/Domvela/history.sqlite3"_s).Count(), 2);
    }

    // Two runs and another program write one history at the same time:
    // every answer is kept, and nobody reports a fault.
    void runsShareOneHistory_data() {
        QTest::addColumn<bool>("server");
        QTest::newRow("file") << false;
        // The row for a database server exists only where the environment describes one.
        if (PgCluster::FromEnv()) QTest::newRow("server") << true;
    }
    void runsShareOneHistory() {
        QFETCH(bool, server);
        // The password as a team's machine has it: in a pgpass file.
        if (server) qputenv("PGPASSFILE", PgCluster::FromEnv()->pgpassFile.toLocal8Bit());
        // For a server the path is a URI, which Start passes on without touching its @.
        const QString path = server ? PgCluster::FromEnv()->NewDatabase() : At(u"h.sqlite3"_s);
        {
            // Made first, as the window's usually is.
            AnswerHistory made(path);
            made.Append(u"made.cn"_s, {Kesta::Outcome::NotFiled, {}});
            made.Close();
        }
        QProcess first, second;
        // Both programs are started before either gets its list, so that their writing overlaps
        // with each other and with the loop below.
        Start(first, {"-j", "4", "-q", "--history", path});
        Start(second, {"-j", "4", "-q", "--history", path});
        first.write(Lines(300, "p"));
        second.write(Lines(300, "q"));
        first.closeWriteChannel();
        second.closeWriteChannel();
        {
            AnswerHistory other(path);
            other.SetFailureHandler([](const QString& reason) { qWarning() << reason; });
            for (int k = 0; k < 300; ++k) {
                other.Append(u"r%1.cn"_s.arg(k), {Kesta::Outcome::NotFiled, {}});
                // Flushes after k = 0, 50 and so on up to 250, so this process writes in several
                // batches and not once at the end.
                if (k % 50 == 0) other.Flush();
            }
            other.Close();
            // Asked after Close, so that a failure of the last batch counts too.
            QVERIFY(!other.Failed());
        }
        QVERIFY(first.waitForFinished(30000));
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        // With -q there is no summary, so anything on standard error would be a report of a fault.
        QCOMPARE(first.readAllStandardError(), QByteArray());
        QCOMPARE(second.readAllStandardError(), QByteArray());
        // The one made first and 300 from each of the three writers: 1 + 3 * 300.
        QCOMPARE(AnswerHistory(path).Count(), 901);
    }

    // A resumed run: the lines answered before the interruption are in the
    // history already (their own answers), so their change is not known;
    // the lines it asks are compared as any.
    void resumedRunsChanges() {
        QString path;
        {
            RunJournal journal(At(u"journals"_s));
            QVERIFY(journal.Begin(u"a.cn\nb.cn"_s, RunSettings{}));
            journal.Append(0, u"a.cn"_s, {Kesta::Outcome::Filed, u"ICP-a.cn"_s});
            path = journal.Path();
            AnswerHistory history(At(u"h.sqlite3"_s));
            // The answer the interrupted run itself had stored. Comparing a.cn with it would call
            // the line unchanged, although what was known before that run is lost.
            history.Append(u"a.cn"_s, {Kesta::Outcome::Filed, u"ICP-a.cn"_s});
            // The fixed time lies well before the journal's start, so this answer comes from an
            // earlier run and b.cn can be compared with it.
            history.Append(u"b.cn"_s, {Kesta::Outcome::Filed, u"ICP-old"_s}, 1'700'000'000);
            history.Flush();
        }
        QCOMPARE(Run({"--resume", path, "-q", "--history", "@h.sqlite3", "-o", "@out.csv"}), 0);
        const QList<QStringList> rows = CsvRows(ReadAll(At(u"out.csv"_s)));
        QCOMPARE(rows.size(), 3);
        // Takes six of the seven columns and leaves out the time of the previous answer.
        QCOMPARE(rows[1].mid(0, 6),
                 (QStringList{u"a.cn"_s, u"ICP-a.cn"_s, u"已备案"_s, {}, {}, {}}));
        QCOMPARE(rows[2].mid(0, 6),
                 (QStringList{
                     u"b.cn"_s, u"ICP-b.cn"_s, u"已备案"_s, {}, u"备案号变更"_s, u"ICP-old"_s}));
    }

    // -o x.xlsx: the CSV's table as a workbook, cell for cell (the domain
    // without the CSV's formula guard), with the history's columns, and no
    // cell a formula.
    void workbookMatchesTheCsv() {
        const QByteArray list = "a.cn\nnf.cn\nmiss.cn\n=x.cn\n+1.cn\n";
        // Fills the history, so that the two runs compared have previous answers and their last
        // three columns are not simply empty.
        QCOMPARE(Run({"-q", "--history", "@h.sqlite3"}, list), 1);
        // Each run adds its answers to the history, so the second would see other previous answers
        // than the first. The copy gives both the same start; the pattern also takes files that
        // SQLite may keep beside the database.
        for (const QString& name : QDir(dir_.path()).entryList({"h.sqlite3*"}))
            QVERIFY(QFile::copy(At(name), At(QString(name).replace(u"h."_s, u"h2."_s))));
        QCOMPARE(Run({"-q", "--history", "@h.sqlite3", "-o", "@out.csv"}, list), 1);
        QCOMPARE(Run({"-q", "--history", "@h2.sqlite3", "-o", "@out.xlsx"}, list), 1);
        const QList<QStringList> csv = CsvRows(ReadAll(At(u"out.csv"_s)));
        Workbook book = ReadWorkbook(At(u"out.xlsx"_s));
        QCOMPARE(book.formulas, 0);
        QCOMPARE(book.rows.size(), csv.size());
        QCOMPARE(csv[0].size(), 7);
        for (int k = 0; k < csv.size(); ++k) {
            QStringList expected = csv[k];
            // The guard belongs to the CSV only. In the workbook =x.cn stands as text, and the
            // count of formulas above shows that it was not stored as one.
            if (expected[0].startsWith(u'\'')) expected[0].remove(0, 1);
            // A row ends at its last stored cell, so it is filled up to the CSV's width before the
            // comparison.
            QStringList row = book.rows[k];
            while (row.size() < expected.size()) row << QString();
            QCOMPARE(row, expected);
        }
    }

    // --main-domain: the list tidied and each host reduced to the domain a
    // filing is made for, repeats dropped; a public suffix and an address
    // stay as they are. Only those are asked.
    void mainDomains() {
        QByteArray out;
        QCOMPARE(Run({"--main-domain", "-q", "--no-history"},
                     "www.shop.example.com.cn\nexample.com.cn\nHTTP://b.sh.cn/x\nsh.cn\n1.2.3.4\n",
                     &out),
                 0);
        // Five lines become four: the first two both come down to example.com.cn. b.sh.cn is kept
        // whole because sh.cn is itself a public suffix. The order is that of first appearance.
        QCOMPARE(out, QByteArray("example.com.cn ICP-example.com.cn\nb.sh.cn ICP-b.sh.cn\n"
                                 "sh.cn ICP-sh.cn\n1.2.3.4 ICP-1.2.3.4\n"));
        QCOMPARE(server_->Requests().size(), 4);
    }

    // JSON Lines hold the CSV's cells row for row: parsed back, every line
    // is an object with the seven keys, the CSV's values under them (English
    // words for 结果 and 变化, null for an empty cell or a column the run
    // does not have, the domain without the CSV's formula guard). With the
    // history on standard output, without it in a file.
    void jsonLinesMatchTheCsv_data() {
        QTest::addColumn<bool>("history");
        QTest::newRow("with the history, on standard output") << true;
        QTest::newRow("without the history, in a file") << false;
    }
    void jsonLinesMatchTheCsv() {
        QFETCH(bool, history);
        // The last domain has a quote, a comma and a backslash, which need quoting in a CSV and
        // escaping in JSON, so the two ways have to lead back to the same text.
        const QByteArray list = "a.cn\nnf.cn\nmiss.cn\n=x.cn\nq\"u,o\\te.cn\n";
        QByteArray jsonl;
        if (history) {
            QCOMPARE(Run({"-q", "--history", "@h.sqlite3"}, list), 1);
            // The same history for both runs, so that both see the same
            // previous answers.
            for (const QString& name : QDir(dir_.path()).entryList({"h.sqlite3*"}))
                QVERIFY(QFile::copy(At(name), At(QString(name).replace(u"h."_s, u"h2."_s))));
            QCOMPARE(Run({"-q", "--history", "@h.sqlite3", "-o", "@out.csv"}, list), 1);
            QCOMPARE(Run({"-q", "--history", "@h2.sqlite3", "--format", "jsonl"}, list, &jsonl), 1);
        } else {
            QCOMPARE(Run({"-q", "--no-history", "-o", "@out.csv"}, list), 1);
            QCOMPARE(Run({"-q", "--no-history", "-o", "@out.jsonl"}, list), 1);
            jsonl = ReadAll(At(u"out.jsonl"_s));
        }
        const QList<QStringList> csv = CsvRows(ReadAll(At(u"out.csv"_s)));
        QList<QByteArray> lines = jsonl.split('\n');
        // The text ends with a line end, so the last piece after the split is empty. Taking it off
        // leaves one piece for each line.
        QCOMPARE(lines.takeLast(), QByteArray());
        QCOMPARE(lines.size(), 5);
        QCOMPARE(csv.size(), 6);
        QCOMPARE(csv[0].size(), history ? 7 : 4);

        const QHash<QString, QString> words{{u"已备案"_s, u"filed"_s},
                                            {u"未备案"_s, u"not_filed"_s},
                                            {u"未得到结果"_s, u"no_answer"_s},
                                            {u"未查询"_s, u"not_asked"_s},
                                            {u"首次查询"_s, u"first"_s},
                                            {u"无变化"_s, u"same"_s},
                                            {u"新备案"_s, u"new_filing"_s},
                                            {u"备案注销"_s, u"cancelled"_s},
                                            {u"备案号变更"_s, u"filing_changed"_s}};
        const QStringList keys{u"domain"_s, u"filing"_s,          u"result"_s,       u"note"_s,
                               u"change"_s, u"previous_filing"_s, u"previous_time"_s};
        int changes = 0;
        for (int k = 0; k < lines.size(); ++k) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(lines[k], &error);
            QVERIFY2(doc.isObject(), qPrintable(error.errorString() + u": "_s + lines[k]));
            const QJsonObject object = doc.object();
            // QJsonObject gives its keys in sorted order, so the expected ones are sorted as well.
            // The order in `keys` stays that of the CSV's columns, which the loop below relies on.
            QStringList sorted = keys;
            sorted.sort();
            QCOMPARE(object.keys(), sorted);
            const QStringList row = csv[k + 1];
            for (int column = 0; column < keys.size(); ++column) {
                // Without the history the CSV has four columns. value() then gives an empty text
                // for the other three, and the JSON has to say null for them.
                QString cell = row.value(column);
                if (column == 0 && cell.startsWith(u'\'')) cell.remove(0, 1);
                // Only the result and the change are translated; a word that is not in the table
                // stays as it is and fails the comparison.
                if (column == 2 || column == 4) cell = words.value(cell, cell);
                const QJsonValue value = object.value(keys[column]);
                if (cell.isEmpty()) {
                    QVERIFY2(value.isNull(), qPrintable(keys[column] + u" of "_s + lines[k]));
                } else {
                    QCOMPARE(value.toString(), cell);
                }
            }
            changes += object.value(u"change"_s) == u"same"_s;
        }
        // With the history, the earlier run answered all but miss.cn, so four of the five lines
        // are "same". Without it the key is null and none counts.
        QCOMPARE(changes, history ? 4 : 0);
    }

    // The window shows the same version text as the program prints.
    void versionMatchesTheWindow() {
        const QString ui = QString::fromUtf8(ReadAll(QStringLiteral(DOMVELA_FORM_UI)));
        // Finds the widget by its name and takes the first text property after it. The match has
        // to cross line ends, which the option for the dot allows.
        const auto match =
            QRegularExpression("name=\"Edit_SoftVer\".*?name=\"text\">\\s*<string>([^<]*)</string>",
                               QRegularExpression::DotMatchesEverythingOption)
                .match(ui);
        // Fails when the widget is renamed or removed, so the comparison cannot be skipped
        // unnoticed.
        QVERIFY(match.hasMatch());
        QCOMPARE(match.captured(1), QString::fromLatin1(Kesta::kSoftVersion));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
