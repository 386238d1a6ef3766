/*
 * Turns a path and query as entered into the bytes of a request target: backslashes ahead of the
 * first '?' or '#' become slashes, the query is set aside while the last path segment loses its
 * fragment, and the rejoined text is percent-encoded.
 */
#include "platform/RequestTarget.h"

namespace {

// A '%' already in the text passes through, so encoded input is not encoded twice; é, C3 A9 in
// UTF-8, becomes %C3%A9.
QByteArray PercentEncodeUnsafe(const QString& text) {
    static const char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

QByteArray BuildRequestTarget(const QString& pathAndQuery) {
    QString text = pathAndQuery;

    const qsizetype firstSpecial = [&] {
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'?' || text[i] == u'#') return i;
        }
        return text.size();
    }();
    for (qsizetype i = 0; i < firstSpecial; ++i) {
        if (text[i] == u'\\') text[i] = u'/';
    }

    QString query;
    const qsizetype questionMark = text.indexOf(u'?');
    if (questionMark >= 0) {
        query = text.mid(questionMark + 1);
        text.truncate(questionMark);
    }

    // Only the last path segment loses its fragment.
    const qsizetype lastSlash = text.lastIndexOf(u'/');
    const qsizetype hash = text.indexOf(u'#', lastSlash + 1);
    if (hash >= 0) text.truncate(hash);

    // A '?' with nothing after it disappears: "/a?" gives "/a".
    if (!query.isEmpty()) text += u'?' + query;
    return PercentEncodeUnsafe(text);
}
