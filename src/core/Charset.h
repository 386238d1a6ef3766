#pragma once

#include <QByteArray>
#include <QString>

// The "charset" parameter of a Content-Type value: name matched in any letter
// case, surrounding quotes removed; empty when there is none.
QByteArray CharsetOf(const QByteArray& contentType);

// Decodes an answer's body by the charset its Content-Type names. A missing,
// empty or unknown charset decodes each byte as the character of the same
// number. Never fails: bytes invalid in the charset become U+FFFD.
QString DecodeBody(const QByteArray& body, const QByteArray& contentType);
