/*
 * Builds one status line from a running batch and redraws it in place on standard error. Draw
 * takes the counts and the elapsed time from the run, prefers the plan's own time left to one
 * worked out from the rate, and appends what the pace reports. Clear wipes that line so other
 * output can take its place, and a flag shared by the two tells whether there is a line to wipe.
 */
#include "cli/CliProgress.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "cli/BatchRun.h"
#include "cli/CliText.h"

namespace {

// Seconds in tenths without a trailing .0, as the window's status gives them.
QString SecondsText(qint64 ms) {
    // Rounds to the nearest tenth: 1250 ms makes 13 tenths and reads 1.3, while 2000 ms reads 2.
    const qint64 tenths = (ms + 50) / 100;
    if (tenths % 10 == 0) return QString::number(tenths / 10);
    return QString::number(double(tenths) / 10, 'f', 1);
}

QString DurationText(qint64 ms) {
    // Rounded up and at least 1, so a pause about to end does not read as 0 s; 61500 ms becomes 62
    // s, or 1 min 2 s.
    const qint64 s = std::max<qint64>(1, (ms + 999) / 1000);
    if (s < 60) return QStringLiteral("%1 s").arg(s);
    if (s < 3600)
        return s % 60 ? QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60)
                      : QStringLiteral("%1 min").arg(s / 60);
    return s % 3600 / 60 ? QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60)
                         : QStringLiteral("%1 h").arg(s / 3600);
}

// What the pace holds back, empty when nothing. The time it leaves is the
// line's own figure, not said again here.
QString PaceReading(const RunPlan& plan, qint64 now, bool chinese) {
    if (plan.PaceStatus(now).isEmpty()) return {};
    const RunPace& pace = plan.Pace();
    if (const auto until = pace.PausedUntil(now)) {
        if (chinese) return plan.PaceStatus(now);
        return (pace.LastCause() == RunPace::Cause::Forbidden ? QStringLiteral("refused")
                                                              : QStringLiteral("throttled")) +
               QStringLiteral(": pausing ") + DurationText(*until - now);
    }
    if (chinese) return PaceText::Paced(pace.IntervalMs(now));
    // The floor of 100 ms keeps a very short interval from rounding to 0 s.
    return QStringLiteral("throttled: 1 lookup every %1 s")
        .arg(SecondsText(std::max<qint64>(pace.IntervalMs(now), 100)));
}

}  // namespace

void CliProgress::Draw() {
    const int done = run_.Done();
    const double seconds = run_.ElapsedMs() / 1000.0;
    const double rate = seconds > 0 ? done / seconds : 0;
    const int left = run_.Total() - done;
    // A paced run goes at the pace's rate, whatever the rate so far.
    const std::optional<qint64> paceLeftMs = run_.Plan().TimeLeftMs(run_.ElapsedMs());
    QString eta = QStringLiteral("--");
    if (rate > 0 || paceLeftMs) {
        // The paced figure rounds up, the other one cuts down: 100 lines left at 8 a second give
        // 12 s, shown as 0:00:12. The division is reached only with a rate above zero.
        const qint64 s = paceLeftMs ? (*paceLeftMs + 999) / 1000 : qint64(left / rate);
        eta = QStringLiteral("%1:%2:%3")
                  .arg(s / 3600)
                  .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                  .arg(s % 60, 2, 10, QLatin1Char('0'));
    }
    QString filled = Cli::tr("%1/%2 done, %3 answers, %4 no answer, %5/s, %6 left")
                         .arg(done)
                         .arg(run_.Total())
                         .arg(run_.Answers())
                         .arg(run_.NoAnswers())
                         .arg(rate, 0, 'f', 1)
                         .arg(eta);
    const QString pace = PaceReading(run_.Plan(), run_.ElapsedMs(), chinese_);
    if (!pace.isEmpty()) filled += QStringLiteral("; ") + pace;
    // With no newline the cursor stays on the line for the next Draw; the erase sequence removes
    // the tail of a longer line drawn before.
    std::fputs(qPrintable(u'\r' + filled + QStringLiteral("\x1b[K")), stderr);
    drawn_ = true;
}

void CliProgress::Clear() {
    if (drawn_) std::fputs("\r\x1b[K", stderr);
    drawn_ = false;
}
