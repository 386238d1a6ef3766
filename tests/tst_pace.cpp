// The run's automatic pace (RunPace) and the decision of what a run asks
// next and when (RunPlan), with the time passed in: no clock, no widgets.
#include <QtTest>
#include <functional>
#include <optional>
#include <vector>

#include "core/RunPace.h"
#include "core/RunPlan.h"
#include "core/RunRecord.h"
#include "core/RunSchedule.h"
#include "core/TextLines.h"

using Kesta::Result;

Q_DECLARE_METATYPE(RunSettings)

namespace {

Result Answer() {
    Result r;
    r.outcome = Kesta::Outcome::Filed;
    r.filing = QStringLiteral("京ICP备1号");
    return r;
}
// A result without an answer: an HTTP status, a reset connection for 0, a
// page without the details row for 200.
Result NoAnswer(int status, int retryAfterS = -1) {
    Result r;
    r.reason = status == 0     ? Kesta::Reason::ConnectionLost
               : status == 200 ? Kesta::Reason::NoDetailsRow
                               : Kesta::Reason::HttpStatus;
    if (r.reason == Kesta::Reason::HttpStatus) r.httpStatus = status;
    r.retryAfterS = retryAfterS;
    return r;
}

TextLines List(int lines) {
    TextLines list;
    for (int i = 0; i < lines; ++i) list.Append(QStringLiteral("d%1.cn").arg(i));
    return list;
}

// The service, by the request's number in the run (0 first), its line and
// the time it is asked.
using Serve = std::function<Result(int k, int entry, qint64 t)>;

// A front end in virtual time: `width` lookups at most, each taking
// `latencyMs`; what a front end does with each step and verdict. Keeps
// every start and every verdict.
struct Drive {
    struct Start {
        qint64 t;
        int entry;
    };
    std::vector<Start> starts;
    int done = 0;     // verdicts that step the bar
    int refused = 0;  // verdicts that send a line back
    bool complete = false;
    qint64 end = 0;

    // `decide` is the plan, or the loop of today's front ends.
    void Run(RunRecord& record, int width, qint64 latencyMs, const Serve& serve,
             const std::function<RunPlan::Step(qint64)>& next,
             const std::function<void(const RunPlan::Step&, qint64)>& started,
             const std::function<RunPlan::Verdict(int, const Result&, qint64)>& took,
             qint64 untilMs = 24 * 3600 * 1000) {
        struct Out {
            qint64 end;
            int entry;
            Result result;
        };
        std::vector<Out> out;
        qint64 wake = -1;  // none
        qint64 now = 0;
        for (;;) {
            while (int(out.size()) < width) {
                const RunPlan::Step step = next(now);
                if (step.kind == RunPlan::Kind::Ask) {
                    started(step, now);
                    out.push_back(
                        {now + latencyMs, step.entry, serve(int(starts.size()), step.entry, now)});
                    starts.push_back({now, step.entry});
                    continue;
                }
                if (step.kind == RunPlan::Kind::Wait) wake = now + step.waitMs;
                if (step.kind == RunPlan::Kind::Complete) {
                    complete = true;
                    end = now;
                    return;
                }
                break;
            }
            // The next event: the earliest lookup to end, else the wait.
            auto first = std::min_element(out.begin(), out.end(),
                                          [](const Out& a, const Out& b) { return a.end < b.end; });
            if (first != out.end() && (wake < 0 || first->end <= wake)) {
                now = first->end;
                const Out o = *first;
                out.erase(first);
                record.SetOutcome(o.entry, o.result);
                const RunPlan::Verdict v = took(o.entry, o.result, now);
                done += v.done;
                refused += v.refused;
            } else if (wake >= 0) {
                now = std::max(now, wake);
                wake = -1;
            } else {
                return;  // stuck: nothing out, nothing to wait for
            }
            if (now > untilMs) return;
        }
    }

    void Run(RunPlan& plan, RunRecord& record, int width, qint64 latencyMs, const Serve& serve,
             qint64 untilMs = 24 * 3600 * 1000) {
        Run(
            record, width, latencyMs, serve, [&](qint64 t) { return plan.Next(t); },
            [&](const RunPlan::Step& s, qint64 t) { plan.Started(s, t); },
            [&](int e, const Result& r, qint64 t) { return plan.Took(e, r, t); }, untilMs);
    }

    // Gaps between the starts from the `from`-th on.
    qint64 LeastGapFrom(size_t from) const {
        qint64 least = std::numeric_limits<qint64>::max();
        for (size_t i = std::max<size_t>(from, 1); i < starts.size(); ++i)
            least = std::min(least, starts[i].t - starts[i - 1].t);
        return least;
    }
};

// domvela-cli's loop before RunPlan (BatchRun::Pump and TakeResults over
// RunSchedule), as the reference that auto pace off must reproduce.
struct TodayLoop {
    RunRecord& record;
    RunSchedule schedule;
    int cursor = 0;
    RunPlan::Step Next(qint64 now) {
        RunPlan::Step step;
        if (schedule.NextDueAt() && *schedule.NextDueAt() <= now) {
            if (const qint64 d = schedule.StartDelay(now); d > 0) {
                step.kind = RunPlan::Kind::Wait;
                step.waitMs = d;
                return step;
            }
            step.kind = RunPlan::Kind::Ask;
            step.entry = *schedule.TakeDue(now);
            step.retry = true;
            return step;
        }
        const int entry = record.NextToAsk(cursor);
        if (entry < 0) {
            if (const auto due = schedule.NextDueAt()) {
                step.kind = RunPlan::Kind::Wait;
                step.waitMs = *due - now;
            }
            return step;
        }
        if (const qint64 d = schedule.StartDelay(now); d > 0) {
            step.kind = RunPlan::Kind::Wait;
            step.waitMs = d;
            return step;
        }
        step.kind = RunPlan::Kind::Ask;
        step.entry = entry;
        return step;
    }
    void Started(const RunPlan::Step& step, qint64 now) {
        if (step.entry < record.Dispatched()) {
            record.MarkAsked(step.entry);
        } else {
            record.Dispatch();
        }
        if (!step.retry) cursor = step.entry + 1;
        schedule.Started(now);
    }
    RunPlan::Verdict Took(int entry, const Result& r, qint64 now) {
        RunPlan::Verdict v;
        v.again = r.outcome == Kesta::Outcome::NoAnswer && schedule.Failed(entry, r, now);
        v.done = !v.again;
        return v;
    }
};

// A token bucket of `perSecond` and `burst`; past it `status` (429, 403, or
// 200 for a page without the details row), with a Retry-After where given.
// Domains in `own` are refused 403 by themselves whenever the bucket answers.
struct Bucket {
    double perSecond = 5;
    double burst = 5;
    int status = 429;
    int retryAfterS = -1;
    std::vector<int> own;
    double tokens = -1;
    qint64 last = 0;
    int refused = 0;
    Result operator()(int, int entry, qint64 t) {
        if (tokens < 0) tokens = burst;
        tokens = std::min(burst, tokens + perSecond * double(t - last) / 1000);
        last = t;
        if (tokens < 1) {
            ++refused;
            return NoAnswer(status, retryAfterS);
        }
        tokens -= 1;
        if (std::find(own.begin(), own.end(), entry) != own.end()) return NoAnswer(403);
        return Answer();
    }
};

}  // namespace

class TestPace : public QObject {
    Q_OBJECT
private slots:
    // With auto pace off the plan asks what today's loop asks, at the same
    // times: the least interval, the retries and their waits, n at once.
    void autoPaceOffIsTodaysSchedule_data() {
        QTest::addColumn<RunSettings>("settings");
        QTest::addColumn<int>("slotCount");
        QTest::addColumn<QString>(
            "script");  // per request number: a answer, r 429+RA, x reset, f 404
        QTest::newRow("defaults, all at once") << RunSettings{} << 4 << "aaaaaaaaaa";
        QTest::newRow("defaults, refusals not retried") << RunSettings{} << 4 << "arrraafaax";
        QTest::newRow("interval") << RunSettings{0.5, 0, 10} << 3 << "aaaraaaa";
        QTest::newRow("retries with waits and Retry-After")
            << RunSettings{0, 3, 2} << 2 << "rxrrafxaraaxaaa";
        QTest::newRow("interval and retries") << RunSettings{1.2, 2, 1} << 4 << "xxrafaxxraa";
    }
    void autoPaceOffIsTodaysSchedule() {
        QFETCH(RunSettings, settings);
        QFETCH(int, slotCount);
        QFETCH(QString, script);
        const Serve serve = [&](int k, int, qint64) {
            switch (k < script.size() ? script[k].toLatin1() : 'a') {
                case 'r':
                    return NoAnswer(429, 3);
                case 'x':
                    return NoAnswer(0);
                case 'f':
                    return NoAnswer(404);
                default:
                    return Answer();
            }
        };
        RunRecord planned, today;
        planned.Start(List(8));
        today.Start(List(8));
        RunPlan plan(planned);
        plan.Begin(settings, false, slotCount, 8);
        TodayLoop loop{today, RunSchedule(settings)};
        Drive a, b;
        a.Run(plan, planned, slotCount, 100, serve);
        b.Run(
            today, slotCount, 100, serve, [&](qint64 t) { return loop.Next(t); },
            [&](const RunPlan::Step& s, qint64 t) { loop.Started(s, t); },
            [&](int e, const Result& r, qint64 t) { return loop.Took(e, r, t); });
        QVERIFY(a.complete);
        QCOMPARE(a.starts.size(), b.starts.size());
        for (size_t i = 0; i < a.starts.size(); ++i) {
            QCOMPARE(a.starts[i].entry, b.starts[i].entry);
            QCOMPARE(a.starts[i].t, b.starts[i].t);
        }
        QCOMPARE(a.done, 8);
        QCOMPARE(a.done, b.done);
        QCOMPARE(planned.AnsweredCount(), today.AnsweredCount());
        QCOMPARE(a.refused, 0);
    }

    // No push-back: no delay and no pause, whatever the count; the first
    // wave grows by one for each answer (slow start), all n at once with
    // auto pace off.
    void noPushBackNoDelay() {
        RunRecord record;
        record.Start(List(40));
        RunPlan plan(record);
        plan.Begin(RunSettings{}, true, 8, 40);
        Drive d;
        d.Run(plan, record, 8, 100, [](int, int, qint64) { return Answer(); });
        QVERIFY(d.complete);
        QCOMPARE(record.AnsweredCount(), 40);
        QVERIFY(!plan.Pace().Paced());
        QVERIFY(plan.PaceStatus(d.end).isEmpty());
        // 1 at 0, 2 at 100, 4 at 200, then all 8 width.
        QCOMPARE(d.starts[0].t, 0);
        QCOMPARE(d.starts[1].t, 100);
        QCOMPARE(d.starts[2].t, 100);
        QCOMPARE(d.starts[3].t, 200);
        QCOMPARE(d.end, 800);  // 1+2+4+8+8+8+8 = 39 by 600, the 40th at 700

        RunRecord off;
        off.Start(List(8));
        RunPlan unpaced(off);
        unpaced.Begin(RunSettings{}, false, 8, 8);
        Drive all;
        all.Run(unpaced, off, 8, 100, [](int, int, qint64) { return Answer(); });
        QCOMPARE(all.starts.back().t, 0);
        QCOMPARE(all.end, 100);
    }

    // A service refusing everyone for a while: every line refused then goes
    // back, uses no retry, does not step the bar; no lookup starts during the
    // pause, which is at least the Retry-After, for the whole run; then the
    // run goes on paced and every line is answered.
    // A refusal pauses every start for at least its Retry-After, else for at
    // least a round trip; a 403 between two answers may be the domain's own,
    // so the pace reacts to the second refusal in a row.
    void refusalPausesTheRun_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("retryAfterS");
        QTest::addColumn<qint64>("leastPauseMs");
        QTest::addColumn<int>("reactsTo");  // which refusal, from 1
        QTest::newRow("429 with Retry-After") << 429 << 5 << qint64(5000) << 1;
        QTest::newRow("503 without") << 503 << -1 << qint64(100) << 1;
        QTest::newRow("403") << 403 << -1 << qint64(100) << 2;
        QTest::newRow("Retry-After on another status") << 500 << 7 << qint64(7000) << 1;
    }
    void refusalPausesTheRun() {
        QFETCH(int, status);
        QFETCH(int, retryAfterS);
        QFETCH(qint64, leastPauseMs);
        QFETCH(int, reactsTo);
        RunRecord record;
        record.Start(List(30));
        RunPlan plan(record);
        RunSettings settings;
        settings.retries = 1;  // never used by a refused line
        plan.Begin(settings, true, 4, 30);
        // Answers for the first 6 requests, then refusals for 1.5 s.
        std::optional<qint64> firstRefusal;
        std::vector<qint64> refusals;
        const Serve serve = [&](int k, int, qint64 t) {
            if (k < 6) return Answer();
            if (!firstRefusal) firstRefusal = t;
            if (t < *firstRefusal + 1500) {
                refusals.push_back(t);
                return NoAnswer(status, retryAfterS);
            }
            return Answer();
        };
        Drive d;
        d.Run(plan, record, 4, 100, serve);
        QVERIFY(d.complete);
        QCOMPARE(record.AnsweredCount(), 30);
        QCOMPARE(d.done, 30);
        QVERIFY(d.refused > 0);
        QVERIFY(plan.Pace().Paced());
        // Nothing started within the pause after the refusal it reacted to
        // came back (each request takes 100 ms).
        QVERIFY(int(refusals.size()) >= reactsTo);
        const qint64 refusedBack = refusals[size_t(reactsTo - 1)] + 100;
        for (const Drive::Start& s : d.starts)
            QVERIFY2(s.t <= refusedBack || s.t >= refusedBack + leastPauseMs,
                     qPrintable(QString::number(s.t)));
    }

    // A block: refused again right after the pause, before any answer, the
    // pause grows, but never past half the time refused so far (a block
    // that ends is seen within half again its length), up to an hour; the
    // rate is cut once.
    void blockPauseGrowsWithTheRefusal() {
        RunPace pace;
        pace.Restart(0, 4);
        qint64 t = 0;
        for (int i = 0; i < 10; ++i, t += 200) {
            pace.Started(t);
            pace.Answered(t, t + 100);
        }
        pace.Started(t);
        pace.PushedBack(t, t + 100, RunPace::Cause::Forbidden, -1);
        QCOMPARE(pace.LastCause(), RunPace::Cause::Forbidden);
        const qint64 refusedFrom = t + 100;
        const qint64 interval = pace.IntervalMs(t + 100);
        qint64 pause = *pace.PausedUntil(t + 100) - (t + 100);
        QVERIFY(pause >= 100);  // at least a round trip
        t += 100;
        for (int i = 0; i < 60; ++i) {
            const qint64 resume = *pace.PausedUntil(t);
            QCOMPARE(pace.StartDelay(t), resume - t);
            QCOMPARE(pace.StartDelay(resume), 0);
            pace.Started(resume);
            t = resume + 100;
            pace.PushedBack(resume, t, RunPace::Cause::Forbidden, -1);
            const qint64 next = *pace.PausedUntil(t) - t;
            QVERIFY2(next >= pause, qPrintable(QString::number(i)));
            QVERIFY2(next <= std::max(pause, (t - refusedFrom) / 2),
                     qPrintable(QString::number(i)));
            pause = next;
        }
        QVERIFY(pause > 60 * 1000);
        QVERIFY(pause <= RunPace::kMaxPauseMs);
        // The rate stayed as first cut, the climb from the resume aside.
        QVERIFY(pace.IntervalMs(*pace.PausedUntil(t)) >= interval * 9 / 10);
        // An answer after the block: the next push-back is a new one, its
        // pause a few intervals of the slowest pace at most.
        const qint64 resume = *pace.PausedUntil(t);
        pace.Started(resume);
        pace.Answered(resume, resume + 100);
        pace.Started(resume + 1000);
        pace.PushedBack(resume + 1000, resume + 1100, RunPace::Cause::Throttled, -1);
        QVERIFY(*pace.PausedUntil(resume + 1100) - (resume + 1100) <=
                pace.Tunings().pauseIntervals * pace.Tunings().slowestIntervalMs);
    }

    // Refusals of requests sent before the reaction are the same push-back:
    // the rate is cut once, only a longer Retry-After lengthens the pause.
    void oneReactionPerPushBack() {
        RunPace pace;
        pace.Restart(0, 8);
        for (int i = 0; i < 20; ++i) {
            pace.Started(i * 100);
            pace.Answered(i * 100, i * 100 + 50);
        }
        for (int i = 0; i < 4; ++i) pace.Started(2000);
        pace.PushedBack(2000, 2100, RunPace::Cause::Throttled, 2);
        const qint64 interval = pace.IntervalMs(2100);
        QCOMPARE(*pace.PausedUntil(2100), 4100);
        pace.PushedBack(2000, 2150, RunPace::Cause::Throttled, 1);
        pace.PushedBack(2000, 2160, RunPace::Cause::Throttled, -1);
        QCOMPARE(*pace.PausedUntil(2160), 4100);
        pace.PushedBack(2000, 2200, RunPace::Cause::Throttled, 3);
        QCOMPARE(*pace.PausedUntil(2200), 5200);
        QCOMPARE(pace.IntervalMs(2200), interval);
        QCOMPARE(pace.PushBacks(), 1);
    }

    // After a cut the rate is below the rate the service answered, climbs
    // back to it and then probes above it; never faster than the least
    // interval.
    void probeUpward_data() {
        QTest::addColumn<qint64>("leastMs");
        QTest::newRow("no least interval") << qint64(0);
        QTest::newRow("least interval above the service's") << qint64(400);
    }
    void probeUpward() {
        QFETCH(qint64, leastMs);
        RunPace pace;
        pace.Restart(leastMs, 4);
        // Answered at 5 a second for 10 s, then refused.
        qint64 t = 0;
        for (; t < 10000; t += 200) {
            pace.Started(t);
            pace.Answered(t, t + 100);
        }
        pace.Started(t);
        pace.PushedBack(t, t + 100, RunPace::Cause::Throttled, 1);
        const qint64 resume = *pace.PausedUntil(t + 100);
        const qint64 first = pace.IntervalMs(resume);
        QVERIFY2(first > 200 && first <= std::max<qint64>(250, leastMs),
                 qPrintable(QString::number(first)));
        qint64 last = first;
        for (qint64 s = resume; s < resume + 60000; s += 1000) {
            const qint64 interval = pace.IntervalMs(s);
            QVERIFY(interval <= last);
            QVERIFY(interval >= std::max<qint64>(leastMs, 1));
            last = interval;
        }
        // A minute on, the probe is above the rate answered before.
        QCOMPARE(last, std::max<qint64>(leastMs, last));
        if (leastMs == 0) QVERIFY2(last < 200, qPrintable(QString::number(last)));
        if (leastMs > 0) QCOMPARE(pace.IntervalMs(resume), leastMs);
    }

    // A line refused while other lines are answered is the service refusing
    // that domain: once it has been refused after answers came, twice, it
    // fails as today, with its reason and its retries; the run completes.
    void refusedLineWhileOthersAnswered() {
        RunRecord record;
        record.Start(List(12));
        RunPlan plan(record);
        RunSettings settings;
        settings.retries = 1;
        settings.retryWaitS = 1;
        plan.Begin(settings, true, 2, 12);
        const Serve serve = [](int, int entry, qint64) {
            return entry == 3 ? NoAnswer(403) : Answer();
        };
        Drive d;
        d.Run(plan, record, 2, 100, serve);
        QVERIFY(d.complete);
        QCOMPARE(record.AnsweredCount(), 11);
        QCOMPARE(d.done, 12);
        QCOMPARE(record.OutcomeOf(3), Kesta::Outcome::NoAnswer);
        QCOMPARE(record.HttpStatusOf(3), 403);
        int asked = 0;
        for (const Drive::Start& s : d.starts) asked += s.entry == 3;
        // Refused, then refused twice with answers between: it fails (a 403
        // is not retried).
        QCOMPARE(asked, 3);

        // A 429 of one domain uses its retries once it is the domain's: a
        // 429 is taken for the service's three times more.
        RunRecord again;
        again.Start(List(12));
        RunPlan retried(again);
        retried.Begin(settings, true, 2, 12);
        Drive r;
        r.Run(retried, again, 2, 100,
              [](int, int entry, qint64) { return entry == 3 ? NoAnswer(429) : Answer(); });
        QVERIFY(r.complete);
        asked = 0;
        for (const Drive::Start& s : r.starts) asked += s.entry == 3;
        QCOMPARE(asked, 4 + 1);
        QCOMPARE(again.HttpStatusOf(3), 429);
    }

    // Pages without the details row are a block page served as an answer
    // when they come for every line, a domain's own page when only its line
    // gets one: every line of the block is answered in the end, none fails
    // by it; the domain's own page fails as without the pace.
    void blankPagesAfterAnswersAreABlock() {
        RunRecord record;
        record.Start(List(20));
        RunPlan plan(record);
        plan.Begin(RunSettings{}, true, 1, 20);
        std::optional<qint64> blockFrom;
        const Serve serve = [&](int k, int entry, qint64 t) {
            if (entry == 1) return NoAnswer(200);  // a domain's own blank page
            if (k == 6 && !blockFrom) blockFrom = t;
            if (blockFrom && t < *blockFrom + 5000) return NoAnswer(200);
            return Answer();
        };
        Drive d;
        d.Run(plan, record, 1, 100, serve);
        QVERIFY(d.complete);
        QCOMPARE(record.OutcomeOf(1), Kesta::Outcome::NoAnswer);
        QCOMPARE(record.ReasonOf(1), Kesta::Reason::NoDetailsRow);
        QCOMPARE(record.AnsweredCount(), 20 - 1);
        QVERIFY(d.refused > 0);
        QCOMPARE(plan.Pace().LastCause(), RunPace::Cause::Forbidden);
    }

    // Junk lines in a list (no host name) get pages without the details row
    // as their own answer: however many, they never pause the run.
    void junkLinesAreNoBlock() {
        TextLines list;
        for (int i = 0; i < 30; ++i)
            list.Append(i % 2 ? QStringLiteral("junk line %1").arg(i)
                              : QStringLiteral("d%1.cn").arg(i));
        RunRecord record;
        record.Start(list);
        RunPlan plan(record);
        plan.Begin(RunSettings{}, true, 2, 30);
        Drive d;
        d.Run(plan, record, 2, 100,
              [](int, int entry, qint64) { return entry % 2 ? NoAnswer(200) : Answer(); });
        QVERIFY(d.complete);
        QCOMPARE(d.refused, 0);
        QCOMPARE(record.AnsweredCount(), 15);
        QCOMPARE(int(d.starts.size()), 30);
    }

    // 开始 asks the list's lines in order as long as the list has them, also
    // lines added during the run; 继续查询 only the lines without an answer
    // whose failure may mend (a lost connection here).
    void listOrderAndUnanswered() {
        RunRecord record;
        record.Start(List(3));
        RunPlan plan(record);
        int listLines = 3;
        plan.Begin(RunSettings{}, true, 2, 3, [&] { return listLines; });
        Drive d;
        int served = 0;
        d.Run(plan, record, 2, 100, [&](int, int entry, qint64) {
            if (++served == 2) listLines = 5;  // lines typed during the run
            return entry == 2 ? NoAnswer(0) : Answer();
        });
        QVERIFY(d.complete);
        QCOMPARE(record.Count(), 5);
        QCOMPARE(int(d.starts.size()), 5);

        plan.Begin(RunSettings{}, true, 2, record.ToAskCount());
        Drive more;
        more.Run(plan, record, 2, 100, [](int, int, qint64) { return Answer(); });
        QVERIFY(more.complete);
        QCOMPARE(int(more.starts.size()), 1);
        QCOMPARE(more.starts[0].entry, 2);
        QCOMPARE(record.AnsweredCount(), 5);
    }

    // 结束: nothing more starts, refused lines and retries are dropped, the
    // lookups out end as done and then the run is complete.
    void stop() {
        RunRecord record;
        record.Start(List(10));
        RunPlan plan(record);
        plan.Begin(RunSettings{0, 3, 1}, true, 4, 10);
        RunPlan::Step step = plan.Next(0);
        QCOMPARE(step.kind, RunPlan::Kind::Ask);
        plan.Started(step, 0);
        const RunPlan::Verdict v = plan.Took(step.entry, NoAnswer(429, 5), 100);
        QVERIFY(v.refused && v.again && !v.done);
        QCOMPARE(plan.Next(100).kind, RunPlan::Kind::Wait);
        QCOMPARE(plan.PaceStatus(100), QStringLiteral("服务限流,暂停5秒后继续"));
        QCOMPARE(plan.WaitingRetries(), 1);
        // The next line goes first (one at a time again: the service has
        // answered nothing yet), then the refused one.
        step = plan.Next(5100);
        QCOMPARE(step.kind, RunPlan::Kind::Ask);
        QCOMPARE(step.entry, 1);
        plan.Started(step, 5100);
        QCOMPARE(plan.Next(5100).kind, RunPlan::Kind::Busy);
        QVERIFY(plan.Took(1, Answer(), 5200).done);
        step = plan.Next(5200);
        QCOMPARE(step.entry, 0);
        plan.Started(step, 5200);
        plan.Stop();
        QCOMPARE(plan.Next(5200).kind, RunPlan::Kind::Busy);
        QVERIFY(plan.PaceStatus(5200).isEmpty());
        QVERIFY(plan.Took(0, NoAnswer(503), 5300).done);
        // domvela-cli's queued lookups that never began, at a stop.
        plan.Begin(RunSettings{}, false, 4, 10);
        std::vector<int> out;
        for (int i = 0; i < 3; ++i) {
            step = plan.Next(6000);
            plan.Started(step, 6000);
            out.push_back(step.entry);
        }
        plan.Stop();
        plan.Dropped(out[1]);
        plan.Dropped(out[2]);
        QCOMPARE(plan.Next(6000).kind, RunPlan::Kind::Busy);
        QVERIFY(plan.Took(out[0], Answer(), 6100).done);
        QCOMPARE(plan.Next(6100).kind, RunPlan::Kind::Complete);
    }

    // domvela-cli's queued lookups taken back before they began, while the
    // pace pauses: asked first, in their order, and each line once.
    void returnedBeforeItBegan() {
        RunRecord record;
        record.Start(List(5));
        RunPlan plan(record);
        plan.Begin(RunSettings{}, false, 4, 5);
        for (int i = 0; i < 3; ++i) plan.Started(plan.Next(0), 0);
        QCOMPARE(plan.Out(), 3);
        plan.Returned(2);
        plan.Returned(1);
        plan.Returned(4);  // never out: nothing
        QCOMPARE(plan.Out(), 1);
        std::vector<int> asked;
        for (RunPlan::Step step = plan.Next(10); step.kind == RunPlan::Kind::Ask;
             step = plan.Next(10)) {
            plan.Started(step, 10);
            asked.push_back(step.entry);
        }
        QCOMPARE(asked, (std::vector<int>{1, 2, 3, 4}));
        for (const int entry : {0, 1, 2, 3, 4}) QVERIFY(plan.Took(entry, Answer(), 20).done);
        QCOMPARE(plan.Next(20).kind, RunPlan::Kind::Complete);
        QCOMPARE(plan.Done(), 5);
    }

    void texts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("paced") << PaceText::Paced(1500) << "服务限流,每1.5秒查询1个";
        QTest::newRow("paced whole seconds") << PaceText::Paced(2000) << "服务限流,每2秒查询1个";
        QTest::newRow("paused, refused")
            << PaceText::Paused(RunPace::Cause::Forbidden, 29500) << "服务拒绝访问,暂停30秒后继续";
        QTest::newRow("paused, throttled")
            << PaceText::Paused(RunPace::Cause::Throttled, 1000) << "服务限流,暂停1秒后继续";
        QTest::newRow("left, minutes") << PaceText::TimeLeft(200000) << "预计剩余3分20秒";
        QTest::newRow("left, seconds") << PaceText::TimeLeft(45000) << "预计剩余45秒";
        QTest::newRow("left, whole minutes") << PaceText::TimeLeft(120000) << "预计剩余2分";
        QTest::newRow("left, hours") << PaceText::TimeLeft(3900000) << "预计剩余1小时5分";
    }
    void texts() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    // While paced, the status says the rate and the time left.
    void pacedStatus() {
        RunRecord record;
        record.Start(List(100));
        RunPlan plan(record);
        plan.Begin(RunSettings{}, true, 1, 100);
        Drive d;
        d.Run(
            plan, record, 1, 100,
            [](int k, int, qint64) { return k == 20 ? NoAnswer(429, 1) : Answer(); }, 6000);
        const QString status = plan.PaceStatus(6000);
        QVERIFY2(status.startsWith(QStringLiteral("服务限流,每")) &&
                     status.contains(QStringLiteral(" 预计剩余")),
                 qPrintable(status));
        QVERIFY(plan.TimeLeftMs(6000) > 0);
    }

    void causes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("retryAfterS");
        QTest::addColumn<int>("cause");
        QTest::newRow("429") << 429 << -1 << int(RunPace::Cause::Throttled);
        QTest::newRow("503") << 503 << -1 << int(RunPace::Cause::Throttled);
        QTest::newRow("403") << 403 << -1 << int(RunPace::Cause::Forbidden);
        QTest::newRow("500 with Retry-After") << 500 << 10 << int(RunPace::Cause::Throttled);
        QTest::newRow("500") << 500 << -1 << int(RunPace::Cause::None);
        QTest::newRow("404") << 404 << -1 << int(RunPace::Cause::None);
        QTest::newRow("reset") << 0 << -1 << int(RunPace::Cause::None);
        QTest::newRow("blank page") << 200 << -1 << int(RunPace::Cause::None);
    }
    void causes() {
        QFETCH(int, status);
        QFETCH(int, retryAfterS);
        QFETCH(int, cause);
        QCOMPARE(int(RunPace::CauseOf(NoAnswer(status, retryAfterS))), cause);
        QCOMPARE(int(RunPace::CauseOf(Answer())), int(RunPace::Cause::None));
    }

    // Time constants come from what the run measures: one service at a
    // quarter, once, four and ten times its speed (its rate up, its latency
    // down) takes about the same multiple of its own limit time.
    void sameServiceAtFourSpeeds() {
        std::vector<double> ratios;
        for (const double speed : {0.25, 1.0, 4.0, 10.0}) {
            Bucket bucket{4 * speed, 8};
            const int lines = int(8 + bucket.perSecond * 240);  // 4 minutes at the limit
            RunRecord record;
            record.Start(List(lines));
            RunPlan plan(record);
            plan.Begin(RunSettings{}, true, 4, lines);
            Drive d;
            d.Run(plan, record, 4, qint64(100 / speed), std::ref(bucket));
            QVERIFY(d.complete);
            QCOMPARE(record.AnsweredCount(), lines);
            const double limitS = double(lines - 8) / bucket.perSecond;
            ratios.push_back(double(d.end) / 1000 / limitS);
            QVERIFY2(bucket.refused < lines / 10, qPrintable(QString::number(bucket.refused)));
        }
        const auto [least, most] = std::minmax_element(ratios.begin(), ratios.end());
        QVERIFY2(*most < 1.6 && *most / *least < 1.25, qPrintable(QStringLiteral("%1 %2 %3 %4")
                                                                      .arg(ratios[0])
                                                                      .arg(ratios[1])
                                                                      .arg(ratios[2])
                                                                      .arg(ratios[3])));
    }

    // A domain the service refuses by itself beside the service's own
    // limit: it ends with its reason, every other line is answered, and the
    // run takes about as long as without it.
    void domainRefusalBesideTheService() {
        const auto run = [](std::vector<int> own, RunRecord& record) {
            Bucket bucket{5, 5, 429, 1, std::move(own)};
            record.Start(List(400));
            RunPlan plan(record);
            plan.Begin(RunSettings{}, true, 4, 400);
            Drive d;
            d.Run(plan, record, 4, 100, std::ref(bucket));
            return d.complete ? d.end : -1;
        };
        RunRecord plain, withOwn;
        const qint64 without = run({}, plain);
        const qint64 with = run({7, 150, 399}, withOwn);
        QVERIFY(without > 0 && with > 0);
        QCOMPARE(withOwn.AnsweredCount(), 400 - 3);
        for (const int e : {7, 150, 399}) QCOMPARE(withOwn.HttpStatusOf(e), 403);
        QVERIFY2(double(with) < 1.1 * double(without),
                 qPrintable(QStringLiteral("%1 against %2").arg(with).arg(without)));
    }

    // At the edge of a limit a line sent back can meet the empty bucket at
    // each of its asks while the lines around it are answered, as a
    // domain's own page would: before it ends so, it is asked alone, and
    // answered then. A domain's own page stays its own.
    void pageAtTheEdgeIsAskedAlone() {
        RunRecord record;
        record.Start(List(20));
        RunPlan plan(record);
        plan.Begin(RunSettings{}, true, 4, 20);
        plan.StartFrom(20);  // paced from the start
        int out = 0;
        int alone = 0;  // asks of line 5 with nothing else out
        const Serve serve = [&](int, int entry, qint64) {
            if (entry == 9) return NoAnswer(200);
            if (entry == 5) {
                if (out > 1) return NoAnswer(200);
                ++alone;
            }
            return Answer();
        };
        Drive d;
        d.Run(
            record, 4, 100, serve, [&](qint64 t) { return plan.Next(t); },
            [&](const RunPlan::Step& step, qint64 t) {
                ++out;
                plan.Started(step, t);
            },
            [&](int e, const Result& r, qint64 t) {
                --out;
                return plan.Took(e, r, t);
            });
        QVERIFY(d.complete);
        QCOMPARE(alone, 1);
        QCOMPARE(record.OutcomeOf(5), Kesta::Outcome::Filed);
        QCOMPARE(record.ReasonOf(9), Kesta::Reason::NoDetailsRow);
        QCOMPARE(record.AnsweredCount(), 19);
        QCOMPARE(d.done, 20);
    }

    // The last line left gets a page without the details row: nothing else
    // is left to ask, so a line answered before is asked again (a probe);
    // answered, the page is the domain's own and the run completes at once.
    void lastLineOwnPageIsToldByAProbe() {
        RunRecord record;
        record.Start(List(6));
        RunPlan plan(record);
        plan.Begin(RunSettings{}, true, 1, 6);
        int probes = 0;
        const Serve serve = [&](int, int entry, qint64) {
            return entry == 5 ? NoAnswer(200) : Answer();
        };
        Drive d;
        d.Run(
            record, 1, 100, serve, [&](qint64 t) { return plan.Next(t); },
            [&](const RunPlan::Step& step, qint64 t) {
                probes += step.probe;
                if (step.probe) QVERIFY(record.OutcomeOf(step.entry) == Kesta::Outcome::Filed);
                plan.Started(step, t);
            },
            [&](int e, const Result& r, qint64 t) { return plan.Took(e, r, t); });
        QVERIFY(d.complete);
        QVERIFY(probes > 0);
        QCOMPARE(record.AnsweredCount(), 5);
        QCOMPARE(record.ReasonOf(5), Kesta::Reason::NoDetailsRow);
        QVERIFY2(d.end < 5000, qPrintable(QString::number(d.end)));
    }

    // A service closed at first answers within half again the time it was
    // closed; one closed for good makes the run stop by itself at the
    // give-up time, its lines not asked rather than failed.
    void closedForAWhileAndForGood_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("429") << 429;
        QTest::newRow("403") << 403;
        QTest::newRow("block page") << 200;
    }
    void closedForAWhileAndForGood() {
        QFETCH(int, status);
        for (const qint64 closedMs : {qint64(20000), qint64(300000)}) {
            RunRecord record;
            record.Start(List(50));
            RunPlan plan(record);
            plan.Begin(RunSettings{}, true, 4, 50);
            std::optional<qint64> firstAnswer;
            Drive d;
            d.Run(plan, record, 4, 100, [&](int, int, qint64 t) {
                if (t < closedMs) return NoAnswer(status);
                if (!firstAnswer) firstAnswer = t;
                return Answer();
            });
            QVERIFY(d.complete);
            QCOMPARE(record.AnsweredCount(), 50);
            QVERIFY2(*firstAnswer <= closedMs * 3 / 2, qPrintable(QString::number(*firstAnswer)));
        }
        RunRecord record;
        record.Start(List(50));
        RunPlan plan(record);
        RunSettings settings;
        settings.giveUpMin = 10;
        plan.Begin(settings, true, 4, 50);
        Drive d;
        d.Run(plan, record, 4, 100, [&](int, int, qint64) { return NoAnswer(status); });
        QVERIFY(d.complete);
        QVERIFY(plan.GaveUp());
        QVERIFY2(d.end >= 600000 && d.end <= 660000, qPrintable(QString::number(d.end)));
        QCOMPARE(record.AnsweredCount(), 0);
        QCOMPARE(record.NoAnswerCount(), 0);
        QCOMPARE(record.ToAskCount(), 50);
        QVERIFY(int(d.starts.size()) < 100);
    }

    // The rate a paced run learnt is the service's; a run started from it
    // is paced from its first request, and a run that was never refused
    // learnt nothing.
    void rememberedPace() {
        Bucket first{5, 5};
        RunRecord record;
        record.Start(List(600));
        RunPlan plan(record);
        plan.Begin(RunSettings{}, true, 4, 600);
        Drive d;
        d.Run(plan, record, 4, 100, std::ref(first));
        QVERIFY(d.complete);
        const double learnt = plan.Pace().LearntRate(d.end);
        QVERIFY2(learnt > 4 && learnt < 6, qPrintable(QString::number(learnt)));

        Bucket second{5, 5};
        RunRecord again;
        again.Start(List(600));
        RunPlan next(again);
        next.Begin(RunSettings{}, true, 4, 600);
        next.StartFrom(learnt);
        QVERIFY(next.Pace().Paced());
        Drive e;
        e.Run(next, again, 4, 100, std::ref(second));
        QVERIFY(e.complete);
        QCOMPARE(again.AnsweredCount(), 600);
        QVERIFY2(second.refused <= 6, qPrintable(QString::number(second.refused)));
        QVERIFY2(e.starts[4].t - e.starts[0].t >= qint64(3 * 1000 / learnt),
                 qPrintable(QString::number(e.starts[4].t)));
        QVERIFY2(double(e.end) < 1.05 * (595 / 5.0) * 1000, qPrintable(QString::number(e.end)));

        RunRecord free;
        free.Start(List(20));
        RunPlan unpaced(free);
        unpaced.Begin(RunSettings{}, true, 4, 20);
        Drive f;
        f.Run(unpaced, free, 4, 100, [](int, int, qint64) { return Answer(); });
        QCOMPARE(unpaced.Pace().LearntRate(f.end), 0.0);
    }
};

QTEST_GUILESS_MAIN(TestPace)
#include "tst_pace.moc"
