#pragma once

#include <initializer_list>

class QFont;
class QWidget;

// What a fixed dialog-like window does to its controls once they exist.
namespace WindowLook {

// The window's font, and black ink: set before its controls exist, every
// control inherits them however early a style polishes it.
void SetFontAndInk(QWidget* window, const QFont& font);
// Of fixed size, with a title bar's minimize and close buttons only, centred
// on the primary screen.
void FixAndCentre(QWidget* window);
// Each widget's font at `pixels` pixels.
void SetPixelSize(std::initializer_list<QWidget*> widgets, int pixels);
// Labels size themselves to their text, as a designer's labels do: a label
// never cuts its text, whatever face `base` has. Measured with the font each
// will show (before polishing; status bar labels keep their size).
void FitLabels(QWidget* window, const QFont& base);

}  // namespace WindowLook
