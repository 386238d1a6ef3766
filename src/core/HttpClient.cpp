#include "core/HttpClient.h"

#include <curl/curl.h>

#include <QDateTime>
#include <QList>
#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/Charset.h"
#include "core/Exceptions.h"
#include "core/HttpLimits.h"
#include "core/RequestTarget.h"

namespace {

using Clock = std::chrono::steady_clock;

void EnsureCurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Exchange {
    HttpAnswer answer;
    QByteArray retryAfter;  // the final answer's Retry-After header, as sent
    bool chunked = false;
    bool headDone = false;  // the blank line after the final status arrived
    bool headStart = true;  // the next line opens a head: only it can be a status line
    bool rejectedInterim = false;
    bool tooLarge = false;
    bool idle = false;
    std::int64_t maxBody = 0;
    Clock::time_point lastActivity = Clock::now();
    Clock::duration idleLimit{};
};

// A status line starts a new response: curl passes each 1xx through here too.
bool ParseStatusLine(const QByteArray& line, int* status) {
    if (!line.startsWith("HTTP/")) return false;
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() < 2) return false;
    bool ok = false;
    const int code = fields[1].toInt(&ok);
    if (!ok) return false;
    *status = code;
    return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t length = size * count;
    ex->lastActivity = Clock::now();
    // Only the head before the body decides: what follows it here is the
    // trailer of a chunked body, whatever its lines look like.
    if (ex->headDone) return length;
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(length)).trimmed();
    // libcurl passes a later line that merely looks like one ("HTTP/1.1 200
    // OK: x") on as a header.
    const bool headStart = ex->headStart;
    ex->headStart = false;

    int status = 0;
    if (headStart && ParseStatusLine(line, &status)) {
        // Only "100 Continue" may precede the final answer.
        if (status >= 100 && status < 200 && status != 100) {
            ex->rejectedInterim = true;
            return 0;
        }
        ex->answer.status = status;
        ex->answer.contentType.clear();
        ex->retryAfter.clear();
        ex->chunked = false;
        ex->headDone = false;
        return length;
    }
    if (line.isEmpty()) {
        ex->headDone = ex->answer.status >= 200;
        ex->headStart = true;
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type") {
            ex->answer.contentType = value;
        } else if (name == "transfer-encoding" && value.toLower().contains("chunked")) {
            ex->chunked = true;
        } else if (name == "retry-after") {
            ex->retryAfter = value;
        }
    }
    return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const size_t length = size * count;
    ex->lastActivity = Clock::now();
    if (ex->answer.body.size() + static_cast<std::int64_t>(length) > ex->maxBody) {
        ex->tooLarge = true;
        return 0;
    }
    ex->answer.body.append(data, static_cast<qsizetype>(length));
    return length;
}

// The connection is up and the request about to go out: the answer's silence
// counts from here, not from the start of the connect.
int OnConnected(void* user, char*, char*, int, int) {
    static_cast<Exchange*>(user)->lastActivity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* ex = static_cast<Exchange*>(user);
    if (Clock::now() - ex->lastActivity > ex->idleLimit) {
        ex->idle = true;
        return 1;
    }
    return 0;
}

// What a failed transfer's code says went wrong.
EHttpError::Kind KindOf(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
            return EHttpError::Kind::ConnectFailed;
        case CURLE_OPERATION_TIMEDOUT:
            return EHttpError::Kind::TimedOut;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            return EHttpError::Kind::ConnectionLost;
        default:
            break;
    }
    return EHttpError::Kind::BadAnswer;
}

}  // namespace

int RetryAfterSeconds(const QByteArray& value, qint64 nowS) {
    constexpr int kMaxS = 3600;
    const QByteArray text = value.trimmed();
    if (text.isEmpty()) return -1;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool fits = false;
        const qulonglong seconds = text.toULongLong(&fits);
        // Digits too many for any number are past the cap as well.
        return fits ? int(std::min<qulonglong>(seconds, kMaxS)) : kMaxS;
    }
    const time_t when = curl_getdate(text.constData(), nullptr);
    if (when == -1) return -1;
    return int(std::clamp<qint64>(qint64(when) - nowS, 0, kMaxS));
}

HttpClient::HttpClient() {
    EnsureCurlGlobalInit();
    curl_ = curl_easy_init();
}

HttpClient::~HttpClient() {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
}

QString HttpClient::Get(const QString& url) {
    const HttpAnswer answer = GetRaw(url);
    return DecodeBody(answer.body, answer.contentType);
}

HttpAnswer HttpClient::GetRaw(const QString& url) {
    auto* curl = static_cast<CURL*>(curl_);
    if (!curl) throw EHttpError(QStringLiteral("HTTP client could not be created"));

    const HttpAddress where = SplitHttpUrl(url);
    const QByteArray hostLine = "Host: " + where.hostHeader;

    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, hostLine.constData());
    headers = curl_slist_append(headers, "Accept: text/html, */*");
    headers = curl_slist_append(headers, "Accept-Encoding: identity");
    headers = curl_slist_append(headers, "User-Agent: Mozilla/3.0 (compatible; Indy Library)");

    Exchange ex;
    ex.maxBody = HttpLimits::maxBodyBytes.load();
    ex.idleLimit = std::chrono::milliseconds(HttpLimits::idleTimeoutMs.load());
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, where.connectUrl.constData());
    curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, where.target.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP09_ALLOWED, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(HttpLimits::connectTimeoutMs.load()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(HttpLimits::totalTimeoutMs.load()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &OnConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

    ex.lastActivity = Clock::now();
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

    if (ex.rejectedInterim) throw EHttpError(QStringLiteral("Unexpected interim response"));
    if (ex.tooLarge) throw EHttpError(QStringLiteral("Answer too large"));
    if (ex.idle) throw EHttpError(QStringLiteral("Read timed out"), EHttpError::Kind::TimedOut);

    // A body cut short by the peer's close counts as what arrived, unless the
    // chunked framing says the answer is broken.
    const bool shortBody = rc == CURLE_PARTIAL_FILE && !ex.chunked;
    if (rc != CURLE_OK && !shortBody) {
        throw EHttpError(QString::fromUtf8(*error ? error : curl_easy_strerror(rc)), KindOf(rc));
    }
    // libcurl takes a head cut off by the close for an answer without a body.
    if (!ex.headDone) {
        throw EHttpError(QStringLiteral("Connection closed inside the answer's head"),
                         EHttpError::Kind::ConnectionLost);
    }
    const int status = ex.answer.status;
    if (status < 200 || status > 299) {
        // Only these two answers ask the client to come back later.
        const int retryAfterS =
            status == 429 || status == 503
                ? RetryAfterSeconds(ex.retryAfter, QDateTime::currentSecsSinceEpoch())
                : -1;
        throw EHttpError(QStringLiteral("HTTP/1.1 %1").arg(status), EHttpError::Kind::HttpStatus,
                         status, retryAfterS);
    }
    return ex.answer;
}
