#include "widgets/ProgressBar.h"

#include <algorithm>

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {}

void TProgressBar::StepIt() { setValue(std::min(maximum(), value() + step_)); }
