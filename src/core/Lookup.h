#pragma once

#include <QString>
#include <optional>

namespace Kesta {

// Where the lookup service lives: scheme and host, no trailing slash. Fixed at
// build time; tests and benchmarks point it at a local service.
QString BaseUrl();
void SetBaseUrl(const QString& url);

// The host name shown to the user as the provider of the results.
QString ServiceHost();

// What one lookup found: no answer (the request failed or the page has no
// details row), not filed, or filed with the filing text as cut.
enum class Outcome : quint8 { NoAnswer, NotFiled, Filed };
// Why a lookup brought no answer.
// Reason::None with no answer: an answer the client refused (malformed, too
// large, a stray 1xx), shown as "回答无效".
enum class Reason : quint8 {
    None,            // it has an answer
    ConnectFailed,   // no connection could be made (refused, no route, name unknown)
    ConnectionLost,  // reset, or closed before a whole answer came
    TimedOut,        // the service stayed silent past the time limits
    HttpStatus,      // a final status other than 2xx; see httpStatus
    NoDetailsRow,    // a page without the details row
};
struct Result {
    Outcome outcome = Outcome::NoAnswer;
    QString filing;                // set only when filed
    Reason reason = Reason::None;  // set only for no answer
    int httpStatus = 0;            // with Reason::HttpStatus
    int retryAfterS = -1;          // a 429 or 503 answer's Retry-After in seconds, at most 3600
};

// The reason of a result without an answer, in the window's language (empty
// for an answer).
QString ReasonText(const Result& result);
// Whether asking again may bring an answer: no connection, a lost
// connection, a time-out, 429 or 5xx.
bool IsTransient(const Result& result);

// Cuts the filing text of the details row out of a search page.
Result Cut(const QString& page);

// The same for the answer's body as it came, decoded by the charset its
// Content-Type names (DecodeBody): where the charset allows, only as far as
// the cut needs, which is the same result at a fraction of the decoding.
Result CutBody(const QByteArray& body, const QByteArray& contentType);

// The domain's result line for what its lookup found; nothing for no answer.
std::optional<QString> ResultLine(const QString& domain, const Result& result);

// Cuts the page and forms the domain's result line in one step.
std::optional<QString> CutResultLine(const QString& domain, const QString& page);

// Asks the lookup service for the domain's search page and cuts it. A failed
// request gives no answer with the reason of the failure, a page without the
// details row (an empty one too) no answer with Reason::NoDetailsRow.
Result Ask(const QString& domain);
std::optional<QString> Lookup(const QString& domain);

}  // namespace Kesta
