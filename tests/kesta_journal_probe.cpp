// Starts the program as its entry does (so a journal left by an earlier run
// is restored) against the given service, prints every text status panel 0
// shows ("panel0=..."), and then:
//
//   kesta_journal_probe BASE run LIST THREADS [CSV]
//       puts the list file into the domain list and presses 开始; with CSV,
//       exports the record there once the run completes and exits
//   kesta_journal_probe BASE resume CSV
//       presses 继续查询 when the results menu offers it and waits for the
//       run to complete, then exports the record and exits; exits with 3
//       after the export when the menu has no 继续查询 at all
//
// With PROBE_PICTURE set, the window as start-up left it is saved there.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "KestaApp.h"
#include "Unit1.h"
#include "core/Lookup.h"
#include "core/ResultExport.h"
#include "core/TextImport.h"
#include "widgets/Dialogs.h"
#include "widgets/Memo.h"
#include "widgets/StatusBar.h"

namespace {

const QString kDone = QStringLiteral("查询完成");

bool Export(TForm1* form, const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(ResultExport::Csv(form->Record)) >= 0;
}

// The results menu's 继续查询 as the user would find it.
QAction* ContinueAction(TForm1* form, QMenu& menu) {
    emit form->Memo_Log->contextMenuAboutToShow(&menu);
    for (QAction* action : menu.actions()) {
        if (action->text().startsWith(QStringLiteral("继续查询"))) return action;
    }
    return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 4) return 2;
    const QString base = QString::fromLocal8Bit(argv[1]);
    const QString mode = QString::fromLocal8Bit(argv[2]);
    const QStringList rest = app.arguments().mid(3);
    return RunKesta(app, [&](TForm1* form) {
        Kesta::SetBaseUrl(base);
        // Whether this probe started the run it waits for.
        auto asked = std::make_shared<bool>(false);
        const QString csv = mode == QStringLiteral("run") ? rest.value(2) : rest.value(0);
        // Polled rather than hooked: the panel is a plain label.
        auto* watch = new QTimer(form);
        // Once the event loop runs.
        const auto finish = [form, csv, watch](int code) {
            watch->stop();
            QTimer::singleShot(0, form, [form, csv, code] {
                std::fflush(stdout);
                QApplication::exit(Export(form, csv) ? code : 4);
            });
        };
        const auto look = [=, shown = std::make_shared<QString>()] {
            const QString text = form->StatusBar1->PanelText(0);
            if (text != *shown) {
                *shown = text;
                std::printf("panel0=%s\n", text.toUtf8().constData());
                std::fflush(stdout);
            }
            if (*asked && text == kDone && !csv.isEmpty()) finish(0);
        };
        look();  // what start-up said, before this probe changes anything
        if (const QString picture = qEnvironmentVariable("PROBE_PICTURE"); !picture.isEmpty())
            form->grab().save(picture);
        QObject::connect(watch, &QTimer::timeout, form, look);
        watch->start(2);

        if (mode == QStringLiteral("run")) {
            form->Memo_UrlList->setPlainText(ReadTextFile(rest.value(0)));
            form->XianCheng->setText(rest.value(1));
            // A new run, also over a restored one: 开始 asks first then.
            TDialogsTesting::answerBoxes = true;
            TDialogsTesting::answers = {QStringLiteral("重新开始")};
            form->Button3->click();
            TDialogsTesting::answerBoxes = false;
            *asked = true;
            return;
        }
        QMenu menu;
        QAction* action = ContinueAction(form, menu);
        if (!action) return finish(3);
        if (!action->isEnabled()) return finish(0);  // nothing left to ask
        action->trigger();
        *asked = true;
    });
}
