/*
 * Turns an answer's raw bytes into text: the charset name cut out of the Content-Type value picks
 * the decoder, with Latin-1 as the fallback.
 */
#include "core/Charset.h"

#include <QList>
#include <QStringDecoder>

QByteArray CharsetOf(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    // Part 0 is the media type, so parameters start at 1: text/html; charset="GBK" yields GBK.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0) continue;
        if (param.left(eq).trimmed().toLower() != "charset") continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        while (!value.isEmpty() && (value.front() == '"' || value.front() == '\''))
            value.remove(0, 1);
        while (!value.isEmpty() && (value.back() == '"' || value.back() == '\'')) value.chop(1);
        // Trimmed again for blanks the quotes enclosed. The first charset parameter decides, even
        // when empty.
        return value.trimmed();
    }
    return {};
}

QString DecodeBody(const QByteArray& body, const QByteArray& contentType) {
    const QByteArray charset = CharsetOf(contentType);
    // "Locale" is Qt's own name for the machine's locale, not a registered
    // character set: an answer must not decode differently per machine.
    if (!charset.isEmpty() && charset.compare("locale", Qt::CaseInsensitive) != 0) {
        QStringDecoder decoder(charset.constData());
        // A name Qt has no decoder for falls through to Latin-1.
        if (decoder.isValid()) return decoder.decode(body);
    }
    return QString::fromLatin1(body);
}
