#include <QtTest>

#include "Lookup.h"
#include "ScriptServer.h"
#include "platform/HttpClient.h"

class TestLookup : public QObject {
    Q_OBJECT
private slots:
    void smoke() {
        ScriptServer server([](ScriptServer::Conn& c) {
            c.Send(ScriptServer::Answer(200, "text/html; charset=GBK",
                                        QStringDecoder("GBK").isValid() ? QStringEncoder("GBK").encode(
                                            QStringLiteral("<td width=\"7%\"><b>详细信息</b></td><a href=x target=\"_blank\">京ICP备12345678号-1</a>"))
                                                                        : QByteArray()));
        });
        Kesta::SetBaseUrl(server.BaseUrl());
        const auto line = Kesta::Lookup(QStringLiteral("example.com"));
        QVERIFY(line);
        QCOMPARE(*line, QStringLiteral("example.com 京ICP备12345678号-1"));
        qDebug() << server.Requests();
    }
};

QTEST_GUILESS_MAIN(TestLookup)
#include "tst_lookup.moc"
