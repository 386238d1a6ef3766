#pragma once

#include <QProgressBar>

// A progress bar that advances in steps of a set size.
class TProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TProgressBar(QWidget* parent = nullptr);

    void SetStep(int step) { step_ = step; }
    int Step() const { return step_; }
    // Advances one step; stops at the maximum rather than wrapping.
    void StepIt();

private:
    int step_ = 1;
};
