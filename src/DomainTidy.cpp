#include "DomainTidy.h"

#include <QSet>
#include <QStringView>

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

}  // namespace

QString TidyDomainList(const QString& text) {
    QString out;
    // Nothing grows a line, so views into `out` stay valid while it fills.
    out.reserve(text.size());
    QSet<QStringView> seen;
    seen.reserve(qsizetype(text.size() / 16 + 1));
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        const QStringView tidy = TidyLine(QStringView(text).sliced(start, end - start));
        start = end + 1;
        if (tidy.isEmpty()) continue;
        const qsizetype at = out.size();
        if (at > 0) out += u'\n';
        const qsizetype lineAt = out.size();
        out += tidy;
        QChar* chars = out.data() + lineAt;
        for (qsizetype i = 0; i < tidy.size(); ++i) {
            if (chars[i] >= u'A' && chars[i] <= u'Z') chars[i] = QChar(chars[i].unicode() + 32);
        }
        const QStringView added(out.constData() + lineAt, tidy.size());
        if (seen.contains(added)) {
            out.truncate(at);
            continue;
        }
        seen.insert(added);
    }
    if (!out.isEmpty() && text.endsWith(u'\n')) out += u'\n';
    return out;
}
