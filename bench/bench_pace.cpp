// The run's automatic pace against simulated services, in virtual time: the
// core's RunPlan drives n lookups of a list against a token bucket that
// refuses past its limit and blocks a client that keeps asking, with each
// request's latency drawn from 50 to 200 ms. No thread, no socket, no clock:
// the whole table of runs takes about a second.
//
//   bench_pace                   the table (profiles a-f, lists of 2, 5, 20 min
//                                at the limit, n = 1, 4, 16), default tuning
//   bench_pace off               the same with auto pace off (today's run)
//   bench_pace seeds=10 seed=0   ten latency draws a row (the worst shown)
//   bench_pace only=ad           some profiles only
//   any PaceTuning field as name=value (slowStart=0 backoff=0.8 ...), and
//   resets=0.02 retries=3        a share of requests reset at random, retries
//   blankDomains=0.05            a share of domains whose page is blank
//   verbose=1                    each run's time ratio on standard error
//   PACE_TRACE=1 (environment)   each refusal with the pace's reaction
#include <QCoreApplication>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <queue>
#include <random>

#include "core/Lookup.h"
#include "core/RunPlan.h"
#include "core/RunRecord.h"
#include "core/TextLines.h"

namespace {

// Options of every run: a share of requests the service resets at random
// whatever the load, and the retries of RunSettings.
double gResets = 0;
int gRetries = 0;
// A share of domains whose page has no details row, always (never answered).
double gBlankDomains = 0;
bool gVerbose = false;  // each run's time ratio to standard error
bool BlankDomain(int entry) {
    return double((quint32(entry) * 2654435761u) % 1000) < gBlankDomains * 1000;
}

// A service's limit: a token bucket of `rate` per second and `burst`; past it
// `overStatus` (with a Retry-After of overRetryAfterS, -1 none); `blockAfter`
// refusals in 10 s block the client for blockMs with 403 pages. (d) changes
// its rate halfway through the limit time; (e) answers every request 503 with
// Retry-After: 20 for its first 20 s.
struct Profile {
    const char* name;
    double rate;
    double burst;
    int overStatus;
    int overRetryAfterS;
    int blockAfter;
    qint64 blockMs;
    double laterRate = 0;  // (d): the rate from the middle of the limit time on
    qint64 maintenanceMs = 0;
};

const Profile kProfiles[] = {
    {"a", 5, 5, 429, 1, 20, 30000},
    {"b", 0.5, 1, 403, -1, 3, 60000},
    {"c", 20, 20, 503, -1, 0, 0},
    {"d", 5, 5, 429, 1, 20, 30000, 2},
    {"e", 10, 10, 429, 1, 0, 0, 0, 20000},
    // (a) with its refusals and its block served as pages without the
    // details row, status 200.
    {"f", 5, 5, 200, -1, 20, 30000},
};

// How many lines take `limitMs` at the service's limit, and when (d) slows.
int LinesFor(const Profile& p, qint64 limitMs) {
    const double s = double(limitMs) / 1000;
    if (p.laterRate > 0) return int(p.burst + p.rate * s / 2 + p.laterRate * s / 2);
    if (p.maintenanceMs > 0) return int(p.burst + p.rate * (s - double(p.maintenanceMs) / 1000));
    return int(p.burst + p.rate * s);
}

class Service {
public:
    Service(const Profile& p, qint64 limitMs) : p_(p), changeAtMs_(limitMs / 2) {
        tokens_ = p.burst;
    }

    // A request arriving at `t`; `dice` in [0, 1) decides a random reset.
    Kesta::Result Ask(qint64 t, double dice, int entry) {
        Kesta::Result r;
        if (dice < gResets) {
            r.reason = Kesta::Reason::ConnectionLost;
            return r;
        }
        r.reason = Kesta::Reason::HttpStatus;
        if (t < p_.maintenanceMs) {
            r.httpStatus = 503;
            r.retryAfterS = 20;
            ++refused;
            return r;
        }
        if (t < blockedUntil_) {
            r.httpStatus = p_.overStatus == 200 ? 200 : 403;
            if (r.httpStatus == 200) r.reason = Kesta::Reason::NoDetailsRow;
            ++refused;
            return r;
        }
        const double rate = (p_.laterRate > 0 && t >= changeAtMs_) ? p_.laterRate : p_.rate;
        tokens_ = std::min(p_.burst, tokens_ + rate * double(t - refillMs_) / 1000);
        refillMs_ = t;
        if (tokens_ >= 1) {
            tokens_ -= 1;
            if (BlankDomain(entry)) {
                r.reason = Kesta::Reason::NoDetailsRow;
                return r;
            }
            r.outcome = Kesta::Outcome::Filed;
            r.reason = Kesta::Reason::None;
            r.filing = QStringLiteral("京ICP备1号");
            return r;
        }
        ++refused;
        r.httpStatus = p_.overStatus;
        r.retryAfterS = p_.overRetryAfterS;
        if (r.httpStatus == 200) r.reason = Kesta::Reason::NoDetailsRow;
        if (p_.blockAfter > 0) {
            refusals_.push_back(t);
            while (refusals_.front() <= t - 10000) refusals_.pop_front();
            if (int(refusals_.size()) >= p_.blockAfter) {
                blockedUntil_ = t + p_.blockMs;
                refusals_.clear();
                ++blocks;
                if (t >= 60000) ++lateBlocks;
            }
        }
        return r;
    }

    int refused = 0;
    int blocks = 0;
    int lateBlocks = 0;

private:
    const Profile& p_;
    const qint64 changeAtMs_;
    double tokens_;
    qint64 refillMs_ = 0;
    qint64 blockedUntil_ = -1;
    std::deque<qint64> refusals_;
};

struct Outcome {
    int lines = 0;
    int answered = 0;
    qint64 timeMs = 0;
    int requests = 0;
    int refused = 0;
    int blocks = 0;
    int lateBlocks = 0;
    qint64 limitMs = 0;
};

Outcome RunOnce(const Profile& p, qint64 limitMs, int n, bool autoPace, const PaceTuning& tuning,
                unsigned seed) {
    Outcome out;
    out.lines = LinesFor(p, limitMs);
    out.limitMs = limitMs;
    TextLines list;
    list.Reserve(qsizetype(out.lines) * 12, out.lines);
    for (int i = 0; i < out.lines; ++i) list.Append(QStringLiteral("d%1.cn").arg(i));
    RunRecord record;
    record.Start(list);
    RunPlan plan(record);
    RunSettings settings;  // the defaults: no interval, no retries
    settings.retries = gRetries;
    settings.retryWaitS = 1;
    plan.Begin(settings, autoPace, n, out.lines, {}, tuning);

    Service service(p, limitMs);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> latency(50, 200);
    // Events: (time, kind, entry); kind 0 a request reaches the service,
    // 1 its answer comes back, 2 the driver's wait ends.
    struct Event {
        qint64 t;
        int kind;
        int entry;
        qint64 back;
        bool operator>(const Event& o) const { return t != o.t ? t > o.t : kind > o.kind; }
    };
    std::priority_queue<Event, std::vector<Event>, std::greater<>> events;
    std::map<int, Kesta::Result> answers;
    qint64 wakeAt = -1;
    bool complete = false;
    const auto fill = [&](qint64 now) {
        while (plan.Out() < n) {
            const RunPlan::Step step = plan.Next(now);
            if (step.kind == RunPlan::Kind::Ask) {
                plan.Started(step, now);
                ++out.requests;
                const int lat = latency(rng);
                events.push({now + lat / 2, 0, step.entry, now + lat});
                continue;
            }
            if (step.kind == RunPlan::Kind::Wait && (wakeAt <= now || now + step.waitMs < wakeAt)) {
                wakeAt = now + step.waitMs;
                events.push({wakeAt, 2, -1, 0});
            }
            if (step.kind == RunPlan::Kind::Complete) complete = true;
            break;
        }
    };
    fill(0);
    qint64 now = 0;
    while (!complete && !events.empty()) {
        const Event e = events.top();
        events.pop();
        now = e.t;
        if (now > 48LL * 3600 * 1000) break;  // a run that never ends
        if (e.kind == 0) {
            answers[e.entry] = service.Ask(now, std::generate_canonical<double, 32>(rng), e.entry);
            events.push({e.back, 1, e.entry, 0});
            continue;
        }
        if (e.kind == 1) {
            const Kesta::Result result = answers[e.entry];
            answers.erase(e.entry);
            record.SetOutcome(e.entry, result);
            const RunPlan::Verdict v = plan.Took(e.entry, result, now);
            if (qEnvironmentVariableIsSet("PACE_TRACE") &&
                result.outcome == Kesta::Outcome::NoAnswer)
                std::fprintf(stderr, "%lld refused %d back %d interval %lld paused %lld\n", now,
                             result.httpStatus, v.refused, plan.Pace().IntervalMs(now),
                             plan.Pace().PausedUntil(now).value_or(0) - now);
        } else if (e.t != wakeAt) {
            continue;  // a wait given up for an earlier one
        }
        fill(now);
    }
    out.timeMs = now;
    out.answered = record.AnsweredCount();
    for (int i = 0; i < out.lines; ++i) out.answered += BlankDomain(i);
    out.refused = service.refused;
    out.blocks = service.blocks;
    out.lateBlocks = service.lateBlocks;
    return out;
}

// The service's own time for the list: lines less the burst over the rate;
// for (d) and (e) the sum of their parts, which is how the list was sized.
double LimitSeconds(const Outcome& o) {
    return double(o.limitMs) / 1000;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    PaceTuning tuning;
    bool autoPace = true;
    int seeds = 1;
    int firstSeed = 0;
    QString only;
    for (const QString& arg : app.arguments().mid(1)) {
        const QString key = arg.section(u'=', 0, 0);
        const QString value = arg.section(u'=', 1);
        if (arg == QLatin1String("off"))
            autoPace = false;
        else if (key == QLatin1String("seeds"))
            seeds = value.toInt();
        else if (key == QLatin1String("seed"))
            firstSeed = value.toInt();
        else if (key == QLatin1String("only"))
            only = value;
        else if (key == QLatin1String("slowStart"))
            tuning.slowStart = value.toInt() != 0;
        else if (key == QLatin1String("backoff"))
            tuning.backoff = value.toDouble();
        else if (key == QLatin1String("blockBackoff"))
            tuning.blockBackoff = value.toDouble();
        else if (key == QLatin1String("probeAnswers"))
            tuning.probeAnswers = value.toInt();
        else if (key == QLatin1String("windowMs"))
            tuning.windowMs = value.toLongLong();
        else if (key == QLatin1String("minAnswers"))
            tuning.minAnswers = value.toInt();
        else if (key == QLatin1String("probeGrowth"))
            tuning.probeGrowth = value.toDouble();
        else if (key == QLatin1String("lostIsPushBack"))
            tuning.lostIsPushBack = value.toInt() != 0;
        else if (key == QLatin1String("resets"))
            gResets = value.toDouble();
        else if (key == QLatin1String("retries"))
            gRetries = value.toInt();
        else if (key == QLatin1String("blanksInTenAreBlock"))
            tuning.blanksInTenAreBlock = value.toInt();
        else if (key == QLatin1String("verbose"))
            gVerbose = value.toInt() != 0;
        else if (key == QLatin1String("blankDomains"))
            gBlankDomains = value.toDouble();
        else if (key == QLatin1String("minSpanMs"))
            tuning.minSpanMs = value.toLongLong();
        else if (key == QLatin1String("pauseIntervals"))
            tuning.pauseIntervals = value.toInt();
        else if (key == QLatin1String("minPauseMs"))
            tuning.minPauseMs = value.toLongLong();
        else {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(arg));
            return 2;
        }
    }
    std::printf(
        "| profile | list | n | lines | answered | time ÷ limit | refused | blocks (late) | goals "
        "|\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    int runs = 0, met = 0, rows = 0;
    for (const Profile& p : kProfiles) {
        if (!only.isEmpty() && !only.contains(QLatin1String(p.name))) continue;
        for (const int minutes : {2, 5, 20}) {
            for (const int n : {1, 4, 16}) {
                // Each seed is a run; the row shows the worst of them.
                Outcome worst;
                double worstRatio = 0, worstRefused = 0;
                bool allAnswered = true;
                int late = 0, blocks = 0;
                for (int s = firstSeed; s < firstSeed + seeds; ++s) {
                    const Outcome o = RunOnce(p, qint64(minutes) * 60000, n, autoPace, tuning,
                                              unsigned(1000 * s + n * 7 + minutes));
                    ++runs;
                    worst = o;
                    if (gVerbose)
                        std::fprintf(stderr, "%s %d min n=%d seed %d: %.2f\n", p.name, minutes, n,
                                     s, double(o.timeMs) / 1000 / LimitSeconds(o));
                    const double ratio = double(o.timeMs) / 1000 / LimitSeconds(o);
                    const double refused = double(o.refused) / std::max(1, o.requests);
                    worstRatio = std::max(worstRatio, ratio);
                    worstRefused = std::max(worstRefused, refused);
                    allAnswered = allAnswered && o.answered == o.lines;
                    late += o.lateBlocks;
                    blocks += o.blocks;
                }
                const bool longList = minutes >= 5;
                const bool ok = allAnswered && worstRatio <= (longList ? 1.2 : 1.3) &&
                                worstRefused <= (longList ? 0.03 : 0.05) && late == 0;
                met += ok;
                ++rows;
                std::printf("| %s | %d min | %d | %d | %s | %.2f | %.1f %% | %d (%d) | %s |\n",
                            p.name, minutes, n, worst.lines,
                            allAnswered ? "all" : qPrintable(QString::number(worst.answered)),
                            worstRatio, 100 * worstRefused, blocks, late, ok ? "met" : "MISSED");
                std::fflush(stdout);
            }
        }
    }
    std::printf("\n%d of %d rows meet the goals (%d runs)\n", met, rows, runs);
    return 0;
}
