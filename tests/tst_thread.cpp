#include <unistd.h>

#include <QtTest>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "core/Exceptions.h"
#include "core/Thread.h"

namespace {

// A worker whose body is given by the test; it reports its own release.
class Probe : public TThread {
public:
    Probe(std::function<void(Probe&)> body, std::atomic<bool>* released)
        : body_(std::move(body)), released_(released) {}
    ~Probe() override { released_->store(true); }
    using TThread::Synchronize;
    using TThread::SynchronizeAtEnd;

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(Probe&)> body_;
    std::atomic<bool>* released_;
};

}  // namespace

class TestThread : public QObject {
    Q_OBJECT
private slots:
    // The end handler runs on the user-interface thread after the body,
    // whether the body returned or threw, and then the worker is released.
    void endHandlerAfterBody_data() {
        QTest::addColumn<bool>("throws");
        QTest::newRow("body returns") << false;
        QTest::newRow("body throws") << true;
    }
    void endHandlerAfterBody() {
        QFETCH(bool, throws);
        std::atomic<bool> released{false};
        std::atomic<bool> bodyDone{false};
        bool ended = false;
        bool releasedBeforeHandler = true;
        QThread* handlerThread = nullptr;
        auto* worker = new Probe(
            [&](Probe&) {
                bodyDone = true;
                if (throws) throw Exception(QStringLiteral("dropped"));
            },
            &released);
        worker->OnTerminate = [&](TThread* sender) {
            ended = sender == worker && bodyDone;
            releasedBeforeHandler = released;
            handlerThread = QThread::currentThread();
        };
        worker->Start();
        QTRY_VERIFY(ended);
        QVERIFY(!releasedBeforeHandler);
        QCOMPARE(handlerThread, qApp->thread());
        QTRY_VERIFY(released);
    }

    // Work handed to the user-interface thread runs there while the worker
    // waits, and an error it throws comes back to the worker.
    void synchronizeRunsOnUiThreadAndCarriesErrors() {
        std::atomic<bool> released{false};
        QThread* ranOn = nullptr;
        QString caught;
        auto* worker = new Probe(
            [&](Probe& self) {
                self.Synchronize([&] { ranOn = QThread::currentThread(); });
                try {
                    self.Synchronize([] { throw Exception(QStringLiteral("from the window")); });
                } catch (const Exception& e) {
                    caught = e.Message();
                }
            },
            &released);
        worker->Start();
        QTRY_VERIFY(released);
        QCOMPARE(ranOn, qApp->thread());
        QCOMPARE(caught, QStringLiteral("from the window"));
    }

    // Workers that keep handing calls over must not starve the event loop:
    // a timer started by their first call fires while they still call.
    void eventLoopServedBetweenHandedOverCalls() {
        constexpr int kWorkers = 32;
        constexpr int kCalls = 100;
        std::atomic<bool> released[kWorkers] = {};
        bool timerStarted = false;
        bool timerFired = false;
        int callsAfterTimer = 0;
        int ended = 0;
        for (int i = 0; i < kWorkers; ++i) {
            auto* worker = new Probe(
                [&](Probe& self) {
                    for (int k = 0; k < kCalls; ++k) {
                        self.Synchronize([&] {
                            // Work of the size a result line costs the window,
                            // so the other workers' calls pile up meanwhile.
                            QElapsedTimer busy;
                            busy.start();
                            while (busy.nsecsElapsed() < 300'000) {
                            }
                            if (timerFired) ++callsAfterTimer;
                            if (!timerStarted) {
                                timerStarted = true;
                                QTimer::singleShot(0, this, [&] { timerFired = true; });
                            }
                        });
                    }
                },
                &released[i]);
            worker->OnTerminate = [&](TThread*) { ++ended; };
            worker->Start();
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended, kWorkers, 120000);
        // A worker is released after its end handler; the flags it sets then
        // live in this frame.
        QTRY_VERIFY(std::all_of(std::begin(released), std::end(released),
                                [](const auto& r) { return r.load(); }));
        QVERIFY(timerFired);
        QVERIFY2(callsAfterTimer > 0, "the timer waited until every call was done");
    }

    // The body alone decides when to look at a termination request.
    void terminateIsOnlyARequest() {
        std::atomic<bool> released{false};
        std::atomic<bool> go{false};
        std::atomic<bool> sawRequest{false};
        auto* worker = new Probe(
            [&](Probe& self) {
                while (!go) QThread::msleep(1);
                sawRequest = self.Terminated();
            },
            &released);
        worker->Start();
        worker->Terminate();
        go = true;
        QTRY_VERIFY(released);
        QVERIFY(sawRequest);
    }

    // The body's last call runs right before the end handler, on the
    // user-interface thread while the worker waits; an error from it is
    // dropped and the end handler still runs.
    void callAtEndPrecedesEndHandler_data() {
        QTest::addColumn<bool>("throws");
        QTest::newRow("call returns") << false;
        QTest::newRow("call throws") << true;
    }
    void callAtEndPrecedesEndHandler() {
        QFETCH(bool, throws);
        std::atomic<bool> released{false};
        QStringList order;
        auto* worker = new Probe(
            [&](Probe& self) {
                self.SynchronizeAtEnd([&, throws] {
                    order << (QThread::currentThread() == qApp->thread() && !released
                                  ? "call"
                                  : "misplaced");
                    if (throws) throw Exception(QStringLiteral("dropped"));
                });
                order << "body";  // still on the worker: the call has not run yet
            },
            &released);
        worker->OnTerminate = [&](TThread*) { order << "end"; };
        worker->Start();
        QTRY_VERIFY(released);
        QCOMPARE(order, (QStringList{"body", "call", "end"}));
    }

    // What a handed-over call keeps for the end of its pass runs after every
    // call of that pass and before anything else the thread does; outside a
    // pass nothing is kept.
    void atEndOfPassFollowsItsCalls() {
        QVERIFY(!TThread::AtEndOfHandedOverCalls([] {}));
        constexpr int kWorkers = 4;
        std::atomic<bool> released[kWorkers] = {};
        std::atomic<int> calling{0};
        QStringList log;  // touched on this thread only
        for (int i = 0; i < kWorkers; ++i) {
            auto* worker = new Probe(
                [&, i](Probe& self) {
                    ++calling;
                    self.Synchronize([&, i] {
                        if (log.isEmpty()) QTimer::singleShot(0, this, [&] { log << "timer"; });
                        log << QStringLiteral("call");
                        const bool kept = TThread::AtEndOfHandedOverCalls(
                            [&, i] { log << QStringLiteral("end %1").arg(i); });
                        if (!kept) log << QStringLiteral("not kept");
                    });
                },
                &released[i]);
            worker->Start();
        }
        // This thread serves nothing until every call waits, so one pass
        // runs them all.
        while (calling < kWorkers) QThread::msleep(1);
        QThread::msleep(100);
        QTRY_COMPARE(log.size(), 2 * kWorkers + 1);
        QCOMPARE(log.mid(0, kWorkers), QStringList(kWorkers, QStringLiteral("call")));
        QStringList ends = log.mid(kWorkers, kWorkers);
        ends.sort();
        QCOMPARE(ends, (QStringList{"end 0", "end 1", "end 2", "end 3"}));
        QCOMPARE(log.last(), QStringLiteral("timer"));
        QTRY_VERIFY(std::all_of(std::begin(released), std::end(released),
                                [](const auto& r) { return r.load(); }));
    }

    // A handed-over call may run an event loop of its own (a message box).
    // The calls queued behind it run inside that loop, not once it is over.
    void callsQueuedBehindANestedLoopRunInIt() {
        constexpr int kWorkers = 3;  // the first runs the loop, two queue behind it
        std::atomic<bool> released[kWorkers] = {};
        std::atomic<int> calling{0};
        bool inLoop = false;
        int ranInLoop = 0;
        int ranAfterLoop = 0;
        const auto start = [&](int i) {
            auto* worker = new Probe(
                [&, i](Probe& self) {
                    ++calling;
                    self.Synchronize([&, i] {
                        if (i > 0) {
                            ++(inLoop ? ranInLoop : ranAfterLoop);
                            return;
                        }
                        QEventLoop loop;
                        QTimer poll;
                        connect(&poll, &QTimer::timeout, &loop, [&] {
                            if (ranInLoop == kWorkers - 1) loop.quit();
                        });
                        poll.start(5);
                        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
                        inLoop = true;
                        loop.exec();
                        inLoop = false;
                    });
                },
                &released[i]);
            worker->Start();
        };
        // This thread serves nothing until all three calls wait, the one with
        // the loop first, so one pass finds them all.
        for (int i = 0; i < kWorkers; ++i) {
            start(i);
            while (calling < i + 1) QThread::msleep(1);
            QThread::msleep(50);
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(std::begin(released), std::end(released),
                                             [](const auto& r) { return r.load(); }),
                                 10000);
        QCOMPARE(ranAfterLoop, 0);
        QCOMPARE(ranInLoop, kWorkers - 1);
    }

    // A worker started by an end handler runs on the thread whose worker is
    // ending; one started from an event loop inside the handler (a message
    // box) runs at once, without waiting for the handler to return.
    void workerStartedFromEndHandler() {
        std::atomic<bool> firstReleased{false}, secondReleased{false}, nestedReleased{false};
        std::atomic<pid_t> firstTid{0}, secondTid{0};
        bool nestedRanInsideHandler = false;
        auto* first = new Probe([&](Probe&) { firstTid = gettid(); }, &firstReleased);
        first->OnTerminate = [&](TThread*) {
            (new Probe([&](Probe&) { secondTid = gettid(); }, &secondReleased))->Start();
            QEventLoop loop;
            std::atomic<bool> nestedRan{false};
            QTimer::singleShot(0, &loop, [&] {
                (new Probe([&](Probe&) { nestedRan = true; }, &nestedReleased))->Start();
            });
            QTimer poll;
            connect(&poll, &QTimer::timeout, &loop, [&] {
                if (nestedRan) loop.quit();
            });
            poll.start(5);
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
            nestedRanInsideHandler = nestedRan;
        };
        first->Start();
        QTRY_VERIFY(firstReleased && secondReleased && nestedReleased);
        QVERIFY(nestedRanInsideHandler);
        QCOMPARE(secondTid.load(), firstTid.load());
    }

    // A system thread whose worker has ended serves the next worker started,
    // and leaves when none comes for a while.
    void systemThreadsServeLaterWorkers() {
        const auto systemThreads = [] {
            std::set<pid_t> ids;
            for (const QString& id : QDir(QStringLiteral("/proc/self/task"))
                                         .entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                ids.insert(id.toInt());
            return ids;
        };
        std::set<pid_t> ranOn, existedBefore;
        for (int round = 0; round < 2; ++round) {
            existedBefore = systemThreads();
            ranOn.clear();
            constexpr int kWorkers = 4;
            std::mutex mutex;
            std::atomic<bool> go{false};
            std::atomic<bool> released[kWorkers] = {};
            for (std::atomic<bool>& r : released) {
                auto* worker = new Probe(
                    [&](Probe&) {
                        {
                            std::lock_guard lock(mutex);
                            ranOn.insert(gettid());
                        }
                        while (!go) QThread::msleep(1);
                    },
                    &r);
                worker->Start();
            }
            const auto started = [&] {
                std::lock_guard lock(mutex);
                return ranOn.size();
            };
            QTRY_COMPARE(started(), size_t(kWorkers));
            go = true;
            for (std::atomic<bool>& r : released) QTRY_VERIFY(r);
            QTest::qWait(500);  // the threads get back to waiting for work
        }
        // The second round made no thread.
        QVERIFY(
            std::includes(existedBefore.begin(), existedBefore.end(), ranOn.begin(), ranOn.end()));
        // With nothing more to do they leave.
        const auto stillThere = [&] {
            const std::set<pid_t> now = systemThreads();
            return std::any_of(ranOn.begin(), ranOn.end(),
                               [&](pid_t id) { return now.count(id) > 0; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(!stillThere(), 15000);
    }
};

QTEST_MAIN(TestThread)
#include "tst_thread.moc"
