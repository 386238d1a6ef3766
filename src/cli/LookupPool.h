#pragma once

#include <pthread.h>

#include <QString>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/Lookup.h"

// A fixed set of worker threads that each ask one domain at a time. Results
// are queued under a lock; the first one into an empty queue calls `wake`
// (from the worker's thread), and the owner's thread takes them all at once,
// so a fast service costs the owner one wake-up per batch, not per line.
class LookupPool {
public:
    struct Done {
        int entry;
        QString domain;
        Kesta::Result result;
    };

    // Makes the threads, or as many as the system lets it, less a quarter
    // for the memory of the lookups; throws std::system_error when it cannot
    // make one.
    LookupPool(int threads, std::function<void()> wake);
    // Waits for the threads: call only once no lookup is out, or never run
    // the destructor (a process abandoning its lookups ends with _exit).
    ~LookupPool();
    LookupPool(const LookupPool&) = delete;
    LookupPool& operator=(const LookupPool&) = delete;

    void Submit(int entry, const QString& domain);
    // From now on, a lookup the service pushes back on (RunPace::CauseOf)
    // stops the workers from beginning the queued ones until Release, so
    // that the owner can take them back before they reach the service.
    void HoldOnPushBack();
    void Release();
    // Drops the lookups not yet begun; gives their entries, in the order
    // submitted.
    std::vector<int> CancelQueued();
    std::vector<Done> TakeDone();

    int Threads() const { return int(threads_.size()); }
    // Why fewer threads than asked for were made (nothing when all were).
    std::error_code ShortBy() const { return shortBy_; }

private:
    struct Worker {
        LookupPool* pool;
        int index;
    };
    static void* ThreadMain(void* worker);
    void Work(int index);

    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable jobReady_;
    std::deque<std::pair<int, QString>> jobs_;
    std::vector<Done> done_;
    bool stop_ = false;
    bool holdOnPushBack_ = false;
    bool held_ = false;
    int keep_ = INT_MAX;  // threads from this index on end
    std::vector<pthread_t> threads_;
    std::error_code shortBy_;
};
