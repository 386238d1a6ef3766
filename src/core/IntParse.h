#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// A whole number as the user may type it: leading spaces, an optional sign,
// then decimal digits, or hexadecimal digits after "$" or "0x"; nothing may
// follow, and the value must fit in 32 bits.
std::optional<qint32> TryStrToInt(const QString& text);

// As TryStrToInt; a text that is not such a number throws EConvertError.
qint32 StrToInt(const QString& text);
