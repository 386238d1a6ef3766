// A Qt plugin the install test loads into the installed program
// (QT_QPA_GENERIC_PLUGINS=domvelaprobe): once a top-level window is shown it
// prints what the desktop sees of it, the face its Song font "宋体" resolves
// to, and ends the program.
#include <QFont>
#include <QFontInfo>
#include <QGenericPlugin>
#include <QGuiApplication>
#include <QIcon>
#include <QTimer>
#include <QWindow>
#include <cstdio>

class WindowProbe : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "WindowProbe.json")

public:
    QObject* create(const QString& key, const QString&) override {
        if (key.compare(QLatin1String("domvelaprobe"), Qt::CaseInsensitive) != 0) return nullptr;
        auto* poll = new QTimer;
        connect(poll, &QTimer::timeout, poll, &WindowProbe::Report);
        poll->start(50);
        return poll;  // the application deletes it
    }

private:
    static void Report() {
        for (QWindow* window : QGuiApplication::topLevelWindows()) {
            if (!window->isVisible() || !window->isExposed()) continue;
            // The icon only renders when Qt's SVG plugins are installed.
            const bool icon = !QGuiApplication::windowIcon().pixmap(32).isNull();
            // The face comes from a package the program depends on.
            QFont song(QStringLiteral("宋体"));
            song.setPixelSize(15);
            std::printf("title=%s\ndesktop=%s\nicon=%s\nface=%s\n", qPrintable(window->title()),
                        qPrintable(QGuiApplication::desktopFileName()), icon ? "yes" : "no",
                        qPrintable(QFontInfo(song).family()));
            std::fflush(stdout);
            QCoreApplication::exit(0);
            return;
        }
    }
};

#include "WindowProbe.moc"
