#pragma once

#include <QString>

// The program's fixed addresses and texts, the same in every build. Lookups
// go to the service's web host unless the build names another base URL
// (DOMVELA_LOOKUP_BASE_URL).
namespace Sites {

inline const QString kMakerName = QStringLiteral("Sorvique");
inline const QString kMakerHost = QStringLiteral("www.sorvique.com");
inline const QString kMakerSecondHost = QStringLiteral("www.quenzar.com");
inline const QString kServiceWebHost = QStringLiteral("www.pexandor.com");
inline const QString kContactEmail = QStringLiteral("support@sorvique.com");

}  // namespace Sites
