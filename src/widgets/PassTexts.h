#pragma once

#include <QObject>
#include <QString>
#include <optional>

class QGroupBox;
class TStatusBar;

// A group box's caption and a status bar's first two panels. Calls that
// workers hand over in one pass of the user-interface thread set them many
// times with nothing painted in between: then only the last text of each is
// set, when the pass is done.
class TPassTexts : public QObject {
public:
    TPassTexts(QGroupBox* caption, TStatusBar* panels, QObject* parent);
    void Caption(const QString& text);
    void Panel(int index, const QString& text);

private:
    // True when the texts wait for the end of the current pass.
    bool WaitForPassEnd();
    void ShowDue();

    QGroupBox* caption_;
    TStatusBar* panels_;
    std::optional<QString> captionDue_;
    std::optional<QString> panelsDue_[2];
    bool due_ = false;
};
