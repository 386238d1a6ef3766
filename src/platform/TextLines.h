#pragma once

#include <QString>

class QTextDocument;

// The line rules of the two lists. A line is the text between line breaks;
// word wrap is display only. Every operation costs the same however long the
// list is.
namespace TextLines {

// Lines of the text, not counting an empty last line (an empty text has none).
int Count(const QTextDocument& doc);

// Line k from 0; a number past the end (or below 0) reads as the empty text.
QString At(const QTextDocument& doc, int k);

// Adds a line as the new last line: after a line break when the text does not
// end with one, followed by a line break otherwise.
void Append(QTextDocument& doc, const QString& line);

}  // namespace TextLines
