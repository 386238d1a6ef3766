#include "core/MainDomain.h"

#include <libpsl.h>

#include <QByteArray>
#include <QVarLengthArray>
#include <algorithm>

#include "core/Exceptions.h"

namespace MainDomain {
namespace {

// Loaded once and only read after, from any thread.
const psl_ctx_t* Suffixes() {
    static const psl_ctx_t* const suffixes = psl_latest(nullptr);
    if (!suffixes)
        throw Exception(QStringLiteral("无法读取公共后缀列表 %1")
                            .arg(QString::fromLocal8Bit(psl_dist_filename())));
    return suffixes;
}

// Letters, digits, '-' and '_' in ASCII, and anything else but blanks; dots
// between labels that are never empty; no longer than a host name (a longer
// line would cost a lookup per dot in it). A colon (an IPv6 address, a port
// left), a blank or other punctuation make it no host name.
bool ReadsAsHost(QStringView host) {
    if (host.isEmpty() || host.size() > kMaxHostChars || host.front() == u'.' ||
        host.back() == u'.')
        return false;
    QChar before = u'.';
    for (const QChar c : host) {
        const char16_t u = c.unicode();
        if (u == u'.') {
            if (before == u'.') return false;
        } else if (u < 0x80) {
            const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                            (u >= u'0' && u <= u'9') || u == u'-' || u == u'_';
            if (!ok) return false;
        } else if (c.isSpace() || u == 0xFEFF) {
            return false;
        }
        before = c;
    }
    return true;
}

// An IPv4 address or anything else whose last label is a number: no top
// level domain is one.
bool EndsInNumber(QStringView host) {
    const qsizetype dot = host.lastIndexOf(u'.');
    const QStringView last = host.sliced(dot + 1);
    for (const QChar c : last) {
        if (c < u'0' || c > u'9') return false;
    }
    return true;
}

// Where the main domain begins in the host: 0 for a main domain itself, -1
// where there is none (a public suffix itself, an IP address, a line that
// does not read as a host name).
qsizetype MainFrom(QStringView host) {
    if (!ReadsAsHost(host) || EndsInNumber(host)) return -1;
    // libpsl takes lower-case UTF-8; a host may come in any case.
    bool ascii = true;
    for (const QChar c : host) ascii = ascii && c.unicode() < 0x80;
    QVarLengthArray<char, 256> name;
    if (ascii) {
        name.resize(host.size() + 1);
        for (qsizetype i = 0; i < host.size(); ++i) {
            const char16_t u = host[i].unicode();
            name[i] = char(u >= u'A' && u <= u'Z' ? u + 32 : u);
        }
        name[host.size()] = '\0';
    } else {
        const QByteArray utf8 = host.toString().toLower().toUtf8();
        name.append(utf8.constData(), utf8.size() + 1);
    }
    // The public suffix is the longest run of labels at the end that the
    // list's ICANN section names; a wildcard and its exceptions make that
    // more than "the first one found".
    const psl_ctx_t* suffixes = Suffixes();
    int labels = 0;
    int suffixLabels = 0;
    for (qsizetype i = name.size() - 1; i >= 0; --i) {
        if (i > 0 && name[i - 1] != '.') continue;
        ++labels;
        if (psl_is_public_suffix2(suffixes, name.constData() + i, PSL_TYPE_ICANN))
            suffixLabels = labels;
    }
    const int keep = std::max(suffixLabels, 1) + 1;
    if (keep > labels) return -1;
    // Lower-casing keeps the dots: count as many labels back in the host.
    qsizetype at = host.size();
    for (int n = 0; n < keep; ++n) at = host.lastIndexOf(u'.', at - 1);
    return at + 1;
}

}  // namespace

qsizetype Start(QStringView host) {
    // A wildcard stands for hosts under the domain after it.
    if (host.startsWith(u"*.")) {
        const qsizetype from = MainFrom(host.sliced(2));
        return from < 0 ? 0 : from + 2;
    }
    return std::max<qsizetype>(MainFrom(host), 0);
}

QString TidyList(const QString& text, TidyCounts* counts) {
    return TidyDomainList(text, counts, &Start);
}

}  // namespace MainDomain
