#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>

// For the tests that meet the real modal windows as a user does: while it
// lives, `act` gets each dialog or message box once it is shown and active,
// from within its own event loop, so it can read it, type into it and close
// it. It reacts to the show event; nothing looks for modal windows on a timer.
class DialogWatch : public QObject {
public:
    explicit DialogWatch(std::function<void(QDialog*)> act) : act_(std::move(act)) {
        qApp->installEventFilter(this);
    }
    ~DialogWatch() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog && event->type() == QEvent::Show) {
            // exec() shows the dialog before it enters its loop: act once the
            // loop is there to end.
            QTimer::singleShot(0, this, [this, shown = QPointer<QDialog>(dialog)] {
                // A user types into the active window: the name box of a file
                // dialog reads typed text only with the focus.
                if (shown && !QTest::qWaitForWindowActive(shown))
                    qWarning("DialogWatch: %s never became active", shown->metaObject()->className());
                if (shown && shown->isVisible()) act_(shown);
            });
        }
        return false;
    }

private:
    std::function<void(QDialog*)> act_;
};
