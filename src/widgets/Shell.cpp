#include "widgets/Shell.h"

#include <QDesktopServices>
#include <QUrl>

void OpenUrl(const QString& url) {
    // Never through a shell command line: the URL is handed over as data.
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}
