#pragma once

#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/PaceMemory.h"

// The remembered pace: every read and write of the file on a thread of its
// own, one after another, so that the caller's thread never waits for the
// file or another process's lock. After each, `shown` gets what is
// remembered then, on that thread.
class PaceKeeper {
public:
    using Shown = std::function<void(const std::optional<RememberedPace>& pace)>;

    PaceKeeper(const QString& path, Shown shown);
    // Finishes what was asked (a write must not be lost at exit).
    ~PaceKeeper();
    PaceKeeper(const PaceKeeper&) = delete;
    PaceKeeper& operator=(const PaceKeeper&) = delete;

    // Reads what is remembered for `service`.
    void Recall(const QString& service);
    void Remember(const QString& service, double perSecond, qint64 at);
    void Forget(const QString& service);
    // Waits until everything asked so far is done (a run that cannot start
    // before it knows the pace).
    void Wait();

private:
    void Post(std::function<std::optional<RememberedPace>(PaceMemory&)> task);
    void Loop();

    PaceMemory memory_;
    Shown shown_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<std::optional<RememberedPace>(PaceMemory&)>> tasks_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};
