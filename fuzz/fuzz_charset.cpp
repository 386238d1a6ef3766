// Decoding an answer's body: input is the Content-Type value, a newline, the
// body.
#include <cstdint>
#include <cstdlib>

#include "core/Charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype split = bytes.indexOf('\n');
    const QByteArray contentType = split < 0 ? bytes : bytes.left(split);
    const QByteArray body = split < 0 ? QByteArray() : bytes.mid(split + 1);

    const QString text = DecodeBody(body, contentType);
    // Without a charset every byte is one character.
    if (CharsetOf(contentType).isEmpty() && text != QString::fromLatin1(body)) std::abort();
    if (body.isEmpty() && !text.isEmpty()) std::abort();
    return 0;
}
