#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class QWidget;

// Paints a window at most once per interval. Qt repaints a window whenever a
// pass of the event loop finds it changed; during a batch run every result
// line changes it, and repainting after each one costs more than the lookups
// themselves. Changes that arrive within the interval are painted together at
// its end, so nothing is lost. A paint always waits for the event loop, so
// the window never shows a change half done. The interval is two display
// frames (a list filling faster than anyone reads needs no more), stretched
// when painting is slow so that painting takes at most about an eighth of the
// thread (a slow paint on a busy machine would otherwise starve the rest).
//
// While changes stream in without a pause (a run filling the results list),
// the interval doubles: the lines then move faster than anyone reads and the
// bar's steps are the same, while painting is most of what the window spends
// per lookup. Input (a key, a click, the wheel) brings the short interval
// back at once, so typing and clicking during a run answer as quickly as ever.
class TPaintPacer : public QObject {
public:
    explicit TPaintPacer(QWidget* window);

    // Whether changes are streaming in, so that frames come at the longer
    // interval.
    bool Streaming() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Paints once waitNs have passed (at once when it is not positive).
    void StartDeferred(qint64 waitNs);
    void PaintDeferred();
    qint64 IntervalNs() const;

    QWidget* window_;
    qint64 intervalNs_;
    // Paints in a row that a change followed within the short interval.
    int streak_ = 0;
    QElapsedTimer sincePaint_;
    QTimer deferred_;
    bool painting_ = false;
};
