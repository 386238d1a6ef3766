#include "core/Thread.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "core/Exceptions.h"

namespace {

void EnsureWaker();

// A lookup needs little stack; a small one lets thousands of workers run.
constexpr size_t kWorkerStackBytes = 512 * 1024;

// Thrown in a worker whose call to the user-interface thread could not be
// carried out because the application is gone: it must touch nothing more.
struct ApplicationGone {};

// A thread that has finished a worker waits a while for the next one, so a
// run of many short lookups does not make and unmake a thread for each line.
struct IdleThreads {
    std::mutex mutex;
    std::condition_variable handed;
    std::deque<TThread*> pending;  // started, not yet picked up
    int waiting = 0;               // threads ready for another worker
};

// Never destroyed: an idle thread may still wait on it while the process ends.
IdleThreads& Idle() {
    static auto* idle = new IdleThreads;
    return *idle;
}

constexpr auto kIdleKeep = std::chrono::seconds(3);

// Takes one of the failures a test asked for, if any is left.
bool TakeTestFailure() {
    std::atomic<int>& fail = TThreadTesting::failStarts;
    for (int left = fail.load(); left > 0;) {
        if (fail.compare_exchange_weak(left, left - 1)) return true;
    }
    return false;
}

[[noreturn]] void ThrowCreationError(int rc) {
    throw Exception(QStringLiteral("无法创建线程：%1").arg(SystemErrorText(rc)));
}

// Set on the user-interface thread while an end handler runs there: a worker
// that the handler itself starts goes to the thread whose worker is ending,
// which waits for the handler and is free as soon as it returns. Not one
// started from an event loop the handler runs (a message box): that loop may
// last long.
struct EndingThread {
    TThread** next = nullptr;
    int loopLevel = 0;
};
thread_local EndingThread tEnding;

}  // namespace

void TThread::Start() {
    if (TakeTestFailure()) ThrowCreationError(EAGAIN);
    EnsureWaker();
    if (tEnding.next && !*tEnding.next &&
        tEnding.loopLevel == QThread::currentThread()->loopLevel()) {
        *tEnding.next = this;
        return;
    }
    IdleThreads& idle = Idle();
    {
        std::lock_guard lock(idle.mutex);
        if (idle.waiting > qsizetype(idle.pending.size())) {
            idle.pending.push_back(this);
            idle.handed.notify_one();
            return;
        }
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, kWorkerStackBytes);
    pthread_t id;
    const int rc = pthread_create(&id, &attr, &TThread::ThreadMain, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) ThrowCreationError(rc);
}

void* TThread::ThreadMain(void* first) {
    IdleThreads& idle = Idle();
    for (TThread* worker = static_cast<TThread*>(first); worker;) {
        TThread* next = nullptr;
        if (!worker->Run(next)) return nullptr;  // the process is ending
        if (next) {
            worker = next;
            continue;
        }
        std::unique_lock lock(idle.mutex);
        ++idle.waiting;
        const bool handed =
            idle.handed.wait_for(lock, kIdleKeep, [&] { return !idle.pending.empty(); });
        --idle.waiting;
        worker = nullptr;
        if (handed) {
            worker = idle.pending.front();
            idle.pending.pop_front();
        }
    }
    return nullptr;
}

bool TThread::Run(TThread*& next) {
    try {
        Execute();
    } catch (const ApplicationGone&) {
        return false;  // the process is ending; nothing may be touched
    } catch (...) {
        // An error escaping the body is dropped; the end handler still runs.
    }
    try {
        Synchronize([this, &next] {
            if (atEnd_) {
                try {
                    atEnd_();
                } catch (...) {
                }
            }
            const auto restore = qScopeGuard([outer = tEnding] { tEnding = outer; });
            tEnding = {&next, QThread::currentThread()->loopLevel()};
            if (OnTerminate) OnTerminate(this);
        });
    } catch (const ApplicationGone&) {
        return false;
    } catch (...) {
    }
    delete this;
    return true;
}

namespace {

// Calls handed to the user-interface thread. The hand-over goes through this
// queue under a standard mutex rather than through data carried by a Qt event,
// so thread checkers see every edge between a worker and that thread; the
// wake-up only says "look at the queue".
//
// The worker sleeps on the call's own state word (a futex), so finishing a call
// costs the user-interface thread one wake of that worker and no lock: a
// condition variable would need the queue's lock, and the worker, woken on
// another core, often finds the lock still held and sleeps a second time.
struct Handover {
    enum State : int { kQueued, kSleeping, kDone };
    const std::function<void()>* fn;
    std::exception_ptr error;
    std::atomic<int> state{kQueued};
};

void FutexWait(std::atomic<int>* word, int expected) {
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr,
            0);
}

void FutexWake(std::atomic<int>* word) {
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

struct HandoverQueue {
    std::mutex mutex;
    std::deque<Handover*> calls;
};

// Never destroyed: a worker may still wait on it while the process ends.
HandoverQueue& Queue() {
    static auto* queue = new HandoverQueue;
    return *queue;
}

// What runs once the current pass of handed-over calls is done; set only
// on the user-interface thread, during a pass.
thread_local std::vector<std::function<void()>>* tAtEndOfPass = nullptr;

// Lives on the user-interface thread and runs the queued calls when woken.
// The wake-up is a write to an eventfd that the thread's event loop watches,
// so nothing made by a worker (not even an event object) is handed to that
// thread outside the queue's lock.
class HandoverWaker : public QObject {
public:
    HandoverWaker()
        : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), notifier_(fd_, QSocketNotifier::Read) {
        connect(&notifier_, &QSocketNotifier::activated, this, [this] {
            TakeWakes();
            if (RunPass()) Wake();
        });
    }

    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
    }

private:
    void TakeWakes() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
    }

    // Runs the calls waiting now, for a few milliseconds at most, and tells
    // whether more are left. Many busy workers keep the queue full; stopping
    // here lets the event loop serve timers, input and painting in between.
    bool RunPass();

    int fd_;
    QSocketNotifier notifier_;
};

bool HandoverWaker::RunPass() {
    constexpr qint64 kSliceNs = 8'000'000;
    HandoverQueue& q = Queue();
    std::vector<std::function<void()>> atEnd;
    // A call may run an event loop that makes a pass of its own.
    const auto endPass = qScopeGuard([&atEnd, outer = std::exchange(tAtEndOfPass, &atEnd)] {
        tAtEndOfPass = outer;
        for (const auto& fn : atEnd) {
            try {
                fn();
            } catch (...) {
            }
        }
    });
    QElapsedTimer slice;
    slice.start();
    size_t budget;
    {
        std::lock_guard lock(q.mutex);
        budget = q.calls.size();
    }
    // A call may run an event loop of its own (a message box) for as long as
    // it likes. The calls queued behind it woke no one (the first call's
    // wake-up, taken by this pass, stood for them all), so the loop is woken
    // again for them before such a call runs; once per pass is enough, as
    // the nested pass that takes the wake-up wakes for what it leaves behind.
    bool wokeAgain = false;
    for (; budget > 0 && slice.nsecsElapsed() <= kSliceNs; --budget) {
        Handover* call = nullptr;
        bool more = false;
        {
            std::lock_guard lock(q.mutex);
            if (q.calls.empty()) break;
            call = q.calls.front();
            q.calls.pop_front();
            more = !q.calls.empty();
        }
        if (more && !wokeAgain) {
            Wake();
            wokeAgain = true;
        }
        try {
            (*call->fn)();
        } catch (...) {
            call->error = std::current_exception();
        }
        // Once the state says done the worker may return and the call be gone;
        // a wake that then reaches its old address wakes no one, or some
        // other sleeper that looks again and sleeps on.
        if (call->state.exchange(Handover::kDone, std::memory_order_acq_rel) == Handover::kSleeping)
            FutexWake(&call->state);
    }
    // A wake-up this pass made and no nested pass took would only bring the
    // loop round once more for nothing. Taken before the queue is looked at,
    // so a worker's wake-up taken with it is answered by the look.
    if (wokeAgain) TakeWakes();
    std::lock_guard lock(q.mutex);
    return !q.calls.empty();
}

std::atomic<HandoverWaker*> gWaker{nullptr};

// Made once, on the user-interface thread, before the first worker runs;
// never destroyed, since a worker may still wake it while the process ends.
void EnsureWaker() {
    if (gWaker.load()) return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    const auto make = [] {
        if (!gWaker.load()) gWaker.store(new HandoverWaker);
    };
    if (QThread::currentThread() == app->thread()) {
        make();
    } else {
        QMetaObject::invokeMethod(app, make, Qt::BlockingQueuedConnection);
    }
}

}  // namespace

bool TThread::AtEndOfHandedOverCalls(std::function<void()> fn) {
    if (!tAtEndOfPass) return false;
    tAtEndOfPass->push_back(std::move(fn));
    return true;
}

void TThread::Synchronize(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) throw ApplicationGone{};
    if (QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    HandoverQueue& q = Queue();
    Handover call{&fn, {}};
    bool first;
    {
        std::lock_guard lock(q.mutex);
        first = q.calls.empty();
        q.calls.push_back(&call);
    }
    // A call joining a queue that already holds calls needs no wake-up of its
    // own: whoever queued the first one woke the thread, and a pass that
    // leaves calls behind wakes it again.
    EnsureWaker();
    if (HandoverWaker* waker = gWaker.load(); waker && first) waker->Wake();
    // Once the application is gone the call never runs and this thread waits
    // until the process ends, touching nothing.
    for (int state = call.state.load(std::memory_order_acquire); state != Handover::kDone;
         state = call.state.load(std::memory_order_acquire)) {
        if (state == Handover::kQueued &&
            !call.state.compare_exchange_strong(state, Handover::kSleeping,
                                                std::memory_order_acquire))
            continue;
        FutexWait(&call.state, Handover::kSleeping);
    }
    if (call.error) std::rethrow_exception(call.error);
}
