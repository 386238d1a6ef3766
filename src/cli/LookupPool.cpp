#include "cli/LookupPool.h"

LookupPool::LookupPool(int threads, std::function<void()> wake) : wake_(std::move(wake)) {
    threads_.reserve(size_t(threads));
    for (int k = 0; k < threads; ++k) threads_.emplace_back(&LookupPool::Work, this);
}

LookupPool::~LookupPool() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    jobReady_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void LookupPool::Submit(int entry, const QString& domain) {
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back(entry, domain);
    }
    jobReady_.notify_one();
}

int LookupPool::CancelQueued() {
    std::lock_guard lock(mutex_);
    const int count = int(jobs_.size());
    jobs_.clear();
    return count;
}

std::vector<LookupPool::Done> LookupPool::TakeDone() {
    std::vector<Done> taken;
    std::lock_guard lock(mutex_);
    taken.swap(done_);
    return taken;
}

void LookupPool::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        jobReady_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
        if (stop_) return;
        auto [entry, domain] = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        Kesta::Result result = Kesta::Ask(domain);
        lock.lock();
        const bool first = done_.empty();
        done_.push_back({entry, std::move(domain), std::move(result)});
        if (first) wake_();
    }
}
