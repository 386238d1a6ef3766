/*
 * Runs tasks on a PaceMemory one at a time, in the order asked, on a single worker thread. The
 * public calls wrap their work in a task for Post; Loop runs it and hands the result to the
 * callback. The queue and both flags are guarded by the mutex, and one condition variable wakes
 * both the worker and Wait.
 */
#include "PaceKeeper.h"

#include <QDateTime>

namespace {
qint64 Now() {
    return QDateTime::currentSecsSinceEpoch();
}
}  // namespace

PaceKeeper::PaceKeeper(const QString& path, Shown shown)
    : memory_(path), shown_(std::move(shown)) {}

PaceKeeper::~PaceKeeper() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PaceKeeper::Recall(const QString& service) {
    Post([service](PaceMemory& memory) { return memory.Recall(service, Now()); });
}

void PaceKeeper::Remember(const QString& service, double perSecond, qint64 at) {
    // Reads back after the write, so when the new pace was not kept the callback gets what is
    // still remembered.
    Post([service, perSecond, at](PaceMemory& memory) {
        memory.Remember(service, perSecond, at);
        return memory.Recall(service, Now());
    });
}

void PaceKeeper::Forget(const QString& service) {
    Post([service](PaceMemory& memory) {
        memory.Forget(service);
        return memory.Recall(service, Now());
    });
}

void PaceKeeper::Wait() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

void PaceKeeper::Post(std::function<std::optional<RememberedPace>(PaceMemory&)> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        // Made on the first task: a window that never asks makes no thread.
        if (!thread_.joinable()) thread_ = std::thread(&PaceKeeper::Loop, this);
    }
    wake_.notify_all();
}

void PaceKeeper::Loop() {
    for (;;) {
        std::function<std::optional<RememberedPace>(PaceMemory&)> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
            // An empty queue here means stop_ is set, so tasks still queued at destruction run
            // first.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
            // Set under the same lock as the pop, or Wait could find the queue empty while the
            // task still runs.
            busy_ = true;
        }
        const std::optional<RememberedPace> pace = task(memory_);
        if (shown_) shown_(pace);
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        wake_.notify_all();
    }
}
