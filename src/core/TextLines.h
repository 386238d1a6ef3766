#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// The text of a list, kept as one string and the offset where each line
// starts, so that a list of a million domains is set, counted and read by line
// number without building anything per line. A line is the text between line
// breaks ('\n'); word wrap is display only.
//
// Blocks are all the pieces between breaks, counting the empty piece after a
// final break; lines are the blocks without that empty last one.
class TextLines {
public:
    TextLines();

    const QString& Text() const { return text_; }
    qsizetype Size() const { return text_.size(); }
    bool IsEmpty() const { return text_.isEmpty(); }

    // Replaces the whole text. Takes every line end form (CR, LF, CR LF) as
    // one break, as a domain list file does.
    void SetText(const QString& text);

    // Replaces `length` characters at `position` with `with` (line ends taken
    // as in SetText). Positions and lengths are clamped to the text.
    void Replace(qsizetype position, qsizetype length, const QString& with);
    // The same for text whose line ends are '\n' already (WithBreaks), as an
    // editor that looked at the text before passes it on.
    void ReplaceNormalised(qsizetype position, qsizetype length, const QString& with);

    // Adds a line as the new last line: after a line break when the text does
    // not end with one, followed by a line break otherwise.
    void Append(const QString& line);
    // Room for text and lines still to be added, so that adding them never
    // moves what is there (see TMemo::Reserve).
    void Reserve(qsizetype chars, qsizetype lines);
    // What Append adds at the end of the text.
    QString Appended(const QString& line) const;

    // Lines of the text, not counting an empty last line (an empty text has
    // none).
    int Count() const;
    // Line k from 0; a number past the end (or below 0) reads as the empty
    // text.
    QString At(int k) const;

    int BlockCount() const { return int(starts_.size()); }
    // Where block k starts, and where it ends (its break, or the text's end).
    qsizetype BlockStart(int k) const { return starts_[k]; }
    qsizetype BlockEnd(int k) const;
    QStringView Block(int k) const;
    // The block holding the text position (0..Size()).
    int BlockAt(qsizetype position) const;

    // Every line end form (CR, LF, CR LF) as '\n': the one place where line
    // ends are read, for the lists and for imported files alike. In place, one
    // pass; a text without CR is handed back as it is, shared.
    static QString WithBreaks(QString text);

private:
    // Both implicitly shared, so that a copy of a million-line list (a run's
    // record keeps one) costs nothing until one side changes.
    QString text_;
    QList<qsizetype> starts_;  // starts_[0] == 0, one entry per block
};
