// The filing-text cut on any page: input is the domain, a newline, the page
// (both UTF-8).
#include <cstdint>
#include <cstdlib>

#include "core/Lookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype split = bytes.indexOf('\n');
    const QString domain = QString::fromUtf8(split < 0 ? bytes : bytes.left(split));
    const QString page = split < 0 ? QString() : QString::fromUtf8(bytes.mid(split + 1));

    const std::optional<QString> line = Kesta::CutResultLine(domain, page);
    const bool hasRow = page.contains(QStringLiteral("<td width=\"7%\"><b>详细信息</b></td>"));
    // A line exactly when the page has the details row, always led by the
    // domain and free of double quotes after it.
    if (line.has_value() != hasRow) std::abort();
    if (line && (!line->startsWith(domain) || line->mid(domain.size()).contains(u'"'))) std::abort();
    return 0;
}
