#include "widgets/Fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QStringList>

void InstallFontSubstitutions() {
    // Noto Serif CJK SC (Debian fonts-noto-cjk) first: a Song face whose Latin
    // letters differ at the window's 15 px, where AR PL UMing draws l as 1 and
    // O as 0 (nfl.cn would read nf1.cn). The others only keep Chinese legible
    // on a system without it.
    QStringList faces = {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN"),
                         QStringLiteral("Noto Sans CJK SC"), QStringLiteral("WenQuanYi Zen Hei")};
    // Any other face that can write Chinese, as a last resort.
    for (const QString& family : QFontDatabase::families(QFontDatabase::SimplifiedChinese)) {
        if (!faces.contains(family)) faces.append(family);
    }
    for (const char* name : {"宋体", "SimSun", "新宋体", "NSimSun"}) {
        QFont::insertSubstitutions(QString::fromUtf8(name), faces);
    }
}
