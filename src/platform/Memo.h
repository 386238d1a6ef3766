#pragma once

#include <QPlainTextEdit>

// A multi-line text box whose lines follow the lists' line rules.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent = nullptr);

    int LineCount() const;
    QString Line(int k) const;
    void AddLine(const QString& line);
    void Clear() { clear(); }
    bool IsEmpty() const;
};
