#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

// Answers every message box that opens while it lives: records what the user
// would read and presses its only button, so handlers that show a modal box
// return to the test.
class ModalCatcher : public QObject {
public:
    struct Box {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QStringList buttons;
    };

    ModalCatcher() {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            Box seen{box->windowTitle(), box->text(), box->icon(), {}};
            for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
            boxes.append(seen);
            box->buttons().value(0) ? box->buttons().value(0)->click() : box->reject();
        });
        timer_.start();
    }

    QList<Box> boxes;

private:
    QTimer timer_;
};
