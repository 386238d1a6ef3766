// The run's automatic pace against simulated services, in virtual time: the
// core's RunPlan drives n lookups of a list against a token bucket that
// refuses past its limit and may block a client that keeps asking. No
// thread, no socket, no clock.
//
//   bench_pace                   the profiles a-f (lists of 2, 5, 20 min at
//                                the limit, n = 1, 4, 16)
//   bench_pace family            a family of services drawn from a seed, auto
//                                pace on and off side by side, and the checks
//                                of per-domain refusals, a closed service, a
//                                service that opens late, a second run at the
//                                remembered pace
//   services=300 seed=1          how many services, and the seed (tune on one,
//                                report another)
//   off                          (profiles) auto pace off
//   seeds=3 seed=0               (profiles) latency draws a row, the worst shown
//   only=ad                      (profiles) some profiles only
//   any PaceTuning field as name=value (backoff=0.8 ...), and
//   resets=0.02 retries=3        a share of requests reset at random, retries
//   verbose=1                    each run on standard error
//   PACE_TRACE=1 (environment)   each refusal with the pace's reaction
#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "core/Lookup.h"
#include "core/RunPlan.h"
#include "core/RunRecord.h"
#include "core/TextLines.h"

namespace {

// Options of every run: a share of requests the service resets at random
// whatever the load, and the retries of RunSettings.
double gResets = 0;
int gRetries = 0;
bool gVerbose = false;

// A service: a token bucket of `rate` a second and `burst`; past it `over`
// (429 or 503 with a Retry-After of retryAfterS, -1 none; a 403 page; or a
// 200 page without the details row); `blockAfter` refusals in 10 s block the
// client for blockMs with 403 pages (200 pages where over is 200). The rate
// is multiplied by changeFactor from changeAtMs on; each request takes
// latencyLo to latencyHi ms; a share of the domains is refused (403) or gets
// a page without the details row by itself; the service refuses every
// request for its first closedMs, or for good.
struct Traits {
    std::string name;
    double rate = 1;
    double burst = 1;
    int over = 429;
    int retryAfterS = -1;
    int blockAfter = 0;
    qint64 blockMs = 0;
    double changeFactor = 1;
    qint64 changeAtMs = -1;
    qint64 latencyLo = 50, latencyHi = 200;
    double domainShare = 0;
    bool domainRowless = false;
    qint64 closedMs = 0;
    bool closedForGood = false;
    int closedStatus = 0;      // what a closed service answers (0: as past its limit)
    double unlimited = false;  // no bucket at all

    double RateAt(qint64 t) const {
        return changeAtMs >= 0 && t >= changeAtMs ? rate * changeFactor : rate;
    }
    double MeanLatencyMs() const { return double(latencyLo + latencyHi) / 2; }
    bool DomainRefused(int entry) const {
        return double((quint32(entry) * 2654435761u) % 10000) < domainShare * 10000;
    }
};

Kesta::Result Refusal(int status, int retryAfterS) {
    Kesta::Result r;
    if (status == 200) {
        r.reason = Kesta::Reason::NoDetailsRow;
        return r;
    }
    r.reason = Kesta::Reason::HttpStatus;
    r.httpStatus = status;
    if (status == 429 || status == 503) r.retryAfterS = retryAfterS;
    return r;
}

class Service {
public:
    explicit Service(const Traits& s) : s_(s), tokens_(s.burst), refillMs_(s.closedMs) {}

    // A request arriving at `t`; `dice` in [0, 1) decides a random reset.
    Kesta::Result Ask(qint64 t, double dice, int entry) {
        Kesta::Result r;
        if (dice < gResets) {
            r.reason = Kesta::Reason::ConnectionLost;
            return r;
        }
        if (s_.closedForGood || t < s_.closedMs) {
            ++refused;
            return s_.closedStatus ? Refusal(s_.closedStatus, 20)
                                   : Refusal(s_.over, s_.retryAfterS);
        }
        if (t < blockedUntil_) {
            ++refused;
            return Refusal(s_.over == 200 ? 200 : 403, -1);
        }
        if (!s_.unlimited) {
            tokens_ = std::min(s_.burst, tokens_ + s_.RateAt(t) * double(t - refillMs_) / 1000);
            refillMs_ = t;
        }
        if (s_.unlimited || tokens_ >= 1) {
            if (!s_.unlimited) tokens_ -= 1;
            if (s_.DomainRefused(entry)) return Refusal(s_.domainRowless ? 200 : 403, -1);
            if (!firstAnswerMs) firstAnswerMs = t;
            r.outcome = Kesta::Outcome::Filed;
            r.filing = QStringLiteral("京ICP备1号");
            return r;
        }
        ++refused;
        if (t >= 60000) ++refusedLate;
        if (s_.blockAfter > 0) {
            refusals_.push_back(t);
            while (refusals_.front() <= t - 10000) refusals_.pop_front();
            if (int(refusals_.size()) >= s_.blockAfter) {
                blockedUntil_ = t + s_.blockMs;
                refusals_.clear();
                ++blocks;
                if (t >= 60000) ++lateBlocks;
            }
        }
        return Refusal(s_.over, s_.retryAfterS);
    }

    int refused = 0;
    int refusedLate = 0;
    int blocks = 0;
    int lateBlocks = 0;
    std::optional<qint64> firstAnswerMs;

private:
    const Traits& s_;
    double tokens_;
    qint64 refillMs_;
    qint64 blockedUntil_ = -1;
    std::deque<qint64> refusals_;
};

// How many tokens the service gives from its opening to `t` (its burst in).
double Supply(const Traits& s, qint64 t) {
    const qint64 open = std::max<qint64>(0, t - s.closedMs);
    if (s.changeAtMs < 0 || t <= s.changeAtMs) return s.burst + s.rate * double(open) / 1000;
    const qint64 before = std::max<qint64>(0, s.changeAtMs - s.closedMs);
    return s.burst + s.rate * double(before) / 1000 +
           s.rate * s.changeFactor * double(t - std::max(s.changeAtMs, s.closedMs)) / 1000;
}

// The service's own time for `lines`: when its supply reaches them, or the
// lines' latency over n where that is longer (one lookup at a time cannot
// beat its latency).
double LimitSeconds(const Traits& s, int lines, int n) {
    qint64 lo = 0, hi = 1;
    if (!s.unlimited) {
        while (Supply(s, hi) < lines) hi *= 2;
        while (hi - lo > 1) {
            const qint64 mid = (lo + hi) / 2;
            (Supply(s, mid) >= lines ? hi : lo) = mid;
        }
    }
    const double latency = double(lines) * s.MeanLatencyMs() / n;
    return std::max(double(s.unlimited ? 0 : hi), latency) / 1000;
}

struct Outcome {
    int lines = 0;
    int answered = 0;
    int domainFailed = 0;  // domains refused by themselves that ended failed
    int lost = 0;          // any other line without an answer
    int failed = 0;        // lines that ended with no answer (not those never asked)
    qint64 timeMs = 0;
    double limitS = 0;
    int requests = 0;
    int requestsLate = 0;  // after the first minute
    int refused = 0;
    int refusedLate = 0;
    int blocks = 0;
    int lateBlocks = 0;
    bool gaveUp = false;
    std::optional<qint64> firstAnswerMs;
    double learnt = 0;
    double Ratio() const { return double(timeMs) / 1000 / limitS; }
    double RefusedShare() const { return double(refused) / std::max(1, requests); }
};

struct RunOptions {
    int n = 4;
    int lines = 0;
    bool autoPace = true;
    PaceTuning tuning;
    unsigned seed = 0;
    double startFrom = 0;  // a remembered rate
    int giveUpMin = 30;
    qint64 capMs = 48LL * 3600 * 1000;
};

Outcome RunOnce(const Traits& traits, const RunOptions& o) {
    Outcome out;
    out.lines = o.lines;
    out.limitS = LimitSeconds(traits, o.lines, o.n);
    TextLines list;
    list.Reserve(qsizetype(o.lines) * 12, o.lines);
    for (int i = 0; i < o.lines; ++i) list.Append(QStringLiteral("d%1.cn").arg(i));
    RunRecord record;
    record.Start(list);
    RunPlan plan(record);
    RunSettings settings;  // the defaults: no interval, no retries
    settings.retries = gRetries;
    settings.retryWaitS = 1;
    settings.giveUpMin = o.giveUpMin;
    plan.Begin(settings, o.autoPace, o.n, o.lines, {}, o.tuning);
    if (o.startFrom > 0) plan.StartFrom(o.startFrom);

    Service service(traits);
    std::mt19937 rng(o.seed);
    std::uniform_int_distribution<qint64> latency(traits.latencyLo, traits.latencyHi);
    // Events: (time, kind, entry); kind 0 a request reaches the service,
    // 1 its answer comes back, 2 the driver's wait ends.
    struct Event {
        qint64 t;
        int kind;
        int entry;
        qint64 back;
        bool operator>(const Event& e) const { return t != e.t ? t > e.t : kind > e.kind; }
    };
    std::priority_queue<Event, std::vector<Event>, std::greater<>> events;
    std::map<int, Kesta::Result> answers;
    qint64 wakeAt = -1;
    bool complete = false;
    const auto fill = [&](qint64 now) {
        while (plan.Out() < o.n) {
            const RunPlan::Step step = plan.Next(now);
            if (step.kind == RunPlan::Kind::Ask) {
                plan.Started(step, now);
                if (qEnvironmentVariableIsSet("PACE_TRACE"))
                    std::fprintf(stderr, "%lld start %d%s\n", now, step.entry,
                                 step.probe ? " probe" : "");
                ++out.requests;
                if (now >= 60000) ++out.requestsLate;
                const qint64 lat = latency(rng);
                events.push({now + lat / 2, 0, step.entry, now + lat});
                continue;
            }
            if (step.kind == RunPlan::Kind::Wait && (wakeAt <= now || now + step.waitMs < wakeAt)) {
                wakeAt = now + std::max<qint64>(1, step.waitMs);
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
        if (now > o.capMs) break;  // a run that never ends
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
                std::fprintf(stderr, "%lld refused %d (%d) back %d interval %lld paused %lld\n",
                             now, result.httpStatus, int(result.reason), v.refused,
                             plan.Pace().IntervalMs(now),
                             plan.Pace().PausedUntil(now).value_or(now) - now);
        } else if (e.t != wakeAt) {
            continue;  // a wait given up for an earlier one
        }
        fill(now);
    }
    out.timeMs = now;
    out.answered = record.AnsweredCount();
    for (int i = 0; i < o.lines; ++i) {
        if (record.OutcomeOf(i) && *record.OutcomeOf(i) != Kesta::Outcome::NoAnswer) continue;
        out.failed += record.OutcomeOf(i).has_value();
        if (traits.DomainRefused(i) && record.OutcomeOf(i))
            ++out.domainFailed;
        else
            ++out.lost;
    }
    out.refused = service.refused;
    out.refusedLate = service.refusedLate;
    out.blocks = service.blocks;
    out.lateBlocks = service.lateBlocks;
    out.gaveUp = plan.GaveUp();
    out.firstAnswerMs = service.firstAnswerMs;
    out.learnt = plan.Pace().LearntRate(now);
    return out;
}

// ---- the profiles ---------------------------------------------------------

// (d) changes its rate halfway through the limit time; (e) answers every
// request 503 with Retry-After: 20 for its first 20 s; (f) is (a) with its
// refusals and its block served as pages without the details row.
Traits Profile(char name, qint64 limitMs) {
    Traits s;
    switch (name) {
        case 'a':
            s.rate = 5, s.burst = 5, s.over = 429, s.retryAfterS = 1, s.blockAfter = 20;
            s.blockMs = 30000;
            break;
        case 'b':
            s.rate = 0.5, s.burst = 1, s.over = 403, s.blockAfter = 3, s.blockMs = 60000;
            break;
        case 'c':
            s.rate = 20, s.burst = 20, s.over = 503;
            break;
        case 'd':
            s = Profile('a', limitMs);
            s.changeFactor = 0.4, s.changeAtMs = limitMs / 2;
            break;
        case 'e':
            s.rate = 10, s.burst = 10, s.over = 429, s.retryAfterS = 1, s.closedMs = 20000;
            s.closedStatus = 503;
            break;
        case 'f':
            s = Profile('a', limitMs);
            s.over = 200, s.retryAfterS = -1;
            break;
    }
    s.name = std::string(1, name);
    return s;
}

int LinesFor(const Traits& s, qint64 minutesMs) {
    return int(Supply(s, s.closedMs + minutesMs));
}

QString gOnly;  // only=s16: one service of the family
QString gCustom;

// custom=rate,burst,over,retryAfter,latencyLo,latencyHi,lines,n: one run,
// each start on standard error.
int Custom(const RunOptions& base, const QString& text) {
    const QStringList v = text.split(u',');
    if (v.size() != 8) return 2;
    Traits s;
    s.name = "custom";
    s.rate = v[0].toDouble(), s.burst = v[1].toDouble(), s.over = v[2].toInt();
    s.retryAfterS = v[3].toInt(), s.latencyLo = v[4].toLongLong(), s.latencyHi = v[5].toLongLong();
    RunOptions o = base;
    o.lines = v[6].toInt();
    o.n = v[7].toInt();
    const Outcome out = RunOnce(s, o);
    std::printf("custom: %.2f × limit, refused %.1f %%, answered %d of %d, learnt %.2f/s\n",
                out.Ratio(), 100 * out.RefusedShare(), out.answered, out.lines, out.learnt);
    return 0;
}

int Profiles(const RunOptions& base, int seeds, int firstSeed, const QString& only) {
    std::printf(
        "| profile | list | n | lines | answered | time ÷ limit | refused | blocks (late) |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const char name : {'a', 'b', 'c', 'd', 'e', 'f'}) {
        if (!only.isEmpty() && !only.contains(QLatin1Char(name))) continue;
        for (const int minutes : {2, 5, 20}) {
            for (const int n : {1, 4, 16}) {
                const qint64 listMs = qint64(minutes) * 60000;
                Traits traits = Profile(name, listMs);
                Outcome worst;
                double worstRatio = 0, worstRefused = 0;
                int late = 0, blocks = 0, answered = INT_MAX;
                for (int s = firstSeed; s < firstSeed + seeds; ++s) {
                    RunOptions o = base;
                    o.n = n;
                    o.lines = LinesFor(traits, listMs);
                    o.seed = unsigned(1000 * s + n * 7 + minutes);
                    const Outcome out = RunOnce(traits, o);
                    worst = out;
                    worstRatio = std::max(worstRatio, out.Ratio());
                    worstRefused = std::max(worstRefused, out.RefusedShare());
                    answered = std::min(answered, out.answered);
                    late += out.lateBlocks;
                    blocks += out.blocks;
                }
                std::printf("| %s | %d min | %d | %d | %s | %.2f | %.1f %% | %d (%d) |\n",
                            traits.name.c_str(), minutes, n, worst.lines,
                            answered == worst.lines ? "all" : qPrintable(QString::number(answered)),
                            worstRatio, 100 * worstRefused, blocks, late);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}

// ---- the family -------------------------------------------------------------

Traits Draw(std::mt19937& rng, int index) {
    std::uniform_real_distribution<double> u(0, 1);
    const auto logUniform = [&](double lo, double hi) {
        return std::exp(std::log(lo) + u(rng) * (std::log(hi) - std::log(lo)));
    };
    Traits s;
    s.name = "s" + std::to_string(index);
    s.rate = logUniform(0.1, 50);
    s.burst = std::max(1.0, std::round(s.rate * (1 + u(rng))));
    static const int kOver[] = {429, 503, 403, 200};
    s.over = kOver[std::uniform_int_distribution<int>(0, 3)(rng)];
    s.retryAfterS = u(rng) < 0.5 ? -1 : std::uniform_int_distribution<int>(1, 30)(rng);
    if (u(rng) < 0.5) {
        s.blockAfter = std::uniform_int_distribution<int>(2, 30)(rng);
        s.blockMs = qint64(1000 * (10 + u(rng) * 290));
    }
    // The change's time is a share of the list's time, set per list.
    s.changeFactor = u(rng) < 0.5 ? logUniform(0.3, 3) : 1;
    s.changeAtMs = s.changeFactor != 1 ? qint64(1000 * (0.1 + 0.8 * u(rng))) : -1;
    const double latency = logUniform(5, 500);
    s.latencyLo = std::max<qint64>(1, qint64(latency / 2));
    s.latencyHi = std::max<qint64>(s.latencyLo, qint64(latency * 1.5));
    if (u(rng) < 0.5) {
        s.domainShare = u(rng) * 0.1;
        s.domainRowless = u(rng) < 0.5;
    }
    if (u(rng) < 0.2) s.closedMs = qint64(u(rng) * 120000);
    return s;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(std::ceil(p * double(v.size())) - 1));
    return v[i];
}

struct Column {
    std::vector<double> ratio, refused;
    int lateBlocks = 0, lost = 0, lines = 0, runs = 0;
    void Add(const Outcome& o) {
        ratio.push_back(o.Ratio());
        refused.push_back(o.RefusedShare());
        lateBlocks += o.lateBlocks;
        lost += o.lost;
        lines += o.lines;
        ++runs;
    }
    std::string Text() const {
        char buf[200];
        std::snprintf(buf, sizeof buf, "%.2f / %.2f / %.2f | %.1f %% / %.1f %% | %d | %d of %d",
                      Percentile(ratio, 0.5), Percentile(ratio, 0.9), Percentile(ratio, 1),
                      100 * Percentile(refused, 0.5), 100 * Percentile(refused, 0.9), lateBlocks,
                      lost, lines);
        return buf;
    }
};

QString gPart;  // part=table,second,domains,closed,opens: only those
bool Part(const char* name) {
    return gPart.isEmpty() || gPart.split(u',').contains(QLatin1String(name));
}

int Family(const RunOptions& base, int services, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Traits> drawn;
    for (int i = 0; i < services; ++i) drawn.push_back(Draw(rng, i));

    if (Part("table")) {
        std::printf(
            "Family of %d services (seed %u); time ÷ limit median / 90th / worst, refused "
            "median / 90th, blocks after the first minute, lines lost\n\n",
            services, seed);
        std::printf(
            "| list | n | 自动调速 on: time | refused | late blocks | lost | off: time | refused "
            "| late blocks | lost |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
        std::map<std::pair<int, int>, std::pair<Column, Column>> table;
        std::vector<double> worstBy(services, 0);
        for (const int minutes : {2, 5, 20}) {
            for (const int n : {1, 4, 16}) {
                auto& [on, off] = table[{minutes, n}];
                for (int i = 0; i < services; ++i) {
                    Traits traits = drawn[size_t(i)];
                    if (!gOnly.isEmpty() && QString::fromStdString(traits.name) != gOnly) continue;
                    const qint64 listMs = qint64(minutes) * 60000;
                    if (traits.changeAtMs >= 0)
                        traits.changeAtMs = traits.closedMs + traits.changeAtMs * listMs / 1000;
                    RunOptions o = base;
                    o.n = n;
                    o.lines = LinesFor(traits, listMs);
                    o.seed = seed * 7919 + unsigned(i * 31 + n * 7 + minutes);
                    o.capMs = qint64(LimitSeconds(traits, o.lines, n) * 1000 * 20) + 3600 * 1000;
                    const Outcome a = RunOnce(traits, o);
                    on.Add(a);
                    if (gVerbose)
                        std::fprintf(
                            stderr,
                            "%s rate %.2f burst %.0f over %d ra %d block %d/%llds change "
                            "%.2f@%llds lat %lld-%lld dom %.3f%s closed %llds | %d min n=%d: "
                            "%.2f refused %.1f%% lost %d blocks %d\n",
                            traits.name.c_str(), traits.rate, traits.burst, traits.over,
                            traits.retryAfterS, traits.blockAfter, traits.blockMs / 1000,
                            traits.changeFactor, traits.changeAtMs / 1000, traits.latencyLo,
                            traits.latencyHi, traits.domainShare, traits.domainRowless ? "r" : "",
                            traits.closedMs / 1000, minutes, n, a.Ratio(), 100 * a.RefusedShare(),
                            a.lost, a.blocks);
                    o.autoPace = false;
                    off.Add(RunOnce(traits, o));
                }
                std::printf("| %d min | %d | %s | %s |\n", minutes, n, on.Text().c_str(),
                            off.Text().c_str());
                std::fflush(stdout);
            }
        }
        for (const int minutes : {2, 5, 20}) {
            Column all;
            for (const int n : {1, 4, 16}) {
                const Column& c = table[{minutes, n}].first;
                all.ratio.insert(all.ratio.end(), c.ratio.begin(), c.ratio.end());
                all.refused.insert(all.refused.end(), c.refused.begin(), c.refused.end());
                all.lateBlocks += c.lateBlocks;
                all.lost += c.lost;
                all.lines += c.lines;
            }
            std::printf("| %d min | all | %s | | | | |\n", minutes, all.Text().c_str());
        }
    }

    // A second run against the same service at the rate the first learnt:
    // 5-minute lists at n = 4, services without a closed start.
    if (Part("second")) {
        Column second, firstRuns;
        for (int i = 0; i < services; ++i) {
            Traits traits = drawn[size_t(i)];
            traits.closedMs = 0;
            traits.changeAtMs = -1;
            RunOptions o = base;
            o.n = 4;
            o.lines = LinesFor(traits, 5 * 60000);
            o.seed = seed + unsigned(i);
            const Outcome first = RunOnce(traits, o);
            firstRuns.Add(first);
            o.startFrom = first.learnt;
            o.seed += 1000;
            second.Add(RunOnce(traits, o));
        }
        std::printf(
            "\nA second run at the remembered pace (5 min, n=4, no change of rate): %s\n"
            "  (the first runs: %s)\n",
            second.Text().c_str(), firstRuns.Text().c_str());
    }

    // Per-domain refusals on a service without a limit: on against off.
    if (Part("domains")) {
        std::printf("\nDomains refused by themselves, no limit (auto pace on − off):\n");
        for (const auto& [share, rowless, lines] :
             {std::tuple{0.05, false, 400}, std::tuple{0.34, true, 200},
              std::tuple{0.1, false, 2000}, std::tuple{0.1, true, 2000}}) {
            for (const int n : {1, 4, 16}) {
                Traits traits;
                traits.name = "free";
                traits.unlimited = true;
                traits.latencyLo = 2, traits.latencyHi = 8;
                traits.domainShare = share;
                traits.domainRowless = rowless;
                RunOptions o = base;
                o.n = n;
                o.lines = lines;
                const Outcome on = RunOnce(traits, o);
                o.autoPace = false;
                const Outcome off = RunOnce(traits, o);
                std::printf("  %4.0f %% %s, %d lines, n=%d: %.3f s − %.3f s = %+.3f s, lost %d\n",
                            100 * share, rowless ? "row-less" : "403     ", lines, n,
                            double(on.timeMs) / 1000, double(off.timeMs) / 1000,
                            double(on.timeMs - off.timeMs) / 1000, on.lost);
            }
        }
    }

    // A service that refuses every request: the run gives up at its time.
    if (Part("closed")) {
        std::printf("\nA service refusing everything (give up after 30 min), 100 lines, n=4:\n");
        for (const int over : {429, 503, 403, 200}) {
            Traits traits;
            traits.name = "closed";
            traits.over = over;
            traits.retryAfterS = over == 503 ? 30 : -1;
            traits.closedForGood = true;
            RunOptions o = base;
            o.lines = 100;
            const Outcome out = RunOnce(traits, o);
            std::printf(
                "  %d: stopped after %.1f min (%.2f × the give-up time), gave up %s, %d "
                "requests, %d lines failed\n",
                over, double(out.timeMs) / 60000, double(out.timeMs) / 1800000,
                out.gaveUp ? "yes" : "no", out.requests, out.lines - out.lost);
        }
    }

    // A service closed for T at the start: the first answer within 1.5 T.
    if (Part("opens")) {
        std::printf("\nA service that opens after T (5/s, 300 lines, n=4): first answer at\n");
        for (const qint64 closed : {5000, 30000, 120000, 600000}) {
            for (const int over : {429, 403, 200}) {
                Traits traits;
                traits.name = "late";
                traits.rate = 5, traits.burst = 5, traits.over = over;
                traits.closedMs = closed;
                RunOptions o = base;
                o.lines = 300;
                const Outcome out = RunOnce(traits, o);
                std::printf("  T=%llds %d: %.2f T, all answered %s\n", closed / 1000, over,
                            double(out.firstAnswerMs.value_or(-1)) / double(closed),
                            out.answered == out.lines ? "yes" : "no");
            }
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    RunOptions base;
    int seeds = 1, firstSeed = 0, services = 300;
    unsigned familySeed = 1;
    bool family = false;
    QString only;
    PaceTuning& t = base.tuning;
    const std::map<QString, std::function<void(const QString&)>> knobs = {
        {"slowStart", [&](const QString& v) { t.slowStart = v.toInt() != 0; }},
        {"estimateAnswers", [&](const QString& v) { t.estimateAnswers = v.toInt(); }},
        {"backoff", [&](const QString& v) { t.backoff = v.toDouble(); }},
        {"quickAnswers", [&](const QString& v) { t.quickAnswers = v.toInt(); }},
        {"probeAnswers", [&](const QString& v) { t.probeAnswers = v.toInt(); }},
        {"probeGrowth", [&](const QString& v) { t.probeGrowth = v.toDouble(); }},
        {"pauseIntervals", [&](const QString& v) { t.pauseIntervals = v.toInt(); }},
        {"pauseGrowth", [&](const QString& v) { t.pauseGrowth = v.toDouble(); }},
        {"pauseShareOfRefused", [&](const QString& v) { t.pauseShareOfRefused = v.toDouble(); }},
        {"pausesLeftOut", [&](const QString& v) { t.pausesLeftOut = v.toDouble(); }},
        {"domainStrikes", [&](const QString& v) { t.domainStrikes = v.toInt(); }},
        {"throttledStrikes", [&](const QString& v) { t.throttledStrikes = v.toInt(); }},
        {"isolatedWaits", [&](const QString& v) { t.isolatedWaits = v.toInt() != 0; }},
        {"aloneAfterIntervals", [&](const QString& v) { t.aloneAfterIntervals = v.toInt(); }},
        {"lostIsPushBack", [&](const QString& v) { t.lostIsPushBack = v.toInt() != 0; }},
        {"resets", [&](const QString& v) { gResets = v.toDouble(); }},
        {"retries", [&](const QString& v) { gRetries = v.toInt(); }},
        {"verbose", [&](const QString& v) { gVerbose = v.toInt() != 0; }},
        {"seeds", [&](const QString& v) { seeds = v.toInt(); }},
        {"seed",
         [&](const QString& v) {
             firstSeed = v.toInt();
             familySeed = v.toUInt();
         }},
        {"services", [&](const QString& v) { services = v.toInt(); }},
        {"only", [&](const QString& v) { only = v; }},
        {"part", [&](const QString& v) { gPart = v; }},
        {"custom", [&](const QString& v) { gCustom = v; }},
    };
    for (const QString& arg : app.arguments().mid(1)) {
        if (arg == QLatin1String("off")) {
            base.autoPace = false;
            continue;
        }
        if (arg == QLatin1String("family")) {
            family = true;
            continue;
        }
        const auto knob = knobs.find(arg.section(u'=', 0, 0));
        if (knob == knobs.end() || !arg.contains(u'=')) {
            std::fprintf(stderr, "unknown option %s\n", qPrintable(arg));
            return 2;
        }
        knob->second(arg.section(u'=', 1));
    }
    gOnly = only;
    if (!gCustom.isEmpty()) return Custom(base, gCustom);
    if (family) return Family(base, services, familySeed);
    return Profiles(base, seeds, firstSeed, only);
}
