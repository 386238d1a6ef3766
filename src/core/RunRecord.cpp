#include "core/RunRecord.h"

void RunRecord::Start(qsizetype expectedLines) {
    domains_.Clear();
    filings_.Clear();
    odd_.clear();
    noAnswer_ = 0;
    // Fresh vectors: a million-line record must not linger in the capacity of
    // a run of a few lines.
    domainAt_ = {};
    domainSize_ = {};
    state_ = {};
    answered_ = {};
    filingEnd_ = {};
    const size_t n = size_t(std::max<qsizetype>(expectedLines, 0));
    domainAt_.reserve(n);
    domainSize_.reserve(n);
    state_.reserve(n);
    answered_.reserve(n);
    filingEnd_.reserve(n);
}

int RunRecord::Dispatch() {
    domainAt_.push_back(-1);
    domainSize_.push_back(0);
    state_.push_back(kPending);
    return Count() - 1;
}

void RunRecord::SetDomain(int entry, const QString& domain) {
    if (entry < 0 || entry >= Count()) return;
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
    if (entry < 0 || entry >= Count() || state_[size_t(entry)] != kPending) return;
    state_[size_t(entry)] = quint8(result.outcome);
    if (result.outcome == Kesta::Outcome::NoAnswer) {
        ++noAnswer_;
        return;
    }
    answered_.push_back(entry);
    if (result.outcome == Kesta::Outcome::Filed) filings_.Append(result.filing.toUtf8());
    filingEnd_.push_back(filings_.Size());
}

QString RunRecord::Domain(int entry) const {
    if (entry < 0 || entry >= Count()) return {};
    const qsizetype at = domainAt_[size_t(entry)];
    const qint32 size = domainSize_[size_t(entry)];
    if (at < 0) return {};
    if (size < 0) return odd_.at(entry);
    return domains_.Text(at, size);
}

std::optional<Kesta::Outcome> RunRecord::OutcomeOf(int entry) const {
    if (entry < 0 || entry >= Count() || state_[size_t(entry)] == kPending) return std::nullopt;
    return Kesta::Outcome(state_[size_t(entry)]);
}

QString RunRecord::AnsweredFiling(int k) const {
    const qsizetype begin = k == 0 ? 0 : filingEnd_[size_t(k) - 1];
    return filings_.Text(begin, filingEnd_[size_t(k)] - begin);
}

QStringList RunRecord::NoAnswerDomains() const {
    QStringList domains;
    domains.reserve(noAnswer_);
    for (int e = 0; e < Count(); ++e) {
        if (state_[size_t(e)] == quint8(Kesta::Outcome::NoAnswer)) domains << Domain(e);
    }
    return domains;
}
