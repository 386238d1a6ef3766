/*
 * Turns typed text into a 32-bit integer in one left-to-right pass: spaces, sign, base prefix,
 * then digits to the end. TryStrToInt gives an empty optional on failure; StrToInt wraps it and
 * throws instead.
 */
#include "core/IntParse.h"

#include <limits>

#include "core/Exceptions.h"

std::optional<qint32> TryStrToInt(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ') ++i;

    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    int base = 10;
    if (i < n && text[i] == u'$') {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }

    // A sign or prefix with no digit after it, such as "-" or "0x", fails here, as does blank
    // text.
    if (i >= n) return std::nullopt;
    qint64 magnitude = 0;
    // One past the maximum, so that "-2147483648" gets through; the check after the loop turns
    // away "2147483648". Testing at each digit keeps the 64-bit product from overflowing.
    constexpr qint64 kLimit = qint64(std::numeric_limits<qint32>::max()) + 1;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            return std::nullopt;
        }
        magnitude = magnitude * base + digit;
        if (magnitude > kLimit) return std::nullopt;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<qint32>::max()) return std::nullopt;
    return static_cast<qint32>(value);
}

qint32 StrToInt(const QString& text) {
    if (const std::optional<qint32> value = TryStrToInt(text)) return *value;
    throw EConvertError(QStringLiteral("''%1'' is not a valid integer value").arg(text));
}
