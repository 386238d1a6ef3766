#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/Lookup.h"
#include "core/Utf8Pool.h"

// What one run did with each line it dispatched: the domain as its worker read
// it and, once the lookup has returned, what it found. Entries are numbered in
// dispatch order, which is the list's order. Kept compact for runs of a
// million lines: the texts live in two UTF-8 pools, and each entry costs a few
// bytes of offsets and one byte of state.
class RunRecord {
public:
    // Forgets everything; `expectedLines` only sizes the storage.
    void Start(qsizetype expectedLines = 0);

    // A new entry for a dispatched line, domain and outcome not yet known.
    int Dispatch();
    void SetDomain(int entry, const QString& domain);
    // The first outcome of an entry counts; later ones and unknown entries are
    // ignored.
    void SetOutcome(int entry, const Kesta::Result& result);

    int Count() const { return int(state_.size()); }
    QString Domain(int entry) const;
    // Nothing while the lookup has not returned.
    std::optional<Kesta::Outcome> OutcomeOf(int entry) const;

    // The entries with a result line, in the order their lines arrived, and
    // the filing text of the k-th (empty unless filed).
    int AnsweredCount() const { return int(answered_.size()); }
    int Answered(int k) const { return answered_[size_t(k)]; }
    QString AnsweredFiling(int k) const;

    int NoAnswerCount() const { return noAnswer_; }
    // The domains without an answer, in list order.
    QStringList NoAnswerDomains() const;

private:
    static constexpr quint8 kPending = 0xFF;

    Utf8Pool domains_;                 // entry after entry as read
    std::vector<qsizetype> domainAt_;  // where each entry's domain starts, -1 before it is read
    std::vector<qint32> domainSize_;   // its length in bytes, -1 when kept in odd_
    std::unordered_map<int, QString> odd_;  // domains that UTF-8 cannot carry exactly
    std::vector<quint8> state_;             // kPending or a Kesta::Outcome
    std::vector<qint32> answered_;          // entries with a result line, in arrival order
    Utf8Pool filings_;                      // filing texts in arrival order
    std::vector<qsizetype> filingEnd_;      // where the k-th answered entry's filing ends
    int noAnswer_ = 0;
};
