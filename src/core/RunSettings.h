#pragma once

#include <QString>
#include <QtGlobal>

class QSettings;

// How a run paces and retries its lookups. The defaults ask each line once
// with no waits. Every value a setter or a loader gives back is in range.
struct RunSettings {
    static constexpr double kMaxIntervalS = 3600;
    static constexpr int kMaxRetries = 10;
    static constexpr int kMinRetryWaitS = 1;
    static constexpr int kMaxRetryWaitS = 3600;

    // The least time between the starts of two requests of a run, across all
    // its workers; in steps of 0.1 s.
    double intervalS = 0;
    // How many more times a line without an answer is asked in the same run.
    int retries = 0;
    // The wait before the first retry of a line.
    int retryWaitS = 10;
    // 自动调速: the run finds the service's pace by itself (RunPace), never
    // faster than the interval above; off, it keeps the interval alone.
    bool autoPace = true;
    // 无应答N分钟后停止: with 自动调速, a run that got nothing but refusals
    // for this long stops by itself (0: never).
    static constexpr int kMaxGiveUpMin = 1440;
    int giveUpMin = 30;

    qint64 IntervalMs() const;
    // Each value brought into its range (the interval also to its 0.1 s step);
    // what is not a number at all gets its default.
    RunSettings Clamped() const;

    // From and to the user's configuration; stored values out of range or of
    // the wrong kind are clamped or replaced by the default.
    static RunSettings Load(const QSettings& settings);
    void Save(QSettings& settings) const;

    bool operator==(const RunSettings&) const = default;
};

// What the window keeps of its answers across runs (the 设置 page's history
// controls): whether answers are kept at all, for how many days a kept answer
// stands for a new lookup (0: every line is asked), and how long one is kept. Not part of a
// run's journal: they are the user's, not the run's.
struct HistorySettings {
    static constexpr int kMaxReuseDays = 365;

    // 记录查询历史
    bool keep = true;
    // 复用N天内的结果
    int reuseDays = 0;
    // 保留N天内的历史: answers last found longer ago are dropped (0: all kept).
    static constexpr int kMaxKeepDays = 3650;
    int keepDays = 0;

    HistorySettings Clamped() const;
    static HistorySettings Load(const QSettings& settings);
    void Save(QSettings& settings) const;

    bool operator==(const HistorySettings&) const = default;
};

// Where the history of answers is kept (历史数据库): the local file, or a
// PostgreSQL server named by its connection URI (never with a password).
struct HistoryLocation {
    bool onServer = false;
    QString serverUri;

    // The file's path, or the server's URI when one is chosen and given.
    QString Location() const;
    static HistoryLocation Load(const QSettings& settings);
    void Save(QSettings& settings) const;

    bool operator==(const HistoryLocation&) const = default;
};
