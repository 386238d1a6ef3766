#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// A pace a run learnt against a service: requests a second, and when
// (seconds since the epoch).
struct RememberedPace {
    double perSecond = 0;
    qint64 at = 0;
};

// The pace each service (by its base address) was last seen to allow, kept
// in the history database beside the answers, so that the window,
// domvela-cli and later runs start at it rather than learn it again.
//
// A pace not remembered is no fault: every failure (no file, a file that is
// no history, a lock held too long, a full disk) reads as nothing remembered
// and keeps nothing, without a word. Each call opens the file for itself and
// may wait a few seconds for another writer: call it off the window's thread.
class PaceMemory {
public:
    // A service's limits change: a pace older than this is not used.
    static constexpr qint64 kMaxAgeS = 7 * 86400;

    explicit PaceMemory(const QString& path) : path_(path) {}

    // The pace remembered for `service`, if one is younger than kMaxAgeS at
    // `now` (one dated after `now`, the clock set back, is not trusted).
    std::optional<RememberedPace> Recall(const QString& service, qint64 now) const;
    // Keeps `perSecond` (> 0) for `service` as learnt at `at`, over what was
    // kept before; makes the history file if there is none. False when it
    // could not.
    bool Remember(const QString& service, double perSecond, qint64 at);
    // Forgets the pace of `service`. False when it could not.
    bool Forget(const QString& service);

    const QString& Path() const { return path_; }

private:
    QString path_;
};

namespace PaceMemoryText {
// The 设置 page's line under 自动调速: 上次测得: 每秒5.6个, 12-17 13:00 (local
// time), or 尚未测得.
QString Shown(const std::optional<RememberedPace>& pace);
}  // namespace PaceMemoryText
