// Starts the program as its entry does, begins a run against the given
// service and closes the window while the run goes on.
#include <QApplication>
#include <QTimer>

#include "KestaApp.h"
#include "Unit1.h"
#include "core/Lookup.h"
#include "widgets/Dialogs.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 5) return 2;
    const QString base = QString::fromLocal8Bit(argv[1]);
    const int lines = QString::fromLocal8Bit(argv[2]).toInt();
    const QString workers = QString::fromLocal8Bit(argv[3]);
    const int closeAfterMs = QString::fromLocal8Bit(argv[4]).toInt();
    return RunKesta(app, [&](TForm1* form) {
        Kesta::SetBaseUrl(base);
        QStringList domains;
        for (int i = 0; i < lines; ++i) domains << QStringLiteral("d%1").arg(i);
        form->Memo_UrlList->setPlainText(domains.join(u'\n'));
        form->XianCheng->setText(workers);
        // A new run, also over one an earlier start left: 开始 asks first then.
        TDialogsTesting::answerBoxes = true;
        TDialogsTesting::answers = {QStringLiteral("重新开始")};
        form->Button3->click();
        TDialogsTesting::answerBoxes = false;
        QTimer::singleShot(closeAfterMs, form, [form] { form->Button5->click(); });
    });
}
