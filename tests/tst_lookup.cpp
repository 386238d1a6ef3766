/*
 * Runs Kesta::Lookup against a scripted HTTP server on the local machine and checks both
 * directions of the exchange. The request rows compare the bytes the server received with an exact
 * request; the answer rows send back a chosen status, Content-Type and body and compare the
 * resulting line, or its absence. SetBaseUrl is global to the lookup code, so a test must set it
 * to its own server before calling Lookup. The last test asks a port whose server is gone.
 */
#include <QtTest>

#include "ScriptServer.h"
#include "core/Lookup.h"

namespace {

// A search page whose details row links to the given text.
QString FilingPage(const QString& linkText) {
    return QStringLiteral(
               "<html><body><table><tr><td>网站名称</td><td>示例</td></tr><tr>"
               "<td width=\"7%\"><b>详细信息</b></td><td><a href=\"http://x/?id=1\" "
               "target=\"_blank\">") +
           linkText + QStringLiteral("</a></td></tr></table></body></html>");
}

// Rows that use these bytes rely on the GBK encoder that initTestCase checks for.
QByteArray Gbk(const QString& text) {
    return QStringEncoder("GBK").encode(text);
}

// Header order, spacing and the closing blank line are part of the expectation, since the
// comparison is of whole byte strings.
QByteArray Head(const QByteArray& target, const QByteArray& host) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host +
           "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";
}

}  // namespace

class TestLookup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // A proxy in the environment must never be used.
        qputenv("http_proxy", "http://127.0.0.1:9");
        qputenv("HTTP_PROXY", "http://127.0.0.1:9");
        qputenv("no_proxy", "");
        // GBK support depends on how Qt was built; without it the encoded bodies would be useless
        // and the failures misleading.
        QVERIFY(QStringEncoder("GBK").isValid());
    }

    // What the service receives, byte for byte, for a domain line.
    void request_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("plain") << "www.example.cn" << QByteArray("/search/www.example.cn");
        QTest::newRow("empty") << "" << QByteArray("/search/");
        QTest::newRow("query") << "a.cn?x=1&y" << QByteArray("/search/a.cn?x=1&y");
        // An empty query loses its question mark too, so "?" gives the same target as an empty
        // domain.
        QTest::newRow("lone ?") << "?" << QByteArray("/search/");
        QTest::newRow("empty query") << "a.cn?" << QByteArray("/search/a.cn");
        QTest::newRow("# in last segment") << "a.cn#top" << QByteArray("/search/a.cn");
        // A '#' starts a fragment only in the last path segment; with a '/' after it, it is
        // ordinary text and is sent as it stands.
        QTest::newRow("# in earlier segment") << "a#b/c.cn" << QByteArray("/search/a#b/c.cn");
        QTest::newRow("# in query") << "a.cn?q#f" << QByteArray("/search/a.cn?q#f");
        QTest::newRow("# then ?") << "a.cn#f?q" << QByteArray("/search/a.cn?q");
        QTest::newRow("backslash") << "a\\b.cn" << QByteArray("/search/a/b.cn");
        QTest::newRow("backslash after ?") << "a.cn?x\\y" << QByteArray("/search/a.cn?x\\y");
        // The fragment is cut before backslashes become slashes. In the other order "a#x\y" would
        // turn into "a#x/y", and its '#' would then sit in an earlier segment and be kept.
        QTest::newRow("backslash after #") << "a#x\\y" << QByteArray("/search/a");
        QTest::newRow("spaces") << " a b.cn " << QByteArray("/search/%20a%20b.cn%20");
        // Encoding CR and LF keeps the whole domain line inside the request line; sent raw, they
        // would end it and begin a header.
        QTest::newRow("tab, CR, LF") << "a.cn\tx\r\nX-Evil: 1\r\n\r\n"
                                     << QByteArray("/search/a.cn%09x%0D%0AX-Evil:%201%0D%0A%0D%0A");
        QTest::newRow("DEL") << "a\x7f.cn" << QByteArray("/search/a%7F.cn");
        QTest::newRow("non-ASCII")
            << "中文.中国" << QByteArray("/search/%E4%B8%AD%E6%96%87.%E4%B8%AD%E5%9B%BD");
        // The percent sign is not encoded again, so "%41" arrives neither as "%2541" nor decoded
        // to "A".
        QTest::newRow("printable kept")
            << "%41~!$&'()*+,;=:@[]{}|^`\"<>" << QByteArray("/search/%41~!$&'()*+,;=:@[]{}|^`\"<>");
    }
    void request() {
        QFETCH(QString, domain);
        QFETCH(QByteArray, target);
        ScriptServer server(
            [](ScriptServer::Conn& c) { c.Send(ScriptServer::Answer(200, "text/html", "")); });
        Kesta::SetBaseUrl(server.BaseUrl());
        // The empty page holds no filing, so no result is the right answer here; the request is
        // what counts.
        QVERIFY(!Kesta::Lookup(domain));
        // Comparing the whole list also proves that exactly one request was made, with no retry.
        // The port differs from run to run, so Host is built from the server.
        QCOMPARE(server.Requests(),
                 QList<QByteArray>{Head(target, "127.0.0.1:" + QByteArray::number(server.Port()))});
    }

    // The answer's status, Content-Type and body to the result line. The
    // filing text is Chinese, so only a charset able to carry it finds it.
    void lookup_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasLine");
        QTest::addColumn<QString>("line");

        const QString filed = QStringLiteral("京ICP备12345678号-1");
        const QString line = QStringLiteral("example.com 京ICP备12345678号-1");
        const QByteArray gbk = Gbk(FilingPage(filed));

        QTest::newRow("GBK") << 200 << QByteArray("text/html; charset=GBK") << gbk << true << line;
        QTest::newRow("UTF-8") << 200 << QByteArray("text/html; charset=UTF-8")
                               << FilingPage(filed).toUtf8() << true << line;
        // GB2312 and CP936 must be taken as names that can decode this GBK body.
        QTest::newRow("GB2312") << 200 << QByteArray("text/html; charset=gb2312") << gbk << true
                                << line;
        QTest::newRow("CP936") << 200 << QByteArray("text/html; charset=CP936") << gbk << true
                               << line;
        QTest::newRow("GB18030") << 200 << QByteArray("text/html; charset=GB18030") << gbk << true
                                 << line;
        QTest::newRow("double quotes")
            << 200 << QByteArray("text/html; charset=\"GBK\"") << gbk << true << line;
        QTest::newRow("single quotes")
            << 200 << QByteArray("text/html; charset='gbk'") << gbk << true << line;
        QTest::newRow("upper-case name")
            << 200 << QByteArray("text/html; CHARSET=GBK") << gbk << true << line;
        QTest::newRow("mixed-case name, no space")
            << 200 << QByteArray("text/html;Charset=gbk") << gbk << true << line;
        QTest::newRow("charset after another parameter")
            << 200 << QByteArray("text/html; level=1; charset=GBK") << gbk << true << line;
        QTest::newRow("no charset") << 200 << QByteArray("text/html") << gbk << false << "";
        QTest::newRow("no charset, UTF-8 body")
            << 200 << QByteArray("text/html") << FilingPage(filed).toUtf8() << false << "";
        QTest::newRow("unknown charset")
            << 200 << QByteArray("text/html; charset=x-no-such-set") << gbk << false << "";
        // The body is UTF-8 so that a decoder using the system's locale would find the filing on a
        // UTF-8 machine and fail the row.
        QTest::newRow("machine locale is not a charset")
            << 200 << QByteArray("text/html; charset=locale") << FilingPage(filed).toUtf8() << false
            << "";
        QTest::newRow("no Content-Type") << 200 << QByteArray() << gbk << false << "";
        // The declaration inside the page is ignored; the header alone decides.
        QTest::newRow("page declares charset itself")
            << 200 << QByteArray("text/html") << "<meta charset=\"GBK\">" + gbk << false << "";
        // Undecodable bytes must not lose the rest of the page. FF FE is also the UTF-16 byte
        // order mark and must not override the header's charset.
        QTest::newRow("invalid bytes")
            << 200 << QByteArray("text/html; charset=UTF-8")
            << "\xff\xfe" + FilingPage(filed).toUtf8() + "\xc3" << true << line;

        QTest::newRow("not filed")
            << 200 << QByteArray("text/html; charset=GBK") << Gbk(FilingPage("暂无备案信息"))
            << true << QStringLiteral("example.com  未备案");
        QTest::newRow("no marker") << 200 << QByteArray("text/html; charset=GBK")
                                   << Gbk("<a target=\"_blank\">" + filed + "</a>") << false << "";
        QTest::newRow("empty page")
            << 200 << QByteArray("text/html; charset=GBK") << QByteArray() << false << "";
        // The body holds a valid filing, so only the status can be the reason for no result.
        QTest::newRow("error status")
            << 404 << QByteArray("text/html; charset=GBK") << gbk << false << "";
        QTest::newRow("server error")
            << 500 << QByteArray("text/html; charset=GBK") << gbk << false << "";
    }
    void lookup() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(bool, hasLine);
        QFETCH(QString, line);
        const QByteArray answer = ScriptServer::Answer(status, contentType, body);
        ScriptServer server([answer](ScriptServer::Conn& c) { c.Send(answer); });
        Kesta::SetBaseUrl(server.BaseUrl());
        const std::optional<QString> got = Kesta::Lookup(QStringLiteral("example.com"));
        QCOMPARE(got.has_value(), hasLine);
        // Guards the dereference: rows without a line expect an empty optional.
        if (hasLine) QCOMPARE(*got, line);
    }

    void deadPort() {
        quint16 port = 0;
        {
            // The inner scope destroys the server before the lookup, keeping just its port number.
            ScriptServer gone([](ScriptServer::Conn&) {});
            port = gone.Port();
        }
        Kesta::SetBaseUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
        QVERIFY(!Kesta::Lookup(QStringLiteral("example.com")));
    }
};

// A core application suffices, as nothing here opens a window.
QTEST_GUILESS_MAIN(TestLookup)
#include "tst_lookup.moc"
