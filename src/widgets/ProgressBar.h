#pragma once

#include <QProgressBar>
#include <optional>

// A progress bar that advances in steps of a set size.
//
// During a run the bar advances with every lookup, far more often than a
// screen shows it, and QProgressBar asks the style (under a style sheet, at
// some cost) on every change whether the change shows. Here a step only
// records the value and marks the bar for its next paint; the value reaches
// QProgressBar when the bar is painted, or sooner when anything asks for it
// through this class. While an assistive client listens, which reads the bar
// through QProgressBar at any time, every step goes through at once.
class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* parent = nullptr);

    void SetStep(int step) { step_ = step; }
    int Step() const { return step_; }
    // Advances one step; stops at the maximum rather than wrapping.
    void StepIt();

    // The bar's value including a step not painted yet.
    int value() const;
    void setValue(int value);
    void setRange(int minimum, int maximum);
    void setMinimum(int minimum) { setRange(minimum, std::max(minimum, maximum())); }
    void setMaximum(int maximum) { setRange(std::min(minimum(), maximum), maximum); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Hands a recorded step to QProgressBar without the repaint it would ask
    // for: the bar was marked for painting when the step was taken.
    void Flush() const;

    int step_ = 1;
    mutable std::optional<int> pending_;
    bool paintDue_ = false;
};
