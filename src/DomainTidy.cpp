#include "DomainTidy.h"

#include <QHash>
#include <QStringView>
#include <vector>

namespace {

bool IsBlank(QChar c) {
    switch (c.unicode()) {
        case u' ':
        case u'\t':
        case 0x00A0:  // no-break space
        case 0x2007:  // figure space
        case 0x202F:  // narrow no-break space
        case 0x3000:  // full-width space
        case 0xFEFF:  // zero-width no-break space (a stray byte-order mark)
            return true;
        default:
            return false;
    }
}

QStringView Trimmed(QStringView s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.sliced(b, e - b);
}

bool IsAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// The line without a leading "scheme://" (RFC 3986 scheme characters).
QStringView WithoutScheme(QStringView s) {
    if (s.isEmpty() || !IsAsciiLetter(s[0])) return s;
    qsizetype i = 1;
    while (i < s.size() &&
           (IsAsciiLetter(s[i]) || IsDigit(s[i]) || s[i] == u'+' || s[i] == u'-' || s[i] == u'.')) {
        ++i;
    }
    if (s.sliced(i).startsWith(u"://")) return s.sliced(i + 3);
    return s;
}

QStringView TidyLine(QStringView line) {
    QStringView s = WithoutScheme(Trimmed(line));
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'/' || s[i] == u'?' || s[i] == u'#') {
            s.truncate(i);
            break;
        }
    }
    if (const qsizetype at = s.lastIndexOf(u'@'); at >= 0) s = s.sliced(at + 1);
    if (const qsizetype colon = s.lastIndexOf(u':'); colon >= 0) {
        qsizetype i = colon + 1;
        while (i < s.size() && IsDigit(s[i])) ++i;
        if (i == s.size()) s.truncate(colon);
    }
    if (s.endsWith(u'.')) s.chop(1);
    // What the cuts left may have blanks at its ends again ("a.com /x").
    return Trimmed(s);
}

struct Line {
    qsizetype at;
    qsizetype size;  // never 0: empty lines are dropped before
    size_t hash;
};

// The distinct lines of a text: a flat open-addressing table of half load,
// sized once. A million lines cross it with a cache miss each; Prefetch lets
// the miss of a line further on overlap the work on this one.
class LineSet {
public:
    LineSet(const QString& text, size_t lines) : text_(text) {
        size_t n = 1024;
        while (n < lines * 2) n *= 2;
        slots_.resize(n);
        mask_ = n - 1;
    }

    void Prefetch(size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

    // False when an equal line is there already.
    bool Insert(const Line& line) {
        const QStringView text(text_.constData() + line.at, line.size);
        for (size_t i = line.hash & mask_;; i = (i + 1) & mask_) {
            Line& slot = slots_[i];
            if (slot.size == 0) {
                slot = line;
                return true;
            }
            if (slot.hash == line.hash && slot.size == line.size &&
                QStringView(text_.constData() + slot.at, slot.size) == text) {
                return false;
            }
        }
    }

private:
    const QString& text_;
    std::vector<Line> slots_;
    size_t mask_;
};

}  // namespace

QString TidyDomainList(const QString& text) {
    // Every line tidied first, one after another, with its hash...
    QString tidied;
    tidied.reserve(text.size());
    std::vector<Line> lines;
    lines.reserve(size_t(QStringView(text).count(u'\n')) + 1);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        const QStringView tidy = TidyLine(QStringView(text).sliced(start, end - start));
        start = end + 1;
        if (tidy.isEmpty()) continue;
        const qsizetype at = tidied.size();
        tidied += tidy;
        QChar* chars = tidied.data() + at;
        for (qsizetype i = 0; i < tidy.size(); ++i) {
            if (chars[i] >= u'A' && chars[i] <= u'Z') chars[i] = QChar(chars[i].unicode() + 32);
        }
        lines.push_back({at, tidy.size(), qHash(QStringView(chars, tidy.size()))});
    }

    // ...then the repeats dropped, the table fetched a few lines ahead.
    constexpr size_t kAhead = 8;
    LineSet seen(tidied, lines.size());
    QString out;
    out.reserve(tidied.size() + qsizetype(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i + kAhead < lines.size()) seen.Prefetch(lines[i + kAhead].hash);
        if (!seen.Insert(lines[i])) continue;
        if (!out.isEmpty()) out += u'\n';
        out += QStringView(tidied).sliced(lines[i].at, lines[i].size);
    }
    if (!out.isEmpty() && text.endsWith(u'\n')) out += u'\n';
    return out;
}
