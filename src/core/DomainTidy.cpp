#include "core/DomainTidy.h"

#include <arpa/inet.h>

#include <QHash>
#include <QStringView>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool IsBlank(QChar c) {
    switch (c.unicode()) {
        case u' ':
        case u'\t':
        case 0x00A0:  // no-break space
        case 0x2007:  // figure space
        case 0x202F:  // narrow no-break space
        case 0x3000:  // full-width space
        case 0xFEFF:  // zero-width no-break space (a stray byte-order mark)
            return true;
        default:
            return false;
    }
}

QStringView Trimmed(QStringView s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.sliced(b, e - b);
}

bool IsAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool IsDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// The line without a leading "scheme://" (RFC 3986 scheme characters) or,
// for a scheme-relative URL, "//".
QStringView WithoutScheme(QStringView s) {
    if (s.startsWith(u"//")) return s.sliced(2);
    if (s.isEmpty() || !IsAsciiLetter(s[0])) return s;
    qsizetype i = 1;
    while (i < s.size() &&
           (IsAsciiLetter(s[i]) || IsDigit(s[i]) || s[i] == u'+' || s[i] == u'-' || s[i] == u'.')) {
        ++i;
    }
    if (s.sliced(i).startsWith(u"://")) return s.sliced(i + 3);
    return s;
}

// The host without a ":port". A colon is a port's only where no other stands
// outside brackets: "2001:db8::1" is an address, "[::1]:80" one with a port.
QStringView WithoutPort(QStringView s) {
    const qsizetype colon = s.lastIndexOf(u':');
    if (colon < 0) return s;
    for (qsizetype i = colon + 1; i < s.size(); ++i) {
        if (!IsDigit(s[i])) return s;
    }
    bool inBrackets = false;
    for (qsizetype i = 0; i < colon; ++i) {
        if (s[i] == u'[') inBrackets = true;
        if (s[i] == u']') inBrackets = false;
        if (s[i] == u':' && !inBrackets) return s;
    }
    return s.first(colon);
}

// The label separators IDNA reads as dots: ".", "。", "．" and "｡".
bool IsDot(QChar c) {
    return c == u'.' || c == u'\u3002' || c == u'\uFF0E' || c == u'\uFF61';
}

QStringView TidyLine(QStringView line) {
    QStringView s = Trimmed(WithoutScheme(Trimmed(line)));
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'/' || s[i] == u'?' || s[i] == u'#') {
            s.truncate(i);
            break;
        }
    }
    if (const qsizetype at = s.lastIndexOf(u'@'); at >= 0) s = s.sliced(at + 1);
    // Each cut may leave blanks at the new end ("a.com. /x", "a.com :80"),
    // which would hide what the next rule looks for.
    s = Trimmed(WithoutPort(Trimmed(s)));
    if (!s.isEmpty() && IsDot(s.back())) s.chop(1);
    return Trimmed(s);
}

// An IPv6 address bare (the brackets are a URL's) and in its short form:
// hex digits in lower case without leading zeros, the longest run of two or
// more zero groups as "::", an IPv4-mapped address with its IPv4 part dotted.
// Empty for anything else.
QString AddressForm(QStringView host) {
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.sliced(1, host.size() - 2);
    if (!host.contains(u':') || host.size() >= INET6_ADDRSTRLEN) return {};
    char text[INET6_ADDRSTRLEN];
    for (qsizetype i = 0; i < host.size(); ++i) {
        const char16_t u = host[i].unicode();
        if (!(IsDigit(host[i]) || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F') ||
              u == u':' || u == u'.'))
            return {};
        text[i] = char(u);
    }
    text[host.size()] = '\0';
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, text, bytes) != 1) return {};
    int groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
    if (std::all_of(groups, groups + 5, [](int g) { return g == 0; }) && groups[5] == 0xFFFF) {
        return QStringLiteral("::ffff:%1.%2.%3.%4")
            .arg(bytes[12])
            .arg(bytes[13])
            .arg(bytes[14])
            .arg(bytes[15]);
    }
    int zerosAt = -1;
    int zeros = 1;
    for (int i = 0; i < 8;) {
        int run = 0;
        while (i + run < 8 && groups[i + run] == 0) ++run;
        if (run > zeros) zerosAt = i, zeros = run;
        i += std::max(run, 1);
    }
    QString form;
    for (int i = 0; i < 8; ++i) {
        if (i == zerosAt) {
            form += QStringLiteral("::");
            i += zeros - 1;
            continue;
        }
        if (!form.isEmpty() && !form.endsWith(u':')) form += u':';
        form += QString::number(groups[i], 16);
    }
    return form;
}

// A label IDNA leaves as it is: ASCII but for an "xn--" label (the tidy has
// lowered its letters), or CJK ideographs with ASCII letters, digits and
// '-'. Spares the IDNA steps for most lines.
bool IsPlainLabel(QStringView label) {
    if (label.startsWith(u"xn--")) return false;
    bool ascii = true;
    bool plain = true;
    for (const QChar c : label) {
        const char16_t u = c.unicode();
        if (u >= 0x80) {
            ascii = false;
            plain = plain && ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF));
        } else {
            plain = plain && ((u >= u'a' && u <= u'z') || IsDigit(c) || u == u'-');
        }
    }
    return ascii || plain;
}

// A label as IDNA maps it, in Unicode: lower case, full-width letters as
// ASCII, an xn-- label decoded. One IDNA refuses (a blank in it, a leading
// '-', a broken xn--) only loses its capitals.
QString LabelForm(QStringView label) {
    const QString text = label.toString();
    const QByteArray ace = QUrl::toAce(text);
    if (!ace.isEmpty() && !ace.contains('.')) {
        const QString unicode = QUrl::fromAce(ace, QUrl::IgnoreIDNWhitelist);
        // An ACE form fromAce will not decode is no form of a label typed
        // in Unicode.
        if (!unicode.isEmpty() && !unicode.contains(u'.') &&
            (!unicode.startsWith(u"xn--") || label.startsWith(u"xn--")))
            return unicode;
    }
    return text.toLower();
}

// The one form of a host that the lookup is sent, so that each domain is one
// line and asked once: labels joined by "." whatever dot IDNA reads between
// them, each in the form LabelForm gives; an IPv6 address as AddressForm
// gives it. Empty where the host is in that form already, or is too long for
// one.
QString HostForm(QStringView host) {
    if (host.size() > kMaxHostChars) return {};
    if (QString address = AddressForm(host); !address.isEmpty())
        return address == host ? QString() : address;
    QString form;
    bool changed = false;  // form is built from the first label or dot that changes
    qsizetype from = 0;
    for (qsizetype i = 0; i <= host.size(); ++i) {
        if (i < host.size() && !IsDot(host[i])) continue;
        const QStringView label = host.sliced(from, i - from);
        const bool plain = IsPlainLabel(label);
        if (!changed && (!plain || (i < host.size() && host[i] != u'.'))) {
            changed = true;
            form.reserve(host.size());
            form += host.first(from);
        }
        if (changed) {
            if (plain)
                form += label;
            else
                form += LabelForm(label);
            if (i < host.size()) form += u'.';
        }
        from = i + 1;
    }
    return changed && form != host ? form : QString();
}

struct Line {
    qsizetype at;           // where the line starts in the text being built
    quint32 size : 31;      // never 0: empty lines are dropped before
    quint32 rewritten : 1;  // not as the list had it
    quint32 hash;
};

// The distinct lines of a text: a flat open-addressing table of half load,
// sized once, of 8-byte slots that name a line. A million lines cross it with
// a cache miss each; Prefetch lets the miss of a line further on overlap the
// work on this one. Fresh memory is kept small: on a virtual machine each new
// page costs a fault.
class LineSet {
public:
    LineSet(const QString& text, const std::vector<Line>& lines) : text_(text), lines_(lines) {
        size_t n = 1024;
        while (n < lines.size() * 2) n *= 2;
        slots_.resize(n);
        mask_ = n - 1;
    }

    void Prefetch(quint32 hash) const { __builtin_prefetch(&slots_[hash & mask_]); }

    // Adds line k; false when an equal line is there already.
    bool Insert(quint32 k) {
        const Line& line = lines_[k];
        const QStringView text(text_.constData() + line.at, line.size);
        for (size_t i = line.hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (slot.line == 0) {
                slot = {k + 1, line.hash};
                return true;
            }
            if (slot.hash != line.hash) continue;
            const Line& other = lines_[slot.line - 1];
            if (other.size == line.size &&
                QStringView(text_.constData() + other.at, other.size) == text) {
                return false;
            }
        }
    }

private:
    struct Slot {
        quint32 line = 0;  // line number + 1; 0: empty
        quint32 hash = 0;
    };

    const QString& text_;
    const std::vector<Line>& lines_;
    std::vector<Slot> slots_;
    size_t mask_;
};

}  // namespace

QString TidyDomainList(const QString& text, TidyCounts* counts) {
    return TidyDomainList(text, counts, {});
}

QString TidyDomainList(const QString& text, TidyCounts* counts,
                       const std::function<qsizetype(QStringView)>& keepFrom) {
    TidyCounts done;
    // Every line tidied first, one after another, with its hash...
    QString out;
    out.reserve(text.size());
    std::vector<Line> lines;
    lines.reserve(size_t(QStringView(text).count(u'\n')) + 1);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0) end = text.size();
        const QStringView line = QStringView(text).sliced(start, end - start);
        const QStringView tidy = TidyLine(line);
        start = end + 1;
        if (tidy.isEmpty()) {
            ++done.empty;
            continue;
        }
        if (!out.isEmpty()) out += u'\n';
        const qsizetype at = out.size();
        out += tidy;
        QChar* chars = out.data() + at;
        // Only a line beyond ASCII, an address or an xn-- label can have
        // another form than its lower case.
        bool other = false;
        for (qsizetype i = 0; i < tidy.size(); ++i) {
            const char16_t u = chars[i].unicode();
            if (u >= u'A' && u <= u'Z') chars[i] = QChar(u + 32);
            other = other || u >= 0x80 || u == u':';
        }
        QStringView tidied(chars, tidy.size());
        if (other || tidied.contains(u"xn--")) {
            if (const QString form = HostForm(tidied); !form.isEmpty()) {
                out.truncate(at);
                out += form;
                chars = out.data() + at;
                tidied = QStringView(chars, form.size());
            }
        }
        if (const qsizetype from = keepFrom ? keepFrom(tidied) : 0; from > 0) {
            std::memmove(chars, chars + from, size_t(tidied.size() - from) * sizeof(QChar));
            out.truncate(out.size() - from);
            tidied = QStringView(chars, tidied.size() - from);
        }
        lines.push_back({at, quint32(tidied.size()), tidied != line, quint32(qHash(tidied))});
    }

    // ...then the repeats dropped in place, the table fetched a few lines
    // ahead. A kept line only ever moves towards the front, past text already
    // dealt with, and the table follows it there.
    constexpr size_t kAhead = 8;
    LineSet seen(out, lines);
    QChar* data = out.data();
    qsizetype kept = 0;
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k + kAhead < lines.size()) seen.Prefetch(lines[k + kAhead].hash);
        if (!seen.Insert(quint32(k))) {
            ++done.repeats;
            continue;
        }
        if (kept > 0) data[kept++] = u'\n';
        Line& line = lines[k];
        done.rewritten += line.rewritten;
        std::memmove(data + kept, data + line.at, line.size * sizeof(QChar));
        line.at = kept;
        kept += line.size;
    }
    out.truncate(kept);
    if (!out.isEmpty() && text.endsWith(u'\n')) out += u'\n';
    if (counts) *counts = done;
    return out;
}
