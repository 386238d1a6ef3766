#pragma once

#include <QObject>

class QWidget;

// The program's skin: a style sheet carried inside the program that gives
// every window, control, dialog and message box its look. Appearance only.
//
// The sheet's rules are keyed on the dynamic property "skin", which the skin
// sets on each polished widget of a kind it draws: "control" on controls,
// "window" on top-level windows. A widget whose dynamic property "Tag" is 99
// gets no "skin" property and so keeps the plain look.
class TSkinData : public QObject {
    Q_OBJECT
public:
    explicit TSkinData(QObject* parent = nullptr);
    ~TSkinData() override;

    bool Active() const { return active_; }

    // What the skin makes of `widget`: "control", "window", or empty for a
    // widget it leaves alone.
    static QString SkinKind(const QWidget* widget);

    static constexpr int kUnskinnedTag = 99;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool active_ = false;
};
