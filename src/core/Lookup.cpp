#include "core/Lookup.h"

#include <QMutex>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QUrl>
#include <algorithm>
#include <string_view>
#include <utility>

#include "core/Charset.h"
#include "core/Exceptions.h"
#include "core/HttpClient.h"
#include "core/Sites.h"

namespace Kesta {
namespace {

// Base URL: read by every worker, changed only by tests before a run.
QMutex gBaseUrlMutex;
// A build may point the lookups elsewhere (DOMVELA_LOOKUP_BASE_URL); by
// default they go to the service's own host.
#ifdef DOMVELA_LOOKUP_BASE_URL
QString gBaseUrl = QStringLiteral(DOMVELA_LOOKUP_BASE_URL);
#else
QString gBaseUrl = QStringLiteral("http://") + Sites::kServiceWebHost;
#endif

const QString kDetailsMarker = QStringLiteral("<td width=\"7%\"><b>详细信息</b></td>");
const QString kLinkStart = QStringLiteral("target=\"_blank\">");
const QString kLinkEnd = QStringLiteral("</a>");
const QString kBareLinkStart = QStringLiteral("target=_blank>");
const QString kKeyword = QStringLiteral("ICP");
const QString kNotFiled = QStringLiteral("  未备案");

// The part of text from 1-based position start with length count, as the
// 0-based index of its first character and its length: a start below 1
// counts as 1, a negative length as 0, and it stops at the end.
struct Span {
    qsizetype from;
    qsizetype count;
};
Span Part(const QString& text, qsizetype start, qsizetype count) {
    if (start < 1) start = 1;
    if (count < 0) count = 0;
    const qsizetype from = std::min(start - 1, text.size());
    return {from, std::min(count, text.size() - from)};
}

// What starts a tag after "<": a letter, "/", "!" or "?"; a "<" before
// anything else is text.
bool OpensTag(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'/' || c == u'!' ||
           c == u'?';
}

// The text the page shows for a span of it, without its tags. A tag runs to
// its ">" even past the span's end, so one the span cuts off goes whole.
QString WithoutTags(QStringView page, Span span) {
    QString text;
    const qsizetype end = span.from + span.count;
    for (qsizetype i = span.from; i < end; ++i) {
        if (page[i] == u'<' && i + 1 < page.size() && OpensTag(page[i + 1])) {
            const qsizetype close = page.indexOf(u'>', i + 1);
            if (close < 0) break;
            i = close;
            continue;
        }
        text += page[i];
    }
    return text;
}

// The character a reference such as "&amp;", "&#45;" or "&#x2D;" stands for
// (what is between "&" and ";"); 0 for a number that is no character and for
// a name not among the few below.
char32_t Referenced(QStringView name) {
    static constexpr std::pair<std::u16string_view, char32_t> kNames[] = {
        {u"amp", U'&'},  {u"lt", U'<'},    {u"gt", U'>'},
        {u"quot", U'"'}, {u"apos", U'\''}, {u"nbsp", U'\u00A0'}};
    for (const auto& [text, c] : kNames) {
        if (name == QStringView(text)) return c;
    }
    if (!name.startsWith(u'#') || name.size() < 2) return 0;
    const bool hex = name[1] == u'x' || name[1] == u'X';
    const QStringView digits = name.sliced(hex ? 2 : 1);
    if (digits.isEmpty() || digits.size() > 7) return 0;
    char32_t code = 0;
    for (const QChar d : digits) {
        const int value = d >= u'0' && d <= u'9'          ? d.unicode() - u'0'
                          : hex && d >= u'a' && d <= u'f' ? d.unicode() - u'a' + 10
                          : hex && d >= u'A' && d <= u'F' ? d.unicode() - u'A' + 10
                                                          : -1;
        if (value < 0) return 0;
        code = code * (hex ? 16 : 10) + char32_t(value);
    }
    const bool scalar = code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    return scalar ? code : 0;
}

// The text with its character references decoded; one that names no
// character stays as written.
QString Decoded(const QString& text) {
    if (!text.contains(u'&')) return text;
    QString decoded;
    // The longest reference known is "#x10FFFF" between "&" and ";".
    constexpr qsizetype kLongest = 8;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&') {
            const QStringView after =
                QStringView(text).sliced(i + 1, std::min(kLongest + 1, text.size() - i - 1));
            const qsizetype semicolon = after.indexOf(u';');
            const char32_t c = semicolon > 0 ? Referenced(after.first(semicolon)) : 0;
            if (c != 0) {
                decoded += QString::fromUcs4(&c, 1);
                i += semicolon + 1;
                continue;
            }
        }
        decoded += text[i];
    }
    return decoded;
}

// 1-based position of the first occurrence, 0 when there is none.
qsizetype Pos(const QString& needle, const QString& text) {
    return text.indexOf(needle) + 1;
}

// No answer, with the reason a failed exchange gives.
Result Failed(const EHttpError& e) {
    Result result;
    switch (e.GetKind()) {
        case EHttpError::Kind::ConnectFailed:
            result.reason = Reason::ConnectFailed;
            break;
        case EHttpError::Kind::ConnectionLost:
            result.reason = Reason::ConnectionLost;
            break;
        case EHttpError::Kind::TimedOut:
            result.reason = Reason::TimedOut;
            break;
        case EHttpError::Kind::HttpStatus:
            result.reason = Reason::HttpStatus;
            result.httpStatus = e.Status();
            result.retryAfterS = e.RetryAfterS();
            break;
        case EHttpError::Kind::BadAnswer:
            break;
    }
    return result;
}

}  // namespace

QString BaseUrl() {
    QMutexLocker lock(&gBaseUrlMutex);
    return gBaseUrl;
}

void SetBaseUrl(const QString& url) {
    QMutexLocker lock(&gBaseUrlMutex);
    gBaseUrl = url;
}

QString ServiceHost() {
    return QUrl(BaseUrl()).host();
}

Result Cut(const QString& page) {
    const qsizetype details = page.indexOf(kDetailsMarker);
    if (details < 0) return {Outcome::NoAnswer, {}, Reason::NoDetailsRow};

    const QString r = page.mid(details);
    const qsizetype a = Pos(kLinkStart, r);
    const qsizetype b = Pos(kLinkEnd, r);
    Span cut = Part(r, a, b - a);
    // Without a link start the cut begins with the row's heading, 详细信息,
    // which is no part of the filing.
    if (a == 0) {
        const qsizetype heading = std::min(cut.count, kDetailsMarker.size());
        cut = {cut.from + heading, cut.count - heading};
    }
    // The filing text is the text the page shows; an empty one, as when the
    // link shows only an image, is not filed.
    QString filing = Decoded(WithoutTags(r, cut));
    filing.remove(u'"');
    filing.remove(kBareLinkStart);
    filing = filing.trimmed();

    if (filing.contains(kKeyword)) return {Outcome::Filed, filing};
    return {Outcome::NotFiled, {}};
}

Result CutBody(const QByteArray& body, const QByteArray& contentType) {
    const QByteArray charset = CharsetOf(contentType);
    // Charsets without shift states whose bytes of "<" and of the marker's
    // other characters stand for those characters only: the details row is
    // found among the bytes, and only the page before it and the row up to
    // its link end are decoded. Anything else decodes the whole page.
    static constexpr std::string_view kBytewise[] = {"utf-8",   "utf8",  "gbk",  "gb2312",
                                                     "gb18030", "cp936", "x-gbk"};
    const bool bytewise = std::any_of(std::begin(kBytewise), std::end(kBytewise), [&](auto name) {
        return charset.compare(QByteArrayView(name.data(), qsizetype(name.size())),
                               Qt::CaseInsensitive) == 0;
    });
    if (!bytewise) return Cut(DecodeBody(body, contentType));
    // The marker in the page's charset, kept for the next page of this thread
    // (a service answers in one charset).
    thread_local QByteArray markerCharset;
    thread_local QByteArray marker;
    if (markerCharset != charset) {
        QStringEncoder encoder(charset.constData());
        marker = encoder.isValid() ? QByteArray(encoder.encode(kDetailsMarker)) : QByteArray();
        if (encoder.hasError()) marker.clear();
        markerCharset = charset;
    }
    QStringDecoder decoder(charset.constData());
    const qsizetype at = marker.isEmpty() ? -1 : body.indexOf(marker);
    if (!decoder.isValid() || at < 0) return Cut(DecodeBody(body, contentType));

    // The decoder goes through the page before the row too, so that the row
    // starts where the whole page's decoding would have it.
    const QString before = decoder.decode(QByteArrayView(body).first(at));
    QString row;
    qsizetype from = at;
    // The first link start and the first link end are found where the cut
    // of the whole row would find them, and a tag in the cut ends at the
    // latest with the link end's ">".
    for (qsizetype chunk = 1024; from < body.size(); chunk *= 2) {
        const qsizetype count = std::min(chunk, body.size() - from);
        row += decoder.decode(QByteArrayView(body).sliced(from, count));
        from += count;
        if (Pos(kLinkStart, row) > 0 && Pos(kLinkEnd, row) > 0) break;
    }
    if (!row.startsWith(kDetailsMarker) || before.contains(kDetailsMarker))
        return Cut(DecodeBody(body, contentType));
    return Cut(row);
}

std::optional<QString> ResultLine(const QString& domain, const Result& result) {
    switch (result.outcome) {
        case Outcome::Filed:
            return domain + u' ' + result.filing;
        case Outcome::NotFiled:
            return domain + kNotFiled;
        case Outcome::NoAnswer:
            break;
    }
    return std::nullopt;
}

QString ReasonText(const Result& result) {
    if (result.outcome != Outcome::NoAnswer) return {};
    switch (result.reason) {
        case Reason::ConnectFailed:
            return QStringLiteral("无法连接");
        case Reason::ConnectionLost:
            return QStringLiteral("连接中断,未收到完整回答");
        case Reason::TimedOut:
            return QStringLiteral("超时");
        case Reason::HttpStatus:
            // The service pushing back is told apart from other statuses.
            switch (result.httpStatus) {
                case 429:
                    return QStringLiteral("服务限流 (HTTP 429)");
                case 403:
                    return QStringLiteral("服务拒绝访问 (HTTP 403)");
                case 503:
                    return QStringLiteral("服务暂不可用 (HTTP 503)");
                default:
                    return QStringLiteral("HTTP 状态 %1").arg(result.httpStatus);
            }
        case Reason::NoDetailsRow:
            return QStringLiteral("页面无详细信息行");
        case Reason::None:
            break;
    }
    return QStringLiteral("回答无效");
}

bool IsTransient(const Result& result) {
    if (result.outcome != Outcome::NoAnswer) return false;
    switch (result.reason) {
        case Reason::ConnectFailed:
        case Reason::ConnectionLost:
        case Reason::TimedOut:
            return true;
        case Reason::HttpStatus:
            return result.httpStatus == 429 ||
                   (result.httpStatus >= 500 && result.httpStatus <= 599);
        case Reason::NoDetailsRow:
        case Reason::None:
            break;
    }
    return false;
}

std::optional<QString> CutResultLine(const QString& domain, const QString& page) {
    return ResultLine(domain, Cut(page));
}

Result Ask(const QString& domain) {
    HttpAnswer answer;
    try {
        HttpClient client;
        answer = client.GetRaw(BaseUrl() + QStringLiteral("/search/") + domain);
    } catch (const EHttpError& e) {
        return Failed(e);
    } catch (...) {
        return {};
    }
    return CutBody(answer.body, answer.contentType);
}

std::optional<QString> Lookup(const QString& domain) {
    return ResultLine(domain, Ask(domain));
}

}  // namespace Kesta
