#include "widgets/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "core/Exceptions.h"

QString ApplicationTitle() {
    const QString title = QGuiApplication::applicationDisplayName();
    return title.isEmpty() ? QCoreApplication::applicationName() : title;
}

namespace {

void ShowBox(QMessageBox::Icon icon, const QString& text, const QString& buttonText) {
    QMessageBox box(icon, ApplicationTitle(), text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    QPushButton* ok = box.addButton(buttonText, QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setObjectName(icon == QMessageBox::Critical ? QStringLiteral("ErrorBox")
                                                    : QStringLiteral("MessageBox"));
    if (TDialogsTesting::answerBoxes) {
        // Read back from the box itself, so a test sees what a user would.
        TDialogsTesting::Box seen{box.windowTitle(), box.text(), box.icon(), {}};
        for (const QAbstractButton* button : box.buttons()) seen.buttons << button->text();
        TDialogsTesting::boxes.append(seen);
        return;
    }
    box.exec();
}

}  // namespace

void ShowMessage(const QString& text) {
    ShowBox(QMessageBox::NoIcon, text, QStringLiteral("OK"));
}

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > u'.') return message + u'.';
    return message;
}

void ShowErrorBox(const QString& message) {
    ShowBox(QMessageBox::Critical, ErrorBoxText(message), QStringLiteral("OK"));
}

void ShowCurrentException() {
    try {
        throw;
    } catch (const Exception& e) {
        ShowErrorBox(e.Message());
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("未知错误"));
    }
}
