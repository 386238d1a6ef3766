// Decoding a domain list file's bytes.
#include <cstdint>
#include <cstdlib>

#include "core/TextImport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = DecodeTextFile(bytes);
    // Every line end has become a single line feed.
    if (text.contains(u'\r')) std::abort();
    if (bytes.isEmpty() && !text.isEmpty()) std::abort();
    return 0;
}
