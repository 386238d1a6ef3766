#include "widgets/Fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

void InstallFontSubstitutions() {
    QStringList faces = {QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Serif CJK SC"),
                         QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")};
    // Any other face that can write Chinese, as a last resort.
    for (const QString& family : QFontDatabase::families(QFontDatabase::SimplifiedChinese)) {
        if (!faces.contains(family)) faces.append(family);
    }
    for (const char* name : {"宋体", "SimSun", "新宋体", "NSimSun"}) {
        QFont::insertSubstitutions(QString::fromUtf8(name), faces);
    }
}
