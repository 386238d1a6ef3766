#pragma once

#include <QStatusBar>
#include <QVector>

class QLabel;
class QToolButton;

// A status bar of fixed panels: panel 0 has a set width, the last panel takes
// the rest of the bar. A note the user can click may stand at its right end.
class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    void SetPanelText(int index, const QString& text);
    QString PanelText(int index) const;
    QLabel* Panel(int index) const;

    // The note beside the panels, shown as a link; hidden while empty.
    void SetNote(const QString& text);
    QString NoteText() const;
    QToolButton* Note() const { return note_; }

signals:
    void NoteClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FitPanels();

    QVector<QLabel*> panels_;
    QToolButton* note_;
};
