#pragma once

#include <QStatusBar>
#include <QVector>

class QLabel;

// A status bar of fixed panels: panel 0 has a set width, the last panel takes
// the rest of the bar.
class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent = nullptr);

    void SetPanelText(int index, const QString& text);
    QString PanelText(int index) const;
    QLabel* Panel(int index) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QVector<QLabel*> panels_;
};
