#pragma once

class BatchRun;

// The progress line on standard error: done, answers, rate, time left, and
// what the pace holds back (the window's texts in Chinese, the same readings
// in English otherwise).
class CliProgress {
public:
    CliProgress(const BatchRun& run, bool chinese) : run_(run), chinese_(chinese) {}
    void Draw();
    void Clear();

private:
    const BatchRun& run_;
    const bool chinese_;
    bool drawn_ = false;
};
