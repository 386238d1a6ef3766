/*
 * Ties the controls of the settings tab to the user's configuration file. Load fills them from the
 * file and then connects them, so that each later change writes the run and history settings back.
 * Run and History read the controls at each call, so a caller gets what the page shows at that
 * moment. Load has to come before anything that touches the history, since it sets the history
 * pointer and the clear command. The database choice is saved to the same file but not opened
 * here, and the remembered pace arrives through a callback given to the run.
 */
#include "SettingsPage.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QSettings>

#include "HistoryClear.h"
#include "HistoryServerDialog.h"
#include "core/AnswerHistory.h"
#include "core/HistoryServer.h"
#include "core/Lookup.h"
#include "core/RunControl.h"
#include "ui_Form1.h"
#include "widgets/Dialogs.h"

namespace {

// The user's configuration: ~/.config/Domvela/Domvela.conf, or under
// XDG_CONFIG_HOME. Both names are given: without an organization QSettings
// would write under "Unknown Organization".
QString SettingsOwner() {
    return QCoreApplication::applicationName();
}

}  // namespace

TSettingsPage::TSettingsPage(Ui::Form1& form, QWidget* window)
    : QObject(window), form_(form), window_(window) {
    // A spin box's own edit is what keeps focus: it carries its label's name
    // too, for assistive tools.
    for (QLabel* label : {form_.Label8, form_.Label9, form_.Label10}) {
        // Each of these labels must have its buddy set in the form, which therefore has to be set
        // up before this page is made.
        for (QLineEdit* edit : label->buddy()->findChildren<QLineEdit*>()) {
            edit->setAccessibleName(label->text());
        }
    }
    // Its label is split around it (复用 [N] 天内的结果): the whole reading is
    // the box's own name.
    for (QSpinBox* box : {form_.Spin_ReuseDays, form_.Spin_KeepDays, form_.Spin_GiveUp}) {
        for (QLineEdit* edit : box->findChildren<QLineEdit*>())
            edit->setAccessibleName(box->accessibleName());
    }
}

// Defined here because the header only declares THistoryClear, and the unique_ptr needs the whole
// type to delete it.
TSettingsPage::~TSettingsPage() = default;

HistoryLocation TSettingsPage::SavedLocation() {
    return HistoryLocation::Load(QSettings(SettingsOwner(), SettingsOwner()));
}

void TSettingsPage::Load(AnswerHistory& history, RunControl& run,
                         std::function<void(const QString&)> show) {
    // Has to be set first: ShowHistoryWhere compares the saved place with the path of this
    // history.
    history_ = &history;
    ShowHistoryWhere(SavedLocation().Location());
    clear_ =
        std::make_unique<THistoryClear>(form_.Button_ClearHistory, run, history, std::move(show));

    const RunSettings saved = RunSettings::Load(QSettings(SettingsOwner(), SettingsOwner()));
    form_.Spin_Interval->setValue(saved.intervalS);
    form_.Spin_Retries->setValue(saved.retries);
    form_.Spin_RetryWait->setValue(saved.retryWaitS);
    form_.Check_AutoPace->setChecked(saved.autoPace);
    form_.Spin_GiveUp->setValue(saved.giveUpMin);
    // Connected only once the values are in. Save writes the history settings too, so a signal
    // during loading would put the form's initial values over the saved ones before they are read
    // below.
    connect(form_.Spin_Interval, &QDoubleSpinBox::valueChanged, this, &TSettingsPage::Save);
    connect(form_.Spin_Retries, &QSpinBox::valueChanged, this, &TSettingsPage::Save);
    connect(form_.Spin_RetryWait, &QSpinBox::valueChanged, this, &TSettingsPage::Save);
    connect(form_.Check_AutoPace, &QCheckBox::toggled, this, &TSettingsPage::Save);
    connect(form_.Spin_GiveUp, &QSpinBox::valueChanged, this, &TSettingsPage::Save);

    const HistorySettings kept = HistorySettings::Load(QSettings(SettingsOwner(), SettingsOwner()));
    form_.Check_History->setChecked(kept.keep);
    form_.Spin_ReuseDays->setValue(kept.reuseDays);
    form_.Spin_KeepDays->setValue(kept.keepDays);
    history.SetEnabled(kept.keep);
    history.SetKeepDays(kept.keepDays);
    // The history takes the setting at the next 开始: a run that began
    // keeping it keeps every answer.
    connect(form_.Check_History, &QCheckBox::toggled, this, &TSettingsPage::Save);
    connect(form_.Spin_ReuseDays, &QSpinBox::valueChanged, this, &TSettingsPage::Save);
    connect(form_.Spin_KeepDays, &QSpinBox::valueChanged, this, &TSettingsPage::Save);

    connect(form_.Button_HistoryDatabase, &QPushButton::clicked, this, [this] {
        QSettings settings(SettingsOwner(), SettingsOwner());
        // An empty answer changes nothing. A choice is saved while the open history stays where it
        // is, so the note changes to the next start unless the same place was chosen.
        if (const auto chosen =
                HistoryServerDialog::Edit(window_, HistoryLocation::Load(settings))) {
            chosen->Save(settings);
            ShowHistoryWhere(chosen->Location());
        }
    });
    connect(form_.Button_ClearHistory, &QPushButton::clicked, this,
            [this] { RunHandler([this] { clear_->Click(); }); });

    // What the keeper reports comes through the run, which this page outlives.
    run.KeepPace(history.Path(), Kesta::BaseUrl(),
                 [this](const std::optional<RememberedPace>& pace) { ShowRememberedPace(pace); });
    // The click uses the run by reference, so the run must exist for as long as the button can be
    // clicked.
    connect(form_.Button_ForgetPace, &QPushButton::clicked, this, [this, &run] {
        RunHandler([this, &run] {
            ShowRememberedPace(std::nullopt);
            run.ForgetPace();
        });
    });
    // Until the keeper reports a pace there is nothing to forget, so the button starts disabled.
    ShowRememberedPace(std::nullopt);
}

void TSettingsPage::ShowHistoryWhere(const QString& chosen) {
    QString where;
    // Tested first, because the other two notes describe the history in use. With a local file
    // open and a PostgreSQL address chosen, the note speaks of the next start, not of the server.
    if (chosen != history_->Path())
        where = QStringLiteral("所选的历史数据库下次启动时使用");
    else if (HistoryServer::IsUri(chosen))
        where = QStringLiteral("记录的历史在 PostgreSQL 服务器上");
    else
        where = QStringLiteral("记录的历史只在本机");
    form_.Label15->setText(QStringLiteral("复用的结果不再查询；") + where);
}

void TSettingsPage::Save() {
    QSettings settings(SettingsOwner(), SettingsOwner());
    // Both groups are written whole, whichever control changed, from the same clamped values that
    // Run and History give their other callers.
    Run().Save(settings);
    History().Save(settings);
}

HistorySettings TSettingsPage::History() const {
    HistorySettings settings;
    settings.keep = form_.Check_History->isChecked();
    settings.reuseDays = form_.Spin_ReuseDays->value();
    settings.keepDays = form_.Spin_KeepDays->value();
    // Clamping here keeps the limits in HistorySettings, whatever range the form's spin boxes
    // allow.
    return settings.Clamped();
}

RunSettings TSettingsPage::Run() const {
    RunSettings settings;
    settings.intervalS = form_.Spin_Interval->value();
    settings.retries = form_.Spin_Retries->value();
    settings.retryWaitS = form_.Spin_RetryWait->value();
    settings.autoPace = form_.Check_AutoPace->isChecked();
    settings.giveUpMin = form_.Spin_GiveUp->value();
    return settings.Clamped();
}

void TSettingsPage::ShowRememberedPace(const std::optional<RememberedPace>& pace) {
    form_.Label_Pace->setText(PaceMemoryText::Shown(pace));
    form_.Button_ForgetPace->setEnabled(pace.has_value());
}
