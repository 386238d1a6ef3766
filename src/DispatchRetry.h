#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <functional>

class QTimer;

// When a worker thread cannot be made, its line stays pending: it is
// dispatched again after RunLimits::dispatchRetryMs unless a worker ends
// first. Only when no thread at all could be made for
// RunLimits::dispatchGiveUpMs does the run end, saying so, rather than wait
// on for ever or claim to be complete.
class TDispatchRetry : public QObject {
public:
    // `retry` dispatches the pending lines again.
    TDispatchRetry(QObject* parent, std::function<void()> retry);
    // No thread could be made: the retry is armed. True once the run should
    // end instead.
    bool Failed();
    // A thread was made: the time without one starts again at the next failure.
    void Made() { failing_.invalidate(); }
    // The run began or ended: no retry is due.
    void Stop();

private:
    QTimer* timer_;
    QElapsedTimer failing_;
};
