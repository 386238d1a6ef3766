#pragma once

#include <QAccessibleTextInterface>
#include <QString>
#include <utility>

class QMenu;

// Lets screen readers, on-screen keyboards and other assistive tools read,
// move through and edit a TMemo's text as they do in any text box. Installed
// once, by the first TMemo.
void InstallMemoAccessibility();

// Whether a TMemo builds accessibility events at all: when an assistive tool
// is connected, or a listener is set.
bool MemoEventsWanted();
// Hands an event to the listener, if one is set, and to the platform's bridge.
void SendMemoEvent(QAccessibleEvent* event);
// Receives every accessibility event TMemos send, whether or not a tool is
// connected (Qt offers no public way to turn its bridge on without one).
// nullptr removes it.
void SetMemoEventListener(void (*listener)(QAccessibleEvent*));

// Qt keeps one accessibility interface per action, made for the first menu
// that shows it and invalid once that menu is gone: a tool would hear nothing
// when focus reaches the action in a later menu. Drops the interfaces of the
// actions `menu` shows but does not own, so that it makes its own.
void RenewSharedMenuItems(QMenu* menu);

// A string read through Qt's own rules for characters, words, sentences and
// lines, with nothing to select or show. Those rules read all the text they
// are given, so a TMemo hands them a few lines around the offset.
class PlainTextAccess : public QAccessibleTextInterface {
public:
    explicit PlainTextAccess(QString text) : text_(std::move(text)) {}
    QString text(int start, int end) const override { return text_.mid(start, end - start); }
    int characterCount() const override { return int(text_.size()); }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int* start, int* end) const override {
        *start = *end = offset;
        return {};
    }

private:
    QString text_;
};
