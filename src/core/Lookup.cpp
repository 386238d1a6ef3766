#include "core/Lookup.h"

#include <QMutex>
#include <QUrl>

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

// The part of text from 1-based position start with length count: a start
// below 1 counts as 1, a negative length as 0, and it stops at the end.
QString Part(const QString& text, qsizetype start, qsizetype count) {
    if (start < 1) start = 1;
    if (count < 0) count = 0;
    return text.mid(start - 1, count);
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
    QString filing = Part(r, a, b - a);
    filing.remove(u'"');
    filing.remove(kBareLinkStart);

    if (filing.contains(kKeyword)) return {Outcome::Filed, filing};
    return {Outcome::NotFiled, {}};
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
    QString page;
    try {
        HttpClient client;
        page = client.Get(BaseUrl() + QStringLiteral("/search/") + domain);
    } catch (const EHttpError& e) {
        return Failed(e);
    } catch (...) {
        return {};
    }
    return Cut(page);
}

std::optional<QString> Lookup(const QString& domain) {
    return ResultLine(domain, Ask(domain));
}

}  // namespace Kesta
