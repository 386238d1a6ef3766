/*
 * Shows the program's modal boxes and turns escaped exceptions into error boxes. ShowMessage and
 * ShowErrorBox share ShowBox, while AskQuestion builds its own box because it has to map the
 * pressed button back to an index. With TDialogsTesting::answerBoxes set, both paths record the
 * box in TDialogsTesting::boxes and return without opening it.
 */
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

int AskQuestion(const QString& text, const QStringList& buttons) {
    QMessageBox box(QMessageBox::Question, ApplicationTitle(), text, QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("QuestionBox"));
    QList<QAbstractButton*> made;
    for (const QString& label : buttons) {
        // With three labels, made holds 0, 1 and then 2 entries here, so the first two buttons
        // accept and the third rejects.
        made << box.addButton(label, made.size() + 1 < buttons.size() ? QMessageBox::AcceptRole
                                                                      : QMessageBox::RejectRole);
    }
    // Without labels there is nothing to press, and first() and last() below need a list that is
    // not empty.
    if (made.isEmpty()) return -1;
    box.setDefaultButton(static_cast<QPushButton*>(made.first()));
    box.setEscapeButton(made.last());
    if (TDialogsTesting::answerBoxes) {
        TDialogsTesting::boxes.append({box.windowTitle(), box.text(), box.icon(), buttons});
        // An answer is used up even when it matches no label, so the next question takes the one
        // after it.
        const qsizetype chosen = TDialogsTesting::answers.isEmpty()
                                     ? -1
                                     : buttons.indexOf(TDialogsTesting::answers.takeFirst());
        return int(chosen < 0 ? buttons.size() - 1 : chosen);
    }
    box.exec();
    // Closed without a button: the escape button.
    const qsizetype pressed = made.indexOf(box.clickedButton());
    return int(pressed < 0 ? made.size() - 1 : pressed);
}

QString ErrorBoxText(const QString& message) {
    // Compares character codes: "Failed" gains a stop because 'd' is above '.', while "Stop!"
    // stays as it is because '!' is below.
    if (!message.isEmpty() && message.back() > u'.') return message + u'.';
    return message;
}

void ShowErrorBox(const QString& message) {
    ShowBox(QMessageBox::Critical, ErrorBoxText(message), QStringLiteral("OK"));
}

void ShowCurrentException() {
    try {
        // Throws the exception being handled once more to sort it by type, so this must be called
        // while a catch block is active, as RunHandler does; otherwise the program ends here.
        throw;
    } catch (const Exception& e) {
        ShowErrorBox(e.Message());
    } catch (const std::exception& e) {
        ShowErrorBox(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowErrorBox(QStringLiteral("未知错误"));
    }
}
