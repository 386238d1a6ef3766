/*
 * Loads and stores three independent groups of settings through QSettings, each under its own
 * keys. Stored numbers pass through Number, are rounded and clamped, and only then narrowed to
 * int. Saving run or history settings writes a clamped copy. The history's location is kept as a
 * switch and a text, and the choice between server and local file is made when Location is called.
 */
#include "core/RunSettings.h"

#include <QSettings>
#include <algorithm>
#include <cmath>

#include "core/AnswerHistory.h"
#include "core/HistoryServer.h"

namespace {

// Load and Save share these keys; after a change to one, values stored under the old key are no
// longer found and load as defaults.
const QString kIntervalKey = QStringLiteral("run/interval");
const QString kRetriesKey = QStringLiteral("run/retries");
const QString kRetryWaitKey = QStringLiteral("run/retryWait");
const QString kAutoPaceKey = QStringLiteral("run/autoPace");
const QString kGiveUpKey = QStringLiteral("run/giveUpMinutes");
const QString kKeepHistoryKey = QStringLiteral("history/keep");
const QString kReuseDaysKey = QStringLiteral("history/reuseDays");
const QString kKeepDaysKey = QStringLiteral("history/keepDays");
const QString kOnServerKey = QStringLiteral("history/onServer");
const QString kServerUriKey = QStringLiteral("history/serverUri");

// The stored number, or nothing when the value is missing or not a number.
double Number(const QSettings& settings, const QString& key, double fallback) {
    // The ok flag alone is not enough: text such as "nan" converts successfully, passes through
    // std::clamp unchanged and would make the callers' cast to int undefined.
    bool ok = false;
    const double value = settings.value(key).toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}

}  // namespace

qint64 RunSettings::IntervalMs() const {
    // Clamping first gives the 0.1 s step: 0.25 becomes 0.3, so the result is 300 ms.
    return qRound64(Clamped().intervalS * 1000);
}

RunSettings RunSettings::Clamped() const {
    const RunSettings defaults;
    // Starts from defaults, not from this object, so a field added to the struct must be copied
    // here or Load and Save would reset it.
    RunSettings out;
    // Tenths of a second, the spin box's step; NaN falls back to the default.
    out.intervalS = std::isfinite(intervalS)
                        ? std::clamp(std::round(intervalS * 10) / 10, 0.0, kMaxIntervalS)
                        : defaults.intervalS;
    out.retries = std::clamp(retries, 0, kMaxRetries);
    out.retryWaitS = std::clamp(retryWaitS, kMinRetryWaitS, kMaxRetryWaitS);
    out.autoPace = autoPace;
    out.giveUpMin = std::clamp(giveUpMin, 0, kMaxGiveUpMin);
    return out;
}

RunSettings RunSettings::Load(const QSettings& settings) {
    const RunSettings defaults;
    RunSettings out;
    out.intervalS = Number(settings, kIntervalKey, defaults.intervalS);
    // Clamped as doubles first, so a huge stored number cannot overflow int.
    out.retries = int(std::clamp(std::round(Number(settings, kRetriesKey, defaults.retries)), 0.0,
                                 double(kMaxRetries)));
    out.retryWaitS =
        int(std::clamp(std::round(Number(settings, kRetryWaitKey, defaults.retryWaitS)),
                       double(kMinRetryWaitS), double(kMaxRetryWaitS)));
    // A bool reads as "true" or "false" whether it is still a bool or came back as text from a
    // settings file.
    const QVariant autoPace = settings.value(kAutoPaceKey);
    // Only a stored yes or no counts; anything else keeps the default.
    if (autoPace.toString() == QLatin1String("true") ||
        autoPace.toString() == QLatin1String("false"))
        out.autoPace = autoPace.toBool();
    out.giveUpMin = int(std::clamp(std::round(Number(settings, kGiveUpKey, defaults.giveUpMin)),
                                   0.0, double(kMaxGiveUpMin)));
    // The whole numbers are in range by now; this pass brings the interval into range, so a stored
    // 7200 becomes 3600.
    return out.Clamped();
}

void RunSettings::Save(QSettings& settings) const {
    // The object itself stays as it is: with 99 retries it stores 10 and still holds 99.
    const RunSettings value = Clamped();
    settings.setValue(kIntervalKey, value.intervalS);
    settings.setValue(kRetriesKey, value.retries);
    settings.setValue(kRetryWaitKey, value.retryWaitS);
    settings.setValue(kAutoPaceKey, value.autoPace);
    settings.setValue(kGiveUpKey, value.giveUpMin);
}

HistorySettings HistorySettings::Clamped() const {
    // Copies everything first, so keep passes through and only the day counts are limited.
    HistorySettings out = *this;
    out.reuseDays = std::clamp(reuseDays, 0, kMaxReuseDays);
    out.keepDays = std::clamp(keepDays, 0, kMaxKeepDays);
    return out;
}

HistorySettings HistorySettings::Load(const QSettings& settings) {
    HistorySettings out;
    const QVariant keep = settings.value(kKeepHistoryKey);
    if (keep.toString() == QLatin1String("true") || keep.toString() == QLatin1String("false"))
        out.keep = keep.toBool();
    // The fallback is the member's own initial value, read before it is overwritten.
    out.reuseDays = int(std::clamp(std::round(Number(settings, kReuseDaysKey, out.reuseDays)), 0.0,
                                   double(kMaxReuseDays)));
    out.keepDays = int(std::clamp(std::round(Number(settings, kKeepDaysKey, out.keepDays)), 0.0,
                                  double(kMaxKeepDays)));
    return out;
}

void HistorySettings::Save(QSettings& settings) const {
    const HistorySettings value = Clamped();
    settings.setValue(kKeepHistoryKey, value.keep);
    settings.setValue(kReuseDaysKey, value.reuseDays);
    settings.setValue(kKeepDaysKey, value.keepDays);
}

QString HistoryLocation::Location() const {
    // With the switch on but a text that IsUri rejects, the local path is returned without any
    // error.
    return onServer && HistoryServer::IsUri(serverUri) ? serverUri : AnswerHistory::DefaultPath();
}

HistoryLocation HistoryLocation::Load(const QSettings& settings) {
    HistoryLocation out;
    // Anything but a stored "true", a missing value included, means the local file.
    out.onServer = settings.value(kOnServerKey).toString() == QLatin1String("true");
    out.serverUri = settings.value(kServerUriKey).toString().trimmed();
    return out;
}

void HistoryLocation::Save(QSettings& settings) const {
    // The address is stored even while the switch is off, so turning the server off does not lose
    // it.
    settings.setValue(kOnServerKey, onServer);
    settings.setValue(kServerUriKey, serverUri.trimmed());
}
