/*
 * Sets the style sheet from the built-in resources on qApp, so the application object must exist
 * before a TSkinData.
 */
#include "platform/Skin.h"

#include <QApplication>
#include <QFile>

static void LoadResources() { Q_INIT_RESOURCE(Kesta); }

TSkinData::TSkinData(QObject* parent) : QObject(parent) {
    LoadResources();
    QFile sheet(QStringLiteral(":/skin/skin.qss"));
    if (sheet.open(QIODevice::ReadOnly)) {
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        active_ = true;
    }
}
