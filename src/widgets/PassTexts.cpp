/*
 * Passes each text through WaitForPassEnd, which books at most one ShowDue call at a time and
 * tells whether to hold the text, replacing the one held before, or to set it at once.
 */
#include "widgets/PassTexts.h"

#include <QPointer>
#include <utility>

#include "core/Thread.h"
#include "widgets/GroupBox.h"
#include "widgets/StatusBar.h"

TPassTexts::TPassTexts(QGroupBox* caption, TStatusBar* panels, QObject* parent)
    : QObject(parent), caption_(caption), panels_(panels) {}

bool TPassTexts::WaitForPassEnd() {
    if (!due_) {
        // The booked call may outlive this object; the QPointer is null by then.
        due_ = TThread::AtEndOfHandedOverCalls([texts = QPointer<TPassTexts>(this)] {
            if (texts) texts->ShowDue();
        });
    }
    return due_;
}

void TPassTexts::Caption(const QString& text) {
    if (WaitForPassEnd()) {
        captionDue_ = text;
    } else {
        SetGroupBoxTitle(caption_, text);
    }
}

void TPassTexts::Panel(int index, const QString& text) {
    if (WaitForPassEnd()) {
        panelsDue_[index] = text;
    } else {
        panels_->SetPanelText(index, text);
    }
}

void TPassTexts::ShowDue() {
    due_ = false;
    // Emptied as it is shown, so the next pass does not set it again.
    if (captionDue_) SetGroupBoxTitle(caption_, *std::exchange(captionDue_, std::nullopt));
    for (int i = 0; i < 2; ++i) {
        if (panelsDue_[i]) panels_->SetPanelText(i, *std::exchange(panelsDue_[i], std::nullopt));
    }
}
