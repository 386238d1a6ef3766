/*
 * Maps list lines onto document blocks, where an empty last block only marks that the text ends
 * with a break.
 */
#include "platform/TextLines.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace TextLines {

int Count(const QTextDocument& doc) {
    const int blocks = doc.blockCount();
    // A block's length counts its separator, so an empty block has length 1.
    return doc.lastBlock().length() <= 1 ? blocks - 1 : blocks;
}

QString At(const QTextDocument& doc, int k) {
    if (k < 0 || k >= Count(doc)) return {};
    return doc.findBlockByNumber(k).text();
}

void Append(QTextDocument& doc, const QString& line) {
    QTextCursor cursor(&doc);
    cursor.movePosition(QTextCursor::End);
    const bool endsWithBreak = doc.lastBlock().length() <= 1;
    cursor.insertText(endsWithBreak ? line + u'\n' : u'\n' + line);
}

}  // namespace TextLines
