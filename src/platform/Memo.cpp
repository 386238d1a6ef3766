/*
 * Passes a text box's line operations to TextLines, which works on the box's own document, so no
 * line state is kept here.
 */
#include "platform/Memo.h"

#include "platform/TextLines.h"

TMemo::TMemo(QWidget* parent) : QPlainTextEdit(parent) {}

int TMemo::LineCount() const { return TextLines::Count(*document()); }

QString TMemo::Line(int k) const { return TextLines::At(*document(), k); }

void TMemo::AddLine(const QString& line) { TextLines::Append(*document(), line); }

bool TMemo::IsEmpty() const { return document()->isEmpty(); }
