#pragma once

#include <functional>

class QLabel;

// Labels have no click signal: `clicked` runs when the left button is let go
// over `label` (the release is taken).
void OnLabelClick(QLabel* label, std::function<void()> clicked);
