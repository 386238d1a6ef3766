#pragma once

#include <atomic>
#include <functional>

// A worker thread in the manner the lookup engine expects: Execute runs on a
// thread of its own, an error escaping it is dropped, then OnTerminate runs on
// the user-interface thread while the worker waits, and then the object
// deletes itself. Start is separate from construction so that a thread can
// never run before its derived object and its end handler exist. A system
// thread whose worker has ended stays a few seconds for the next one started.
class TThread {
public:
    using TNotifyEvent = std::function<void(TThread* sender)>;

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Begins running; throws Exception if no thread can be made, in which
    // case the caller still owns the object.
    void Start();

    // Asks Execute to stop; Execute alone decides when to look.
    void Terminate() { terminated_.store(true); }
    bool Terminated() const { return terminated_.load(); }

    // Runs on the user-interface thread when Execute has returned.
    TNotifyEvent OnTerminate;

    // Runs fn on the user-interface thread while the calling thread waits.
    // An error thrown by fn is rethrown here, in the caller's thread.
    static void Synchronize(const std::function<void()>& fn);

    // While the user-interface thread runs a pass of calls handed over by
    // workers: keeps fn to run once that pass is done, before the thread
    // paints or serves anything else, and returns true. Elsewhere returns
    // false and keeps nothing. An error thrown by fn is dropped.
    static bool AtEndOfHandedOverCalls(std::function<void()> fn);

protected:
    TThread() = default;
    virtual ~TThread() = default;
    virtual void Execute() = 0;

    // For the body's last call to the user-interface thread: fn runs there
    // right before OnTerminate, in the same visit, while this thread waits,
    // so the two cost one wake-up of that thread. An error thrown by fn is
    // dropped, as one escaping the body would be.
    void SynchronizeAtEnd(std::function<void()> fn) { atEnd_ = std::move(fn); }

private:
    static void* ThreadMain(void* first);
    // Runs the worker to its end; false when the process is ending and the
    // thread must touch nothing more. A worker started by the end handler is
    // handed to this thread in `next`.
    bool Run(TThread*& next);

    std::atomic<bool> terminated_{false};
    std::function<void()> atEnd_;
};

// For tests only: while failStarts is above 0, each TThread::Start takes one
// off and fails as if the system had refused a thread (EAGAIN).
struct TThreadTesting {
    static inline std::atomic<int> failStarts{0};
};
