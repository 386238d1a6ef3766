#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "core/JournalRun.h"
#include "core/Lookup.h"
#include "core/TextLines.h"
#include "core/Utf8Pool.h"

// What one run did with each line of its list: the domain as its worker read
// it (the list's line until then) and the latest attempt's outcome, with the
// reason of a missing answer. Entries are the list's lines in order; a line
// added to the list during the run becomes an entry when it is dispatched.
// Kept compact for runs of a million lines: the list is shared with the text
// box, the texts read by workers live in two UTF-8 pools, and each entry costs
// a few bytes of offsets and one byte of state.
class RunRecord {
public:
    // Forgets everything and keeps the list as it is now, each line an entry
    // not yet asked.
    void Start(const TextLines& list = TextLines());

    // Brings back what a journal kept of a run, into a record started on the
    // journal's list: each outcome in the order it arrived, entries past the
    // list made as they appear, none of them left marked as asked (a line
    // whose lookup was out at a kill is asked again), the domains of lines
    // added or changed during the run, entries past the list made as far as
    // the journal names their domains. Calls `onNewAnswer` for each outcome
    // that gave its entry an answer; returns how many entries have an
    // outcome. An entry whose domain is unknown is skipped, never asked.
    int Replay(const JournalRun& run,
               const std::function<void(const JournalEntry&)>& onNewAnswer = {});

    // Marks the next entry in list order asked (a new one past the end of the
    // list) and gives its number.
    int Dispatch();
    // Marks an entry asked again (a retry, or asking the lines without an
    // answer once more); false for an unknown or answered entry.
    bool MarkAsked(int entry);
    // An attempt that the service refused along with every other line (the
    // automatic pace asks it again): the entry keeps no outcome of it, as if
    // not yet asked, and no attempt is out.
    void Refused(int entry);
    void SetDomain(int entry, const QString& domain);
    // The outcome of an attempt. An answer replaces no answer and joins the
    // arrival order; a new "no answer" replaces the old reason; an answered
    // entry keeps its answer. Unknown entries are ignored.
    void SetOutcome(int entry, const Kesta::Result& result);

    // Every entry: the list's lines at the start and those dispatched past
    // them.
    int Count() const { return int(state_.size()); }
    // The entries dispatched in list order so far: the next Dispatch's number.
    int Dispatched() const { return dispatched_; }
    QString Domain(int entry) const;
    // The same in UTF-8, appended to `out` (no decoding where the record
    // keeps it so).
    void AppendDomainUtf8(int entry, QByteArray& out) const;
    // Whether the entry was ever asked, and whether an attempt at it is out.
    bool Asked(int entry) const;
    bool Waiting(int entry) const;
    // The latest attempt's outcome; nothing before the first has returned.
    std::optional<Kesta::Outcome> OutcomeOf(int entry) const;
    // Why an entry whose outcome is no answer has none (Reason::None else),
    // and the HTTP status that came with Reason::HttpStatus (0 else).
    Kesta::Reason ReasonOf(int entry) const;
    int HttpStatusOf(int entry) const;

    // The entries with a result line, in the order their answers arrived, and
    // the filing text of the k-th (empty unless filed).
    int AnsweredCount() const { return int(answered_.size()); }
    int Answered(int k) const { return answered_[size_t(k)]; }
    QString AnsweredFiling(int k) const;
    void AppendAnsweredFilingUtf8(int k, QByteArray& out) const;

    // Entries whose latest outcome is no answer.
    int NoAnswerCount() const { return noAnswer_; }
    // Entries without an answer: never asked, waiting, or no answer.
    int UnansweredCount() const { return Count() - AnsweredCount(); }

    // Which entries another attempt asks. Worth asking (继续查询, --resume):
    // those never asked and those whose failure may pass (Kesta::IsTransient);
    // a 404 or a page without the details row would only come back the same
    // and use up the service's patience. All (全部重新查询): every entry
    // without an answer.
    enum class Ask { WorthAsking, All };
    // The first entry from `from` on that another attempt would ask, with no
    // attempt out (a worker stopped by 结束 may still bring one). -1 if there
    // is none; walks them in list order.
    int NextToAsk(int from, Ask which = Ask::WorthAsking) const;
    // How many entries NextToAsk would walk from the start.
    int ToAskCount(Ask which = Ask::WorthAsking) const;

private:
    // An entry's state byte: what is known in the low bits, the reason of a
    // missing answer above them, and whether an attempt is out in the top bit.
    static constexpr quint8 kNothingYet = 0;  // else 1 + Kesta::Outcome
    static constexpr quint8 kNoAnswer = 1 + quint8(Kesta::Outcome::NoAnswer);
    static constexpr quint8 kKnownMask = 0x07;
    static constexpr int kReasonShift = 3;
    static constexpr quint8 kAsking = 0x80;
    static constexpr quint8 kEverAsked = 0x40;

    quint8 Known(int entry) const { return state_[size_t(entry)] & kKnownMask; }
    bool HasAnswer(int entry) const { return Known(entry) > kNoAnswer; }
    bool ToAsk(int entry, Ask which) const;
    int Append();

    TextLines list_;      // the list at the start
    int dispatched_ = 0;  // entries dispatched in list order
    Utf8Pool domains_;    // entry after entry as read
    // Where each entry's domain starts (-1, or past the end, before it is
    // read) and its length in bytes (-1 when kept in odd_).
    std::vector<qsizetype> domainAt_;
    std::vector<qint32> domainSize_;
    std::unordered_map<int, QString> odd_;  // domains that UTF-8 cannot carry exactly
    std::vector<quint8> state_;             // see kKnownMask and the flags
    std::vector<quint16> httpStatus_;       // by entry, grown only as far as a status needs
    std::vector<qint32> answered_;          // entries with a result line, in arrival order
    Utf8Pool filings_;                      // filing texts in arrival order
    std::vector<qsizetype> filingEnd_;      // where the k-th answered entry's filing ends
    int noAnswer_ = 0;
};
