/*
 * Starts a separate program against a local scripted server and checks that it ends by itself,
 * normally and with code 0, while its lookups are held open or answered at once. Each data row
 * sets how the server answers and how many lines and workers the program is given. The server
 * lives until the end of the test, because the program's requests go to its address.
 */
#include <QtTest>

#include "ScriptServer.h"

// Closing the window ends the program at once, whatever its workers do.
class TestClose : public QObject {
    Q_OBJECT
private slots:
    void closeDuringRun_data() {
        QTest::addColumn<bool>("holdAnswers");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("workers");
        QTest::newRow("workers waiting on their requests") << true << 20 << 8;
        QTest::newRow("workers busy with the window") << false << 20000 << 16;
    }
    void closeDuringRun() {
        QFETCH(bool, holdAnswers);
        QFETCH(int, lines);
        QFETCH(int, workers);
        ScriptServer server([holdAnswers](ScriptServer::Conn& c) {
            if (holdAnswers && !c.Sleep(60000)) return;
            c.Send(ScriptServer::Answer(
                200, "text/html; charset=UTF-8",
                "<td width=\"7%\"><b>\xE8\xAF\xA6\xE7\xBB\x86\xE4\xBF\xA1\xE6\x81\xAF</b></td>"
                "<a target=\"_blank\">ICP-x</a>"));
        });
        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer clock;
        clock.start();
        probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kesta_close_probe"),
                    {server.BaseUrl(), QString::number(lines), QString::number(workers),
                     QStringLiteral("700")});
        QVERIFY(probe.waitForStarted());
        // The limit is well below the 60000 ms for which the first row's answers are held, so a
        // program that waited for its open requests would fail here.
        QVERIFY2(probe.waitForFinished(20000), "the program did not end after its window closed");
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY(server.Accepted() > 0);
        qInfo() << "ended" << clock.elapsed() << "ms after start," << server.Accepted()
                << "lookups begun";
    }
};

QTEST_GUILESS_MAIN(TestClose)
#include "tst_close.moc"
