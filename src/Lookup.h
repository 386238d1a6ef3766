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

// Cuts the filing text of the details row out of a search page and forms the
// domain's result line; nothing when the page has no details row.
std::optional<QString> CutResultLine(const QString& domain, const QString& page);

// Asks the lookup service for the domain's search page and cuts it. A failed
// request gives nothing, like a page without the details row.
std::optional<QString> Lookup(const QString& domain);

}  // namespace Kesta
