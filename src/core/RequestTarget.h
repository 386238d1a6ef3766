#pragma once

#include <QByteArray>
#include <QString>

// Cuts the request target out of a URL's path, query and fragment part
// (everything after the host): a backslash before the first "?" or "#" turns
// into "/", the query follows a "?" only when it is not empty, and a "#" in the
// last path segment ends what is sent. Space, control characters, DEL and every
// non-ASCII character go out percent-encoded (non-ASCII as UTF-8), so no text
// can break the request line or add a header; all else is sent unchanged.
QByteArray BuildRequestTarget(const QString& pathAndQuery);
// The same target before its percent-encoding: what it says, as text.
QString RequestTargetText(const QString& pathAndQuery);

// Where one request goes and what it says: the URL libcurl connects to (scheme,
// host and port only), the "Host" value (with the port only when it is not
// 80) and the request target. Throws EHttpError for anything but an http URL
// with a host.
struct HttpAddress {
    QByteArray connectUrl;
    QByteArray hostHeader;
    QByteArray target;
};
HttpAddress SplitHttpUrl(const QString& url);
