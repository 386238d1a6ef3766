#include <QtTest>

#include "ScriptServer.h"
#include "core/Exceptions.h"
#include "core/HttpClient.h"
#include "core/HttpLimits.h"
#include "core/RequestTarget.h"

namespace {

// Shortens limits for one test and puts the program's values back after it.
struct LimitsGuard {
    int connect = HttpLimits::connectTimeoutMs;
    int idle = HttpLimits::idleTimeoutMs;
    int total = HttpLimits::totalTimeoutMs;
    std::int64_t maxBody = HttpLimits::maxBodyBytes;
    ~LimitsGuard() {
        HttpLimits::connectTimeoutMs = connect;
        HttpLimits::idleTimeoutMs = idle;
        HttpLimits::totalTimeoutMs = total;
        HttpLimits::maxBodyBytes = maxBody;
    }
};

// How a scripted answer ends after its bytes have gone out.
enum class End { Close, Reset, Silent };

ScriptServer::Script Scripted(const QByteArray& bytes, End end) {
    return [bytes, end](ScriptServer::Conn& c) {
        c.Send(bytes);
        if (end == End::Reset) {
            c.Sleep(200);  // let the client read what was sent first
            c.Reset();
        } else if (end == End::Silent) {
            c.WaitReleased("silent");
        }
    };
}

QByteArray WithLength(const QByteArray& head, const QByteArray& body) {
    return head + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// What went wrong in an exchange; nothing when it brought an answer.
using K = EHttpError::Kind;
using Failure = std::optional<K>;
const Failure kOk;

Failure FailureOf(HttpClient& client, const QString& url, HttpAnswer* answer = nullptr) {
    try {
        const HttpAnswer got = client.GetRaw(url);
        if (answer) *answer = got;
    } catch (const EHttpError& e) {
        return e.GetKind();
    }
    return kOk;
}

}  // namespace

Q_DECLARE_METATYPE(End)
Q_DECLARE_METATYPE(Failure)

class TestHttp : public QObject {
    Q_OBJECT
private slots:
    void answer_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<End>("end");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QByteArray>("body");

        const QByteArray gzip = QByteArray::fromHex("1f8b0800000000000003cb48cdc9c9070086a6103605000000");
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

        QTest::newRow("200") << WithLength("HTTP/1.1 200 OK\r\n", "hello") << End::Close << kOk
                             << QByteArray("hello");
        QTest::newRow("201") << WithLength("HTTP/1.1 201 Created\r\n", "hello") << End::Close << kOk
                             << QByteArray("hello");
        QTest::newRow("299") << WithLength("HTTP/1.1 299 X\r\n", "hello") << End::Close << kOk
                             << QByteArray("hello");
        QTest::newRow("200 no reason")
            << WithLength("HTTP/1.1 200\r\n", "hi") << End::Close << kOk << QByteArray("hi");
        QTest::newRow("204 ignores a body")
            << QByteArray("HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello") << End::Close
            << kOk << QByteArray();
        QTest::newRow("length 0") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nhello")
                                  << End::Close << kOk << QByteArray();
        QTest::newRow("100 then 200")
            << "HTTP/1.1 100 Continue\r\n\r\n" + WithLength("HTTP/1.1 200 OK\r\n", "ok")
            << End::Close << kOk << QByteArray("ok");
        QTest::newRow("100 then close") << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << End::Close
                                        << Failure(K::ConnectionLost) << QByteArray();
        QTest::newRow("102 then 200")
            << "HTTP/1.1 102 Processing\r\n\r\n" + WithLength("HTTP/1.1 200 OK\r\n", "ok")
            << End::Close << Failure(K::BadAnswer) << QByteArray();
        QTest::newRow("101")
            << QByteArray(
                   "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: x\r\n\r\n")
            << End::Close << Failure(K::BadAnswer) << QByteArray();
        QTest::newRow("301") << WithLength("HTTP/1.1 301 Moved\r\nLocation: /search/b\r\n", "moved")
                             << End::Close << Failure(K::HttpStatus) << QByteArray();
        QTest::newRow("302") << WithLength(
                                    "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/\r\n", "x")
                             << End::Close << Failure(K::HttpStatus) << QByteArray();
        QTest::newRow("304") << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n") << End::Close
                             << Failure(K::HttpStatus) << QByteArray();
        QTest::newRow("404") << WithLength("HTTP/1.1 404 Not Found\r\n", "page") << End::Close
                             << Failure(K::HttpStatus) << QByteArray();
        QTest::newRow("500") << WithLength("HTTP/1.1 500 Error\r\n", "page") << End::Close
                             << Failure(K::HttpStatus) << QByteArray();
        QTest::newRow("status not a number") << WithLength("HTTP/1.1 abc OK\r\n", "page")
                                             << End::Close << Failure(K::BadAnswer) << QByteArray();
        QTest::newRow("status half a number")
            << WithLength("HTTP/1.1 2OO OK\r\n", "page") << End::Close << Failure(K::BadAnswer)
            << QByteArray();
        QTest::newRow("no status line") << QByteArray("<html>ICP</html>\r\n") << End::Close
                                        << Failure(K::BadAnswer) << QByteArray();
        QTest::newRow("close before status")
            << QByteArray() << End::Close << Failure(K::ConnectionLost) << QByteArray();
        QTest::newRow("close inside status") << QByteArray("HTTP/1.1 20") << End::Close
                                             << Failure(K::ConnectionLost) << QByteArray();
        QTest::newRow("close inside headers")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n") << End::Close
            << Failure(K::ConnectionLost) << QByteArray();
        QTest::newRow("reset before status")
            << QByteArray() << End::Reset << Failure(K::ConnectionLost) << QByteArray();
        QTest::newRow("reset in headers")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Le") << End::Reset
            << Failure(K::ConnectionLost) << QByteArray();
        QTest::newRow("reset in body")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel") << End::Reset
            << Failure(K::ConnectionLost) << QByteArray();
        QTest::newRow("reset in body to close")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\nhel") << End::Reset << Failure(K::ConnectionLost)
            << QByteArray();
        QTest::newRow("chunked") << chunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"
                                 << End::Close << kOk << QByteArray("hello world");
        QTest::newRow("chunked over length")
            << QByteArray(
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: "
                   "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
            << End::Close << kOk << QByteArray("hello");
        QTest::newRow("close inside chunk") << chunked + "5\r\nhello\r\n6\r\n wo" << End::Close
                                            << Failure(K::ConnectionLost) << QByteArray();
        QTest::newRow("close before last chunk")
            << chunked + "5\r\nhello\r\n"
            << End::Close << Failure(K::ConnectionLost) << QByteArray();
        QTest::newRow("short length body")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel") << End::Close << kOk
            << QByteArray("hel");
        QTest::newRow("body to close") << QByteArray("HTTP/1.1 200 OK\r\n\r\nhello") << End::Close
                                       << kOk << QByteArray("hello");
        QTest::newRow("HTTP/1.0 body to close") << QByteArray("HTTP/1.0 200 OK\r\n\r\nhello")
                                                << End::Close << kOk << QByteArray("hello");
        // libcurl passes a line of the head that only looks like a status line
        // on as a header; the status line that opened the head decides.
        QTest::newRow("500 with a status-like header")
            << WithLength("HTTP/1.1 500 Oops\r\nHTTP/1.1 200 OK: x\r\n", "oops") << End::Close
            << Failure(K::HttpStatus) << QByteArray();
        QTest::newRow("200 with a status-like header")
            << WithLength("HTTP/1.1 200 OK\r\nHTTP/1.1 500 Oops: x\r\n", "hello") << End::Close
            << kOk << QByteArray("hello");
        QTest::newRow("gzip kept")
            << WithLength("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", gzip) << End::Close
            << kOk << gzip;
    }
    void answer() {
        QFETCH(QByteArray, bytes);
        QFETCH(End, end);
        QFETCH(Failure, failure);
        QFETCH(QByteArray, body);

        ScriptServer server(Scripted(bytes, end));
        HttpClient client;
        HttpAnswer answer;
        QCOMPARE(FailureOf(client, server.BaseUrl() + "/search/a.cn", &answer), failure);
        QCOMPARE(answer.body, body);
        // One request, never a second one for a redirect or a retry.
        QCOMPARE(server.Requests().size(), 1);
        QCOMPARE(server.Accepted(), 1);
    }

    // Trailers after a chunked body are no part of the head: only the head
    // decides the status and the character set.
    void trailers_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("trailer");
        QTest::addColumn<QByteArray>("contentType");
        const QByteArray gbk = "text/html; charset=GBK";
        QTest::newRow("Content-Type trailer")
            << "Content-Type: " + gbk + "\r\n"
            << QByteArray("Content-Type: text/html; charset=UTF-8\r\n") << gbk;
        QTest::newRow("Content-Type only in trailer")
            << QByteArray() << QByteArray("Content-Type: text/html; charset=UTF-8\r\n")
            << QByteArray();
        QTest::newRow("status line as trailer") << "Content-Type: " + gbk + "\r\n"
                                                << QByteArray("HTTP/1.1 500 Oops: x\r\n") << gbk;
        QTest::newRow("status and type as trailers")
            << "Content-Type: " + gbk + "\r\n"
            << QByteArray(
                   "HTTP/1.1 404 Not Found: x\r\nContent-Type: text/plain; charset=UTF-8\r\n")
            << gbk;
    }
    void trailers() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, trailer);
        QFETCH(QByteArray, contentType);
        const QByteArray bytes = "HTTP/1.1 200 OK\r\n" + head +
                                 "Transfer-Encoding: chunked\r\nTrailer: Content-Type\r\n\r\n"
                                 "5\r\nhello\r\n0\r\n" +
                                 trailer + "\r\n";
        ScriptServer server(Scripted(bytes, End::Close));
        HttpClient client;
        HttpAnswer answer;
        QVERIFY_THROWS_NO_EXCEPTION(answer = client.GetRaw(server.BaseUrl() + "/search/a.cn"));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.contentType, contentType);
        QCOMPARE(answer.body, QByteArray("hello"));
    }

    // Each exchange has a connection of its own, even from one client and
    // when the server would keep the connection open.
    void newConnectionEachTime() {
        ScriptServer server([](ScriptServer::Conn& c) {
            c.Send(WithLength("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n", "hi"));
            c.Sleep(2000);
        });
        HttpClient client;
        QCOMPARE(client.GetRaw(server.BaseUrl() + "/search/a").body, QByteArray("hi"));
        QCOMPARE(client.GetRaw(server.BaseUrl() + "/search/b").body, QByteArray("hi"));
        QCOMPARE(server.Accepted(), 2);
    }

    void hostHeader_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QByteArray>("connect");
        QTest::newRow("no port") << "http://www.example.cn/search/a" << QByteArray("www.example.cn")
                                 << QByteArray("http://www.example.cn/");
        QTest::newRow("port 80") << "http://www.example.cn:80/search/a" << QByteArray("www.example.cn")
                                 << QByteArray("http://www.example.cn:80/");
        QTest::newRow("other port") << "http://127.0.0.1:8080/search/a" << QByteArray("127.0.0.1:8080")
                                    << QByteArray("http://127.0.0.1:8080/");
    }
    void hostHeader() {
        QFETCH(QString, url);
        QFETCH(QByteArray, host);
        QFETCH(QByteArray, connect);
        const HttpAddress address = SplitHttpUrl(url);
        QCOMPARE(address.hostHeader, host);
        QCOMPARE(address.connectUrl, connect);
        QCOMPARE(address.target, QByteArray("/search/a"));
    }

    // An answer that stops sending fails once the idle limit has passed,
    // wherever it stops.
    void silent_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("before status") << QByteArray();
        QTest::newRow("inside headers") << QByteArray("HTTP/1.1 200 OK\r\nContent-Le");
        QTest::newRow("inside body") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhel");
        QTest::newRow("inside chunked body") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel");
    }
    void silent() {
        QFETCH(QByteArray, bytes);
        LimitsGuard guard;
        HttpLimits::idleTimeoutMs = 500;
        ScriptServer server(Scripted(bytes, End::Silent));
        server.Hold("silent");
        HttpClient client;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(FailureOf(client, server.BaseUrl() + "/search/a"), Failure(K::TimedOut));
        QVERIFY2(timer.elapsed() >= 450, QByteArray::number(timer.elapsed()));
        QVERIFY2(timer.elapsed() < 15000, QByteArray::number(timer.elapsed()));
    }

    // Bytes arriving often enough never trip the idle limit; the total limit
    // still ends the exchange.
    void trickle() {
        LimitsGuard guard;
        HttpLimits::idleTimeoutMs = 1000;
        HttpLimits::totalTimeoutMs = 2000;
        ScriptServer server([](ScriptServer::Conn& c) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            c.SendSlowly(QByteArray(100000, 'x'), 50);
        });
        HttpClient client;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(FailureOf(client, server.BaseUrl() + "/search/a"), Failure(K::TimedOut));
        QVERIFY2(timer.elapsed() >= 1900, QByteArray::number(timer.elapsed()));
        QVERIFY2(timer.elapsed() < 20000, QByteArray::number(timer.elapsed()));
    }

    void maxBody_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        const QByteArray full(1000, 'x');
        const QByteArray over(1001, 'x');
        QTest::newRow("length at limit") << WithLength("HTTP/1.1 200 OK\r\n", full) << true;
        QTest::newRow("length over limit") << WithLength("HTTP/1.1 200 OK\r\n", over) << false;
        QTest::newRow("to close over limit") << "HTTP/1.1 200 OK\r\n\r\n" + over << false;
        QTest::newRow("chunked over limit")
            << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + full + "\r\n1\r\nx\r\n0\r\n\r\n" << false;
    }
    void maxBody() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        LimitsGuard guard;
        HttpLimits::maxBodyBytes = 1000;
        ScriptServer server(Scripted(bytes, End::Close));
        HttpClient client;
        const QString url = server.BaseUrl() + "/search/a";
        if (ok) {
            QCOMPARE(client.GetRaw(url).body.size(), 1000);
        } else {
            QCOMPARE(FailureOf(client, url), Failure(K::BadAnswer));
        }
    }

    // Retry-After as delta-seconds or any of HTTP's three date forms, from a
    // fixed now: Sun, 06 Nov 1994 08:49:37 GMT.
    void retryAfter_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("seconds");
        QTest::newRow("seconds") << QByteArray("2") << 2;
        QTest::newRow("zero") << QByteArray("0") << 0;
        QTest::newRow("leading zeros") << QByteArray("0000000007") << 7;
        QTest::newRow("blanks around") << QByteArray(" 120 ") << 120;
        QTest::newRow("at the cap") << QByteArray("3600") << 3600;
        QTest::newRow("over the cap") << QByteArray("3601") << 3600;
        QTest::newRow("past any int") << QByteArray("99999999999999999999") << 3600;
        QTest::newRow("IMF date") << QByteArray("Sun, 06 Nov 1994 08:50:07 GMT") << 30;
        QTest::newRow("RFC 850 date") << QByteArray("Sunday, 06-Nov-94 08:51:37 GMT") << 120;
        QTest::newRow("asctime date") << QByteArray("Sun Nov  6 08:49:47 1994") << 10;
        QTest::newRow("date past the cap") << QByteArray("Mon, 07 Nov 1994 08:49:37 GMT") << 3600;
        QTest::newRow("date gone by") << QByteArray("Sat, 05 Nov 1994 08:49:37 GMT") << 0;
        QTest::newRow("empty") << QByteArray() << -1;
        QTest::newRow("negative") << QByteArray("-5") << -1;
        QTest::newRow("fraction") << QByteArray("1.5") << -1;
        QTest::newRow("words") << QByteArray("soon") << -1;
    }
    void retryAfter() {
        QFETCH(QByteArray, value);
        QFETCH(int, seconds);
        QCOMPARE(RetryAfterSeconds(value, 784111777), seconds);
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
