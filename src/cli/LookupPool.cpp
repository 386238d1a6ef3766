/*
 * Runs lookups on worker threads fed from one queue, with results gathered in another for the
 * owner to collect. Submit adds a job, Work takes it, asks with the lock released and files the
 * result, and TakeDone empties the results. One mutex guards both queues, and one condition
 * variable serves new jobs, the end of a hold, shrinking and stopping.
 */
#include "cli/LookupPool.h"

#include <pthread.h>

#include <algorithm>

#include "core/RunPace.h"

namespace {

// A lookup needs little stack (the window's workers get as much): a small one
// lets hundreds of workers fit under an address-space limit.
constexpr size_t kWorkerStackBytes = 512 * 1024;

}  // namespace

LookupPool::LookupPool(int threads, std::function<void()> wake) : wake_(std::move(wake)) {
    threads_.reserve(size_t(threads));
    for (int k = 0; k < threads; ++k) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, kWorkerStackBytes);
        Worker* worker = new Worker{this, k};
        pthread_t id;
        const int rc = pthread_create(&id, &attr, &LookupPool::ThreadMain, worker);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            // ThreadMain frees the Worker of a thread that started; this one never did.
            delete worker;
            shortBy_ = std::error_code(rc, std::generic_category());
            break;
        }
        threads_.push_back(id);
    }
    if (threads_.empty()) throw std::system_error(shortBy_);
    if (shortBy_) {
        // The limit that refused a thread leaves the lookups little memory of
        // their own: a quarter of the threads made give theirs back.
        {
            std::lock_guard lock(mutex_);
            // Of 10 threads made 7 stay, and at least one does however few there were.
            keep_ = std::max(1, int(threads_.size()) * 3 / 4);
        }
        // No job can have been submitted yet, so the surplus threads are idle or just starting and
        // end at once when they see keep_.
        jobReady_.notify_all();
        for (size_t k = size_t(keep_); k < threads_.size(); ++k) pthread_join(threads_[k], nullptr);
        threads_.resize(size_t(keep_));
    }
}

LookupPool::~LookupPool() {
    {
        // Taking the lock keeps a worker from missing the change between its check and its wait.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    jobReady_.notify_all();
    for (const pthread_t id : threads_) pthread_join(id, nullptr);
}

void* LookupPool::ThreadMain(void* arg) {
    const Worker worker = *static_cast<Worker*>(arg);
    delete static_cast<Worker*>(arg);
    worker.pool->Work(worker.index);
    return nullptr;
}

void LookupPool::Submit(int entry, const QString& domain) {
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back(entry, domain);
    }
    jobReady_.notify_one();
}

void LookupPool::HoldOnPushBack() {
    std::lock_guard lock(mutex_);
    holdOnPushBack_ = true;
}

void LookupPool::Release() {
    {
        std::lock_guard lock(mutex_);
        if (!held_) return;
        held_ = false;
    }
    // Wake-ups sent during the hold were spent without a job being taken, so all workers have to
    // look again.
    jobReady_.notify_all();
}

std::vector<int> LookupPool::CancelQueued() {
    std::vector<int> entries;
    std::lock_guard lock(mutex_);
    entries.reserve(jobs_.size());
    // Lookups a worker has already taken are not in this queue; their results still arrive through
    // TakeDone.
    for (const auto& job : jobs_) entries.push_back(job.first);
    jobs_.clear();
    return entries;
}

std::vector<LookupPool::Done> LookupPool::TakeDone() {
    std::vector<Done> taken;
    std::lock_guard lock(mutex_);
    // The swap leaves done_ empty, which makes the next result call wake_ again.
    taken.swap(done_);
    return taken;
}

void LookupPool::Work(int index) {
    std::unique_lock lock(mutex_);
    for (;;) {
        jobReady_.wait(lock, [&] { return stop_ || index >= keep_ || (!jobs_.empty() && !held_); });
        // Checked before the queue, so jobs still waiting at a stop are not begun.
        if (stop_ || index >= keep_) return;
        auto [entry, domain] = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        Kesta::Result result = Kesta::Ask(domain);
        const bool pushedBack = holdOnPushBack_ && RunPace::CauseOf(result) != RunPace::Cause::None;
        lock.lock();
        // Set under the same lock as the result is filed, so the hold is in place before the owner
        // can see that result.
        if (pushedBack) held_ = true;
        const bool first = done_.empty();
        done_.push_back({entry, std::move(domain), std::move(result)});
        // Runs with mutex_ held, so wake_ must not call the pool's locking methods.
        if (first) wake_();
    }
}
