#pragma once

#include <QByteArray>
#include <QString>

// What one successful exchange brought back, before decoding.
struct HttpAnswer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// A one-shot HTTP/1.1 client: every Get opens its own IPv4 connection, goes
// through no proxy, sends exactly the request line and the four headers
// "Host", "Accept", "Accept-Encoding", "User-Agent", follows no redirect and
// removes no content coding. Any failure throws EHttpError. One client serves
// one thread; nothing is carried from one exchange to the next.
class HttpClient {
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The decoded body of a 2xx answer.
    QString Get(const QString& url);

    // The raw answer of a 2xx exchange; the rules of Get without decoding.
    HttpAnswer GetRaw(const QString& url);

private:
    void* curl_;
};

// A Retry-After value as whole seconds from nowS (seconds since the epoch):
// delta-seconds or an HTTP date (any of the three forms HTTP allows), capped
// at 3600 and never below 0; -1 when it is neither.
int RetryAfterSeconds(const QByteArray& value, qint64 nowS);
