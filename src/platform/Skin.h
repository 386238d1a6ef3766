#pragma once

#include <QObject>

// The program's skin: a style sheet carried inside the program that gives
// every window, control, dialog and message box its look. Appearance only.
class TSkinData : public QObject {
    Q_OBJECT
public:
    explicit TSkinData(QObject* parent = nullptr);

    bool Active() const { return active_; }

private:
    bool active_ = false;
};
