/*
 * Keeps a text and the sorted offsets of its line starts in step, so a line is found by number
 * directly and by position with a binary search. Only '\n' counts as a break, so incoming text is
 * normalised before it is indexed. SetText rebuilds the offsets, while edits and appends end in
 * ReplaceNormalised, which patches them.
 */
#include "core/TextLines.h"

#include <algorithm>
#include <vector>

TextLines::TextLines() : starts_{0} {}

// QString::replace is several times slower on a list of a million CR LF lines.
QString TextLines::WithBreaks(QString text) {
    const qsizetype first = text.indexOf(u'\r');
    if (first < 0) return text;
    QChar* const begin = text.data();
    const QChar* const end = begin + text.size();
    const QChar* in = begin + first;
    QChar* out = begin + first;
    while (in != end) {
        if (*in == u'\r') {
            *out++ = u'\n';
            // The end check covers a CR as the last character. Each break writes one character for
            // one or two read, so out never overtakes in.
            if (++in != end && *in == u'\n') ++in;
        } else {
            *out++ = *in++;
        }
    }
    text.truncate(out - begin);
    return text;
}

void TextLines::SetText(const QString& text) {
    text_ = WithBreaks(text);
    starts_.clear();
    starts_.push_back(0);
    const QChar* data = text_.constData();
    const qsizetype n = text_.size();
    for (qsizetype k = 0; k < n; ++k) {
        if (data[k] == u'\n') starts_.push_back(k + 1);
    }
}

void TextLines::Replace(qsizetype position, qsizetype length, const QString& with) {
    ReplaceNormalised(position, length, WithBreaks(with));
}

void TextLines::ReplaceNormalised(qsizetype position, qsizetype length, const QString& inserted) {
    Q_ASSERT(!inserted.contains(u'\r'));
    position = std::clamp<qsizetype>(position, 0, text_.size());
    length = std::clamp<qsizetype>(length, 0, text_.size() - position);
    // Both lookups need the old offsets, so they come before any change; last - first is the
    // number of breaks being removed.
    const int first = BlockAt(position);
    const int last = BlockAt(position + length);
    const qsizetype delta = inserted.size() - length;

    std::vector<qsizetype> added;
    for (qsizetype k = 0; k < inserted.size(); ++k) {
        if (inserted[k] == u'\n') added.push_back(position + k + 1);
    }
    // Blocks after the replaced range keep their text and move by delta.
    qsizetype* const starts = starts_.data();  // detaches once, not per block
    for (qsizetype k = qsizetype(last) + 1; k < starts_.size(); ++k) starts[k] += delta;
    // Removing the first break of "a\nb\nc" turns starts 0, 2, 4 into 0, 2, 3 by the shift, then
    // 0, 3 once the entry at index 1 goes.
    const qsizetype at = qsizetype(first) + 1;
    const qsizetype replaced = qsizetype(last) - first;
    const qsizetype adding = qsizetype(added.size());
    // With equal counts the entries are just overwritten, which spares moving the tail of the
    // list.
    if (replaced != adding) {
        starts_.remove(at, replaced);
        starts_.insert(at, adding, 0);
    }
    std::copy(added.begin(), added.end(), starts_.begin() + at);
    text_.replace(position, length, inserted);
}

void TextLines::Reserve(qsizetype chars, qsizetype lines) {
    text_.reserve(text_.size() + chars);
    starts_.reserve(starts_.size() + std::max<qsizetype>(lines, 0));
}

QString TextLines::Appended(const QString& line) const {
    // An empty text counts as ending with a break, so the first line added gets no blank line
    // before it.
    const bool endsWithBreak = text_.isEmpty() || text_.endsWith(u'\n');
    return endsWithBreak ? line + u'\n' : u'\n' + line;
}

void TextLines::Append(const QString& line) {
    Replace(text_.size(), 0, Appended(line));
}

int TextLines::Count() const {
    const int blocks = BlockCount();
    // An empty text has one block starting at 0, its size, and so counts 0 lines; "a\n" and "a"
    // both count 1.
    return BlockStart(blocks - 1) == text_.size() ? blocks - 1 : blocks;
}

QString TextLines::At(int k) const {
    if (k < 0 || k >= Count()) return {};
    return Block(k).toString();
}

qsizetype TextLines::BlockEnd(int k) const {
    return k + 1 < starts_.size() ? starts_[k + 1] - 1 : text_.size();
}

QStringView TextLines::Block(int k) const {
    const qsizetype start = BlockStart(k);
    return QStringView(text_).sliced(start, BlockEnd(k) - start);
}

int TextLines::BlockAt(qsizetype position) const {
    // The last block whose start is at or before the position.
    const auto it = std::upper_bound(starts_.cbegin(), starts_.cend(), position);
    // Never below 0 for a valid position, as starts_[0] is 0. A break belongs to the block it
    // ends: in "a\nb", position 1 is block 0 and position 2 is block 1.
    return int(it - starts_.cbegin()) - 1;
}
