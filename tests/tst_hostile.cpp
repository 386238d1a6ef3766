// Whole batch runs against a lookup service that misbehaves: the window must
// finish every run, keep every good domain's line and give the others none.
#include <QStringEncoder>
#include <QtTest>
#include <functional>
#include <memory>
#include <map>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ScriptServer.h"
#include "WindowRun.h"
#include "core/HttpLimits.h"
#include "core/Lookup.h"

namespace {

const QByteArray kHtmlGbk = "text/html; charset=GBK";

QString FilingOf(const QByteArray& domain) { return QStringLiteral("京ICP备") + QString::fromLatin1(domain) + u'号'; }

QString PageText(const QString& filing) {
    return QStringLiteral("<html><table><tr><td width=\"7%\"><b>详细信息</b></td><td><a href=\"/x\" "
                          "target=\"_blank\">") +
           filing + QStringLiteral("</a></td></tr></table></html>");
}

QByteArray GbkPage(const QByteArray& domain) {
    return QStringEncoder("GBK").encode(PageText(FilingOf(domain)));
}

QByteArray Chunk(const QByteArray& data) { return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n"; }

// How the service answers one domain; the page is the one a good answer
// would carry, so a case that leaks it into a result line is caught.
using Behaviour = std::function<void(ScriptServer::Conn&, const QByteArray& page)>;

const std::map<QByteArray, Behaviour>& Behaviours() {
    static const std::map<QByteArray, Behaviour> table = {
        {"silence", [](ScriptServer::Conn& c, const QByteArray&) { c.Sleep(600000); }},
        {"trickle",
         [](ScriptServer::Conn& c, const QByteArray& page) {
             c.SendSlowly(ScriptServer::Answer(200, kHtmlGbk, page), 1000);
         }},
        {"reset-in-head",
         [](ScriptServer::Conn& c, const QByteArray&) {
             c.Send("HTTP/1.1 200 OK\r\nContent-Type: text/ht");
             c.Sleep(100);
             c.Reset();
         }},
        {"reset-in-body",
         [](ScriptServer::Conn& c, const QByteArray& page) {
             const QByteArray whole = ScriptServer::Answer(200, kHtmlGbk, page + QByteArray(8192, ' '));
             c.Send(whole.left(whole.size() - 4096));
             c.Sleep(100);
             c.Reset();
         }},
        {"close-in-chunked",
         [](ScriptServer::Conn& c, const QByteArray& page) {
             c.Send("HTTP/1.1 200 OK\r\nContent-Type: " + kHtmlGbk + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
                    Chunk(page));
             c.Sleep(100);
             c.Close();
         }},
        {"short-content-length",
         [](ScriptServer::Conn& c, const QByteArray& page) {
             c.Send("HTTP/1.1 200 OK\r\nContent-Type: " + kHtmlGbk + "\r\nContent-Length: 1000000\r\n\r\n" + page);
             c.Sleep(100);
             c.Close();
         }},
        {"endless-chunked",
         [](ScriptServer::Conn& c, const QByteArray& page) {
             c.Send("HTTP/1.1 200 OK\r\nContent-Type: " + kHtmlGbk + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
                    Chunk(page));
             const QByteArray more = Chunk(QByteArray(65536, 'x'));
             // Runs until the server stops; sends fail silently once the client has gone.
             do c.Send(more);
             while (c.Sleep(1));
         }},
        {"huge-body",
         [](ScriptServer::Conn& c, const QByteArray& page) {
             c.Send(ScriptServer::Answer(200, kHtmlGbk, page + QByteArray(20 * 1024 * 1024, ' ')));
         }},
        {"garbage-status",
         [](ScriptServer::Conn& c, const QByteArray& page) {
             c.Send("\x01\xFFgarbage!! 200\r\nContent-Type: " + kHtmlGbk + "\r\n\r\n" + page);
         }},
        {"no-status-line", [](ScriptServer::Conn& c, const QByteArray& page) { c.Send(page); }},
        {"redirect",
         [](ScriptServer::Conn& c, const QByteArray& page) {
             c.Send("HTTP/1.1 302 Found\r\nLocation: /search/good1.test\r\nContent-Type: " + kHtmlGbk +
                    "\r\nContent-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page);
         }},
        {"102-then-200",
         [](ScriptServer::Conn& c, const QByteArray& page) {
             c.Send("HTTP/1.1 102 Processing\r\n\r\n" + ScriptServer::Answer(200, kHtmlGbk, page));
         }},
        {"unknown-charset",
         [](ScriptServer::Conn& c, const QByteArray& page) {
             c.Send(ScriptServer::Answer(200, "text/html; charset=x-no-such-charset", page));
         }},
        {"invalid-utf8",
         [](ScriptServer::Conn& c, const QByteArray&) {
             // Bad bytes before the row and inside the filing text.
             const QByteArray body = "\xC3(\xFF" + PageText(QStringLiteral("京ICP备@号")).toUtf8().replace("@", "\xFF\xFE");
             c.Send(ScriptServer::Answer(200, "text/html; charset=UTF-8", body));
         }},
        {"invalid-gbk",
         [](ScriptServer::Conn& c, const QByteArray&) {
             QByteArray body = QStringEncoder("GBK").encode(PageText(QStringLiteral("京ICP备@号")));
             body.replace("@", "\x81 \x81 ");  // a lead byte with no valid trail, twice
             c.Send(ScriptServer::Answer(200, kHtmlGbk, "\xFF\xFF" + body));
         }},
    };
    return table;
}

// The line a hostile case still owes its domain: only a short body and bad
// bytes in a named charset leave a usable page.
std::optional<QString> ExpectedLine(const QByteArray& kind, const QString& domain) {
    if (kind == "short-content-length") return domain + u' ' + FilingOf(domain.toLatin1());
    // Each bad byte or broken sequence becomes one replacement character.
    if (kind == "invalid-utf8") return domain + QStringLiteral(" 京ICP备\uFFFD\uFFFD号");
    if (kind == "invalid-gbk") return domain + QStringLiteral(" 京ICP备\uFFFD \uFFFD 号");
    return std::nullopt;
}

// Domains are named "<kind>-<n>.test"; "good" domains answer properly.
void Serve(ScriptServer::Conn& c) {
    const QByteArray domain = c.Domain();
    const QByteArray kind = domain.left(domain.lastIndexOf('-'));
    const QByteArray page = GbkPage(domain);
    const auto it = Behaviours().find(kind);
    if (it == Behaviours().end()) {
        c.Send(ScriptServer::Answer(200, kHtmlGbk, page));
    } else {
        it->second(c, page);
    }
}

}  // namespace

class TestHostile : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowRun> run_;

private slots:
    void initTestCase() {
        HttpLimits::connectTimeoutMs = 3000;
        HttpLimits::idleTimeoutMs = 2000;
        HttpLimits::totalTimeoutMs = 5000;
        HttpLimits::maxBodyBytes = 4 * 1024 * 1024;
        run_ = std::make_unique<WindowRun>();
        // Bad answers among good ones, in the run's own steps: pages without
        // the details row among answers are what 自动调速 takes for a block.
        run_->form->Check_AutoPace->setChecked(false);
    }

    void cleanupTestCase() { run_.reset(); }

    void init() { run_->TakeBoxes(); }

    void cleanup() {
        const QStringList boxes = run_->TakeBoxes();
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'|')));
    }

    // One kind of bad answer per row, between good domains, several workers.
    void oneBadAnswerAmongGood_data() {
        QTest::addColumn<QByteArray>("kind");
        for (const auto& [kind, behaviour] : Behaviours()) QTest::newRow(kind.constData()) << kind;
    }
    void oneBadAnswerAmongGood() {
        QFETCH(QByteArray, kind);
        ScriptServer server(&Serve);
        Kesta::SetBaseUrl(server.BaseUrl());

        QStringList domains;
        QStringList expected;
        for (int i = 1; i <= 4; ++i) {
            const QString good = QStringLiteral("good%1.test").arg(i);
            domains << good;
            expected << good + u' ' + FilingOf(good.toLatin1());
            if (i == 4) break;
            const QString bad = QStringLiteral("%1-%2.test").arg(QString::fromLatin1(kind)).arg(i);
            domains << bad;
            if (const auto line = ExpectedLine(kind, bad)) expected << *line;
        }

        qint64 ms = 0;
        QVERIFY2(run_->RunToCompletion(domains.join(u'\n'), 3, 60000, &ms), "the run did not complete");
        qInfo("case %s: run of %lld lookups took %lld ms", kind.constData(), qlonglong(domains.size()), ms);
        QCOMPARE(Sorted(run_->ResultLines()), Sorted(expected));
        QCOMPARE(run_->form->Memo_UrlList->toPlainText(), domains.join(u'\n'));
    }

    // Every kind of bad answer in one run, more workers than kinds.
    void everyBadAnswerInOneRun() {
        ScriptServer server(&Serve);
        Kesta::SetBaseUrl(server.BaseUrl());
        QStringList domains;
        QStringList expected;
        int n = 0;
        for (const auto& [kind, behaviour] : Behaviours()) {
            const QString good = QStringLiteral("good%1.test").arg(++n);
            const QString bad = QStringLiteral("%1-%2.test").arg(QString::fromLatin1(kind)).arg(n);
            domains << bad << good;
            expected << good + u' ' + FilingOf(good.toLatin1());
            if (const auto line = ExpectedLine(kind, bad)) expected << *line;
        }
        qint64 ms = 0;
        QVERIFY2(run_->RunToCompletion(domains.join(u'\n'), 8, 90000, &ms), "the run did not complete");
        qInfo("every case in one run: %lld lookups took %lld ms", qlonglong(domains.size()), ms);
        QCOMPARE(Sorted(run_->ResultLines()), Sorted(expected));
    }

    // Nothing listens on the service's port: every lookup fails fast.
    void deadPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);  // the port is now free and nobody listens on it
        Kesta::SetBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(ntohs(addr.sin_port)));

        const QStringList domains = {QStringLiteral("a.test"), QStringLiteral("b.test"), QStringLiteral("c.test"),
                                     QStringLiteral("d.test"), QStringLiteral("e.test")};
        qint64 ms = 0;
        QVERIFY2(run_->RunToCompletion(domains.join(u'\n'), 2, 60000, &ms), "the run did not complete");
        qInfo("dead port: run of %lld lookups took %lld ms", qlonglong(domains.size()), ms);
        QCOMPARE(run_->ResultLines(), QStringList());
        QCOMPARE(run_->form->ProgressBar1->value(), domains.size());
    }
};

QTEST_MAIN(TestHostile)
#include "tst_hostile.moc"
