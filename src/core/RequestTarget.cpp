/*
 * Turns an http URL into the parts of a request: connect address, Host value and target.
 * SplitHttpUrl cuts off host and port and passes the rest to BuildRequestTarget, which has
 * RequestTargetText settle slashes, query and fragment as text before the bytes are
 * percent-encoded.
 */
#include "core/RequestTarget.h"

#include "core/Exceptions.h"

namespace {

// A '%' passes unchanged, so text already encoded is not encoded twice: "é b" gives "%C3%A9%20b",
// and "%20" stays "%20".
QByteArray PercentEncodeUnsafe(const QString& text) {
    static const char kHex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        // Plain char may be signed, and a negative value would index outside kHex.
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
    return PercentEncodeUnsafe(RequestTargetText(pathAndQuery));
}

QString RequestTargetText(const QString& pathAndQuery) {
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
    // The query comes off first, so that a slash or '#' in it plays no part in finding the last
    // segment: "/a#b/c#d?q=/e" gives "/a#b/c?q=/e".
    const qsizetype questionMark = text.indexOf(u'?');
    if (questionMark >= 0) {
        query = text.mid(questionMark + 1);
        text.truncate(questionMark);
    }

    // Only the last path segment loses its fragment.
    const qsizetype lastSlash = text.lastIndexOf(u'/');
    // Without a slash lastSlash is -1, and the search starts at the first character.
    const qsizetype hash = text.indexOf(u'#', lastSlash + 1);
    if (hash >= 0) text.truncate(hash);

    if (!query.isEmpty()) text += u'?' + query;
    return text;
}

HttpAddress SplitHttpUrl(const QString& url) {
    const QString scheme = QStringLiteral("http://");
    if (!url.startsWith(scheme, Qt::CaseInsensitive)) {
        throw EHttpError(QStringLiteral("Unsupported URL: %1").arg(url));
    }
    qsizetype end = scheme.size();
    while (end < url.size() && url[end] != u'/' && url[end] != u'?' && url[end] != u'#' &&
           url[end] != u'\\') {
        ++end;
    }
    const QString hostPort = url.mid(scheme.size(), end - scheme.size());
    QString host = hostPort;
    QString port;
    const qsizetype colon = hostPort.lastIndexOf(u':');
    if (colon >= 0) {
        host = hostPort.left(colon);
        port = hostPort.mid(colon + 1);
    }
    if (host.isEmpty()) throw EHttpError(QStringLiteral("Unsupported URL: %1").arg(url));

    HttpAddress a;
    a.hostHeader = host.toUtf8();
    // An empty port counts as the default: "host:" and "host:80" both give "host" here, though
    // connectUrl keeps the ":80".
    if (!port.isEmpty() && port != QLatin1String("80")) a.hostHeader += ':' + port.toUtf8();
    a.connectUrl =
        "http://" + host.toUtf8() + (port.isEmpty() ? QByteArray() : ':' + port.toUtf8()) + '/';
    QString rest = url.mid(end);
    if (rest.isEmpty() || rest[0] != u'/') rest.prepend(u'/');
    a.target = BuildRequestTarget(rest);
    return a;
}
