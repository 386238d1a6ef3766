#include "core/RunRecord.h"

#include <algorithm>

void RunRecord::Start(const TextLines& list) {
    list_ = list;
    dispatched_ = 0;
    domains_.Clear();
    filings_.Clear();
    odd_.clear();
    noAnswer_ = 0;
    // Fresh vectors: a million-line record must not linger in the capacity of
    // a run of a few lines.
    domainAt_ = {};
    domainSize_ = {};
    state_ = {};
    httpStatus_ = {};
    answered_ = {};
    filingEnd_ = {};
    // Only the state byte is written for every line now; the rest is room
    // that fills as workers read and answer, so that 开始 on a million lines
    // does not first fault in tens of megabytes.
    const size_t n = size_t(list_.Count());
    state_.assign(n, kNothingYet);
    domainAt_.reserve(n);
    domainSize_.reserve(n);
    answered_.reserve(n);
    filingEnd_.reserve(n);
}

int RunRecord::Replay(const JournalRun& run,
                      const std::function<void(const JournalEntry&)>& onNewAnswer) {
    // Lines added during the run come after the list's, one entry each. Such
    // an entry is known once the journal holds its domain (its line or an
    // outcome), and only those that follow the list without a gap become
    // entries: one whose domain is unknown is never asked as "".
    const int listCount = list_.Count();
    std::vector<bool> named;
    const qint64 most = qint64(run.Count()) + run.LineCount();
    const auto name = [&](int entry) {
        if (entry < listCount || entry - qint64(listCount) >= most) return;
        const size_t at = size_t(entry - listCount);
        if (named.size() <= at) named.resize(at + 1);
        named[at] = true;
    };
    for (int k = 0; k < run.Count(); ++k) name(run.EntryAt(k));
    for (int k = 0; k < run.LineCount(); ++k) name(run.LineAt(k).entry);
    const int known = listCount + int(std::find(named.begin(), named.end(), false) - named.begin());
    while (Count() < known) Append();

    const auto setDomain = [&](int entry, const QString& domain) {
        dispatched_ = std::max(dispatched_, entry + 1);
        // A domain that is its list line is read from the list.
        if (entry >= listCount || list_.Block(entry) != domain) SetDomain(entry, domain);
    };
    for (int k = 0; k < run.LineCount(); ++k) {
        const JournalLine line = run.LineAt(k);
        if (line.entry >= 0 && line.entry < known) setDomain(line.entry, line.domain);
    }
    for (int k = 0; k < run.Count(); ++k) {
        const JournalEntry e = run.At(k);
        if (e.entry < 0 || e.entry >= known) continue;
        setDomain(e.entry, e.domain);
        const int answered = AnsweredCount();
        SetOutcome(e.entry, e.result);
        if (AnsweredCount() != answered && onNewAnswer) onNewAnswer(e);
    }
    int withOutcome = 0;
    for (int e = 0; e < Count(); ++e) withOutcome += Known(e) != kNothingYet;
    return withOutcome;
}

int RunRecord::Append() {
    state_.push_back(kNothingYet);
    return Count() - 1;
}

int RunRecord::Dispatch() {
    // A list edited during the run may have more lines than at its start.
    const int entry = dispatched_ < Count() ? dispatched_ : Append();
    ++dispatched_;
    state_[size_t(entry)] |= kAsking | kEverAsked;
    return entry;
}

bool RunRecord::MarkAsked(int entry) {
    if (entry < 0 || entry >= Count()) return false;
    if (HasAnswer(entry)) return false;
    state_[size_t(entry)] |= kAsking | kEverAsked;
    return true;
}

void RunRecord::Refused(int entry) {
    if (entry < 0 || entry >= Count() || HasAnswer(entry)) return;
    if (Known(entry) == kNoAnswer) --noAnswer_;
    state_[size_t(entry)] = kEverAsked;
}

void RunRecord::SetDomain(int entry, const QString& domain) {
    if (entry < 0 || entry >= Count()) return;
    if (size_t(entry) >= domainAt_.size()) {
        domainAt_.resize(size_t(entry) + 1, -1);
        domainSize_.resize(size_t(entry) + 1, 0);
    }
    // A lone surrogate would not come back from UTF-8 as it was read.
    if (!domain.isValidUtf16()) {
        odd_[entry] = domain;
        domainAt_[size_t(entry)] = 0;
        domainSize_[size_t(entry)] = -1;
        return;
    }
    const QByteArray utf8 = domain.toUtf8();
    domainAt_[size_t(entry)] = domains_.Size();
    domainSize_[size_t(entry)] = qint32(utf8.size());
    domains_.Append(utf8);
}

void RunRecord::SetOutcome(int entry, const Kesta::Result& result) {
    if (entry < 0 || entry >= Count()) return;
    if (HasAnswer(entry)) return;  // the answer stays
    quint8& state = state_[size_t(entry)];
    if (Known(entry) == kNoAnswer) --noAnswer_;
    state = kEverAsked | quint8(1 + quint8(result.outcome));

    if (result.outcome == Kesta::Outcome::NoAnswer) {
        ++noAnswer_;
        state |= quint8(quint8(result.reason) << kReasonShift);
        const bool status = result.reason == Kesta::Reason::HttpStatus;
        if (status && httpStatus_.size() <= size_t(entry)) httpStatus_.resize(size_t(entry) + 1);
        if (size_t(entry) < httpStatus_.size())
            httpStatus_[size_t(entry)] = status ? quint16(result.httpStatus) : 0;
        return;
    }
    answered_.push_back(entry);
    if (result.outcome == Kesta::Outcome::Filed) filings_.Append(result.filing.toUtf8());
    filingEnd_.push_back(filings_.Size());
}

QString RunRecord::Domain(int entry) const {
    if (entry < 0 || entry >= Count()) return {};
    // Not read by a worker (yet): the list's line as it was at the start.
    if (size_t(entry) >= domainAt_.size() || domainAt_[size_t(entry)] < 0) return list_.At(entry);
    const qsizetype at = domainAt_[size_t(entry)];
    const qint32 size = domainSize_[size_t(entry)];
    if (size < 0) return odd_.at(entry);
    return domains_.Text(at, size);
}

void RunRecord::AppendDomainUtf8(int entry, QByteArray& out) const {
    if (entry >= 0 && size_t(entry) < domainAt_.size() && domainAt_[size_t(entry)] >= 0 &&
        domainSize_[size_t(entry)] >= 0) {
        domains_.AppendTo(out, domainAt_[size_t(entry)], domainSize_[size_t(entry)]);
        return;
    }
    out += Domain(entry).toUtf8();
}

bool RunRecord::Asked(int entry) const {
    return entry >= 0 && entry < Count() && (state_[size_t(entry)] & kEverAsked);
}

bool RunRecord::Waiting(int entry) const {
    return entry >= 0 && entry < Count() && (state_[size_t(entry)] & kAsking);
}

std::optional<Kesta::Outcome> RunRecord::OutcomeOf(int entry) const {
    if (entry < 0 || entry >= Count() || Known(entry) == kNothingYet) return std::nullopt;
    return Kesta::Outcome(Known(entry) - 1);
}

Kesta::Reason RunRecord::ReasonOf(int entry) const {
    if (OutcomeOf(entry) != Kesta::Outcome::NoAnswer) return Kesta::Reason::None;
    return Kesta::Reason((state_[size_t(entry)] & ~(kAsking | kEverAsked)) >> kReasonShift);
}

int RunRecord::HttpStatusOf(int entry) const {
    if (ReasonOf(entry) != Kesta::Reason::HttpStatus || size_t(entry) >= httpStatus_.size())
        return 0;
    return httpStatus_[size_t(entry)];
}

QString RunRecord::AnsweredFiling(int k) const {
    const qsizetype begin = k == 0 ? 0 : filingEnd_[size_t(k) - 1];
    return filings_.Text(begin, filingEnd_[size_t(k)] - begin);
}

void RunRecord::AppendAnsweredFilingUtf8(int k, QByteArray& out) const {
    const qsizetype begin = k == 0 ? 0 : filingEnd_[size_t(k) - 1];
    filings_.AppendTo(out, begin, filingEnd_[size_t(k)] - begin);
}

bool RunRecord::ToAsk(int entry, Ask which) const {
    if (HasAnswer(entry) || (state_[size_t(entry)] & kAsking)) return false;
    if (which == Ask::All || Known(entry) == kNothingYet) return true;
    return Kesta::IsTransient({Kesta::Outcome::NoAnswer, {}, ReasonOf(entry), HttpStatusOf(entry)});
}

int RunRecord::NextToAsk(int from, Ask which) const {
    for (int e = std::max(from, 0); e < Count(); ++e) {
        if (ToAsk(e, which)) return e;
    }
    return -1;
}

int RunRecord::ToAskCount(Ask which) const {
    int count = 0;
    for (int e = 0; e < Count(); ++e) count += ToAsk(e, which);
    return count;
}
