#pragma once

#include <QString>

// The program's fixed addresses and texts. The lookup service's own base URL
// is a build option (see Lookup.h); the rest are the same in every build.
namespace Sites {

inline const QString kMakerName = QStringLiteral("Sorvique");
inline const QString kMakerHost = QStringLiteral("www.sorvique.com");
inline const QString kMakerSecondHost = QStringLiteral("www.quenzar.com");
inline const QString kServiceWebHost = QStringLiteral("www.pexandor.com");
inline const QString kContactEmail = QStringLiteral("support@sorvique.com");

}  // namespace Sites
