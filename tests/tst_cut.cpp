#include <QRandomGenerator>
#include <QStringEncoder>
#include <QtTest>

#include "core/Charset.h"
#include "core/Lookup.h"

namespace {

const QString kMarker = QStringLiteral("<td width=\"7%\"><b>详细信息</b></td>");

// A details row whose link carries the given text, inside some page around it.
QString Row(const QString& linkText) {
    return kMarker + QStringLiteral("<td><a href=\"http://x/?id=1\" target=\"_blank\">") +
           linkText + QStringLiteral("</a></td></tr>");
}

// What the whole page's decoding and cut give, and what the cut of the
// body as it came gives, side by side.
std::pair<QString, QString> Both(const QByteArray& body, const QByteArray& contentType) {
    const auto text = [](const Kesta::Result& r) {
        return QStringLiteral("%1 %2 %3").arg(int(r.outcome)).arg(int(r.reason)).arg(r.filing);
    };
    return {text(Kesta::Cut(DecodeBody(body, contentType))),
            text(Kesta::CutBody(body, contentType))};
}

}  // namespace

class TestCut : public QObject {
    Q_OBJECT
private slots:
    void cut_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("hasLine");
        QTest::addColumn<QString>("line");

        const QString head = QStringLiteral("<html><table><tr><td>主办单位</td></tr><tr>");
        const QString tail = QStringLiteral("<tr><td><a href=y>更多</a></td></tr></table></html>");

        QTest::newRow("keyword found") << "a.cn" << head + Row("京ICP备12345678号-1") + tail << true
                                       << "a.cn 京ICP备12345678号-1";
        QTest::newRow("no keyword")
            << "a.cn" << head + Row("暂无") + tail << true << "a.cn  未备案";
        QTest::newRow("lower-case icp")
            << "a.cn" << head + Row("京icp备1号") + tail << true << "a.cn  未备案";
        QTest::newRow("inner spaces kept, outer ones trimmed, quotes removed")
            << " a.cn " << head + Row(" 京\"ICP\"备 1 \t") + tail << true << " a.cn  京ICP备 1";
        QTest::newRow("bare link start removed")
            << "a.cn" << head + Row("京ICPtarget=_blank>备1target=\"_blank\">") + tail << true
            << "a.cn 京ICP备1";
        QTest::newRow("link start is case-sensitive")
            << "a.cn" << head + Row("ICP TARGET=_BLANK>") + tail << true
            << "a.cn ICP TARGET=_BLANK>";
        QTest::newRow("no marker")
            << "a.cn" << head + "<a target=\"_blank\">京ICP备1号</a>" + tail << false << "";
        QTest::newRow("empty page") << "a.cn"
                                    << "" << false << "";
        QTest::newRow("marker alone") << "a.cn" << kMarker << true << "a.cn  未备案";
        // The filing text is what the page shows: no tags, references
        // decoded, trimmed.
        QTest::newRow("tags in the link")
            << "a.cn" << head + Row("<span class=\"n\">京ICP备1号</span><br/>") + tail << true
            << "a.cn 京ICP备1号";
        QTest::newRow("references decoded")
            << "a.cn" << Row("&nbsp;京ICP备1号&#45;&#x31;&amp;&lt;b&gt;&quot;&copy;&#0;&nbsp;")
            << true << "a.cn 京ICP备1号-1&<b>&copy;&#0;";
        QTest::newRow("a < that opens no tag is text")
            << "a.cn" << Row("京ICP备1号 < 2 <3") + tail << true << "a.cn 京ICP备1号 < 2 <3";
        QTest::newRow("a tag the link end cuts off")
            << "a.cn" << Row("京ICP备1号<span") + tail << true << "a.cn 京ICP备1号";
        // The keyword counts in the text shown only; a link that shows
        // nothing is an empty filing text, not filed.
        QTest::newRow("keyword only in the markup")
            << "a.cn" << Row("<img alt=\"ICP备1号\" src=icp.png>") + tail << true << "a.cn  未备案";
        QTest::newRow("keyword only in an attribute")
            << "a.cn" << Row("<span title=ICP>暂无</span>") + tail << true << "a.cn  未备案";
        // No link start: the cut runs from the row's start to the link end;
        // the row's heading is no part of the filing.
        QTest::newRow("no link start")
            << "a.cn" << kMarker + "<a>ICP备1</a>" << true << "a.cn ICP备1";
        QTest::newRow("no link start, a row of its own")
            << "a.cn" << head + kMarker + "<td><a href=/d>京ICP备48466305号</a></td>" + tail << true
            << "a.cn 京ICP备48466305号";
        QTest::newRow("no link start, markup only")
            << "a.cn" << kMarker + "<td><a href=/d><img src=ICP.png></a>" << true << "a.cn  未备案";
        QTest::newRow("link end before link start")
            << "a.cn" << kMarker + "</a><a target=\"_blank\">ICP备1</a>" << true << "a.cn  未备案";
        QTest::newRow("no link end")
            << "a.cn" << kMarker + "<a target=\"_blank\">ICP备1" << true << "a.cn  未备案";
        QTest::newRow("link before the marker ignored")
            << "a.cn"
            << "<a target=\"_blank\">ICP备9</a>" + kMarker + "<a target=\"_blank\">暂无</a>" << true
            << "a.cn  未备案";
        QTest::newRow("first of two markers")
            << "a.cn" << head + Row("甲ICP备1号") + Row("乙ICP备2号") + tail << true
            << "a.cn 甲ICP备1号";
        QTest::newRow("empty domain") << "" << Row("ICP备1") << true << " ICP备1";
        // Far from the row's start: past where a page is decoded in pieces.
        QTest::newRow("link start far after the link end")
            << "a.cn" << kMarker + "<a>ICP备1</a>" + QString(3000, u'x') + "<a target=\"_blank\">"
            << true << "a.cn  未备案";
        QTest::newRow("link end far after the link start")
            << "a.cn" << Row("京ICP备1号" + QString(5000, u' ')) << true << "a.cn 京ICP备1号";
    }
    void cut() {
        QFETCH(QString, domain);
        QFETCH(QString, page);
        QFETCH(bool, hasLine);
        QFETCH(QString, line);
        const std::optional<QString> got = Kesta::CutResultLine(domain, page);
        QCOMPARE(got.has_value(), hasLine);
        if (hasLine) QCOMPARE(*got, line);
        // The same page as the service sends it.
        for (const QByteArray charset : {"GBK", "gb18030", "UTF-8", "utf-16"}) {
            QStringEncoder encoder(charset.constData());
            const QByteArray body = encoder.encode(page);
            const auto fromBody =
                Kesta::ResultLine(domain, Kesta::CutBody(body, "text/html; charset=" + charset));
            QVERIFY2(fromBody == got, charset.constData());
        }
    }

    // The cut of a body decoded only as far as it needs is the cut of the
    // whole page decoded, whatever lies around the details row: characters
    // of one to four bytes, bytes invalid in the charset, a lead byte right
    // before the row, link starts and ends on either side of where the
    // decoding stops. Pages drawn from a fixed seed.
    void cutBodyAsTheWholePage_data() {
        QTest::addColumn<QByteArray>("charset");
        for (const char* charset : {"gbk", "GB18030", "utf-8", "big5", "", "nonsense"})
            QTest::newRow(*charset ? charset : "none") << QByteArray(charset);
    }
    void cutBodyAsTheWholePage() {
        QFETCH(QByteArray, charset);
        QStringEncoder encoder(charset.isEmpty() || charset == "nonsense" ? "utf-8"
                                                                          : charset.constData());
        QRandomGenerator random(20261218);
        const QStringList pieces = {"<td>",
                                    "</a>",
                                    "</a",
                                    "<a target=\"_blank\">",
                                    "target=\"_blank\">",
                                    "ICP备",
                                    "京ICP备1号",
                                    "详细信息",
                                    "<b>",
                                    "<span ",
                                    ">",
                                    "&amp;",
                                    " ",
                                    "\n",
                                    "a",
                                    "信",
                                    "𠀀",
                                    kMarker,
                                    kMarker.left(20)};
        const QList<QByteArray> raw = {"\x81", "\xff", "\x81\x30", "\xc3", "\x80"};
        int rows = 0;
        for (int page = 0; page < 3000; ++page) {
            QByteArray body;
            const auto add = [&](int bytes) {
                const qsizetype end = body.size() + bytes;
                while (body.size() < end) {
                    if (random.bounded(12) == 0) {
                        body += raw[random.bounded(int(raw.size()))];
                    } else {
                        const QString piece = random.bounded(3) == 0
                                                  ? QString(QChar(0x4e00 + random.bounded(0x5000)))
                                                  : pieces[random.bounded(int(pieces.size()))];
                        body += QByteArray(encoder.encode(piece));
                    }
                }
            };
            add(random.bounded(200));
            if (random.bounded(4) == 0) body += "\x81";  // a lead byte before the row
            if (random.bounded(8) != 0) {
                body += QByteArray(encoder.encode(kMarker));
                ++rows;
            }
            // Around the first stop of the decoding (1,024 bytes into the
            // row) or the second, or anywhere.
            const int around[] = {1024 - 40, 3072 - 40, 0};
            add(around[random.bounded(3)] + random.bounded(80));
            add(random.bounded(200));
            const QByteArray contentType = "text/html; charset=" + charset;
            const auto [whole, cut] = Both(body, contentType);
            QVERIFY2(whole == cut,
                     qPrintable(whole + u'\n' + cut + u'\n' + QString::fromLatin1(body.toHex())));
        }
        QVERIFY(rows > 2000);
    }
};

QTEST_GUILESS_MAIN(TestCut)
#include "tst_cut.moc"
