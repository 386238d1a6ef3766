/*
 * Presents a run's record as a Qt table that can be sorted, filtered and searched while the run
 * goes on. Vectors indexed by entry hold what each line needs (its kind, search text, sort key and
 * search match); order_ lists the entries in sort order, and rows_ is the part of order_ that
 * passes search and filter. Announced changes wait in pending_ until a timer calls Refresh, which
 * rereads those entries and merges them back into order_. ReadAll builds everything anew instead.
 * Cell texts come from a ResultExport::Table over answerOf_, through a small row cache.
 */
#include "core/ResultTableModel.h"

#include <QItemSelectionModel>
#include <QTimer>
#include <algorithm>
#include <string_view>

#include "core/RunHistory.h"
#include "core/RunRecord.h"
#include "core/TextOrder.h"

namespace {

// Columns past 序号, as ResultExport::Table gives them.
enum Column { kNumber, kDomain, kFiling, kOutcome, kNote, kChange, kPreviousFiling, kPreviousTime };

// Copies nothing, so a view into text_ or keyText_ is valid only until that buffer next changes.
std::string_view View(QByteArrayView bytes) {
    return {bytes.data(), size_t(bytes.size())};
}

// -1, 0 or 1.
template <typename T>
int Compare(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

QString ResultTableModel::FilterText(Filter filter) {
    switch (filter) {
        case Filter::All:
            return QStringLiteral("全部");
        case Filter::Filed:
            return QStringLiteral("已备案");
        case Filter::NotFiled:
            return QStringLiteral("未备案");
        case Filter::NoAnswer:
            return QStringLiteral("未得到结果");
        case Filter::NotAsked:
            return QStringLiteral("未查询");
        case Filter::Changed:
            return QStringLiteral("有变化");
    }
    return {};
}

ResultTableModel::ResultTableModel(const RunRecord& record, const RunHistory* history,
                                   QObject* parent)
    : QAbstractTableModel(parent), record_(record), history_(history) {
    refresh_ = new QTimer(this);
    refresh_->setSingleShot(true);
    refresh_->setInterval(kRefreshMs);
    connect(refresh_, &QTimer::timeout, this, &ResultTableModel::Refresh);
    // The search texts are made while the window waits for the user, a
    // slice at a time, so that the first search need not make them all.
    textBuild_ = new QTimer(this);
    textBuild_->setInterval(0);
    connect(textBuild_, &QTimer::timeout, this, [this] { BuildText(textReady_ + kTextSlice); });
    // ReadAll stops one timer and starts the other, so both have to exist by now.
    ReadAll();
}

ResultTableModel::~ResultTableModel() = default;

// Sort, filter and search settings survive a reload. CountsChanged comes after the reset has
// ended, so a listener that reads the model finds it complete.
void ResultTableModel::Reload(const RunHistory* history) {
    beginResetModel();
    history_ = history;
    ReadAll();
    endResetModel();
    emit CountsChanged();
}

void ResultTableModel::ReadAll() {
    refresh_->stop();
    pending_.clear();
    pendingAll_ = false;
    known_ = 0;
    answeredSeen_ = 0;
    answerOf_.clear();
    kind_.clear();
    text_.clear();
    textAt_.clear();
    domainSize_.clear();
    textSize_.clear();
    textLive_ = 0;
    textBuilt_ = false;
    textReady_ = 0;
    intKey_.clear();
    keyText_.clear();
    keyAt_.clear();
    keySize_.clear();
    match_.clear();
    Grow();
    // Grow has queued every answered entry, but the steps below read all entries anyway.
    pending_.clear();
    textBuild_->start();
    // Comes after Grow because columnCount() asks table_, which is null until Grow first makes it.
    if (sortColumn_ >= columnCount()) {
        sortColumn_ = kNumber;
        sortOrder_ = Qt::AscendingOrder;
    }
    // Kinds come first because SortAll reads them for the outcome, change and note columns. Select
    // comes last because it needs kind_, order_ and match_ complete.
    for (int e = 0; e < known_; ++e) kind_[size_t(e)] = KindOf(e);
    SortAll();
    MatchAll();
    Select();
}

// Takes in entries and answers added to the record since the last call. The vectors grow before
// the answers are read, since an answer may belong to an entry that is itself new. A record that
// has shrunk is not handled here: Refresh sends it to Reload, which starts again from zero.
void ResultTableModel::Grow() {
    const int count = record_.Count();
    if (count > known_) {
        answerOf_.resize(size_t(count), -1);
        kind_.resize(size_t(count), kNotAsked);
        // textBuilt_ is tested as well because a record with no entries counts as built while
        // textAt_ is still empty. Optional vectors that are not in use stay empty; SortAll,
        // MatchAll or BuildText sizes them when they are needed.
        if (!textAt_.empty() || textBuilt_) {
            textAt_.resize(size_t(count), 0);
            domainSize_.resize(size_t(count), 0);
            textSize_.resize(size_t(count), 0);
        }
        if (!needle_.isEmpty()) match_.resize(size_t(count), 0);
        if (sortColumn_ == kPreviousTime) intKey_.resize(size_t(count), 0);
        if (sortColumn_ == kNote || sortColumn_ == kPreviousFiling) {
            keyAt_.resize(size_t(count), 0);
            keySize_.resize(size_t(count), 0);
        }
        known_ = count;
    }
    // The record keeps filing texts in arrival order.
    for (; answeredSeen_ < record_.AnsweredCount(); ++answeredSeen_) {
        const int entry = record_.Answered(answeredSeen_);
        answerOf_[size_t(entry)] = answeredSeen_;
        // An answer the owner did not announce (one taken from the history)
        // is taken in all the same.
        pending_.push_back(entry);
    }
    if (!table_ || tableCount_ != count || tableAnswered_ != answeredSeen_) {
        table_ = std::make_unique<ResultExport::Table>(record_, history_, answerOf_);
        // data() compares the record with these two counts to notice that it has been started
        // again.
        tableCount_ = count;
        tableAnswered_ = answeredSeen_;
        for (CacheSlot& slot : cache_) slot.entry = -1;
    }
}

QString ResultTableModel::FilingOf(int entry) const {
    const qint32 k = answerOf_[size_t(entry)];
    return k >= 0 ? record_.AnsweredFiling(k) : QString();
}

// Packs all that filtering needs into one byte: the outcome in the low bits and the change above
// them. It reads the filing text through answerOf_, so Grow must have taken in the answer first.
quint8 ResultTableModel::KindOf(int entry) const {
    const std::optional<Kesta::Outcome> outcome = record_.OutcomeOf(entry);
    if (!outcome) return kNotAsked;
    if (*outcome == Kesta::Outcome::NoAnswer) return kNoAnswer;
    Kesta::Result now;
    now.outcome = *outcome;
    now.filing = FilingOf(entry);
    quint8 kind = *outcome == Kesta::Outcome::Filed ? kFiled : kNotFiled;
    if (history_) {
        // Stored one higher, so that 0 can mean no comparison: a change with value 2 is kept as 3,
        // and InFilter takes the 1 off again.
        if (const auto change = history_->ChangeOf(entry, now))
            kind |= quint8((quint8(*change) + 1) << kChangeShift);
    }
    return kind;
}

// The answer depends on nothing but the kind byte and the filter, which lets Select work it out
// once per kind instead of once per entry.
bool ResultTableModel::InFilter(quint8 kind, Filter filter) const {
    const quint8 outcome = kind & kOutcomeMask;
    switch (filter) {
        case Filter::All:
            return true;
        case Filter::Filed:
            return outcome == kFiled;
        case Filter::NotFiled:
            return outcome == kNotFiled;
        case Filter::NoAnswer:
            return outcome == kNoAnswer;
        case Filter::NotAsked:
            return outcome == kNotAsked;
        case Filter::Changed: {
            // -1 means that there was nothing to compare with, and such an entry is not counted as
            // changed.
            const int change = (kind >> kChangeShift) - 1;
            return change >= 0 && RunHistory::Notable(AnswerChange(change));
        }
    }
    return false;
}

// ---- Search text -------------------------------------------------------------

void ResultTableModel::BuildText(int upTo) {
    // Does nothing once the texts are built, so callers need not check. Otherwise it goes on from
    // textReady_, whether the timer asks for a slice or EnsureText for all the rest.
    if (textBuilt_) return;
    if (textAt_.empty()) {
        textAt_.assign(size_t(known_), 0);
        domainSize_.assign(size_t(known_), 0);
        textSize_.assign(size_t(known_), 0);
        text_.clear();
        // Domains of a few dozen bytes and short filing texts: room enough
        // that a million of them are not copied to a larger array midway.
        text_.reserve(qsizetype(known_) * 40);
    }
    // The timer's last slice usually reaches past the end, so it is cut at known_.
    const int end = std::min(upTo, known_);
    for (; textReady_ < end; ++textReady_) SetText(textReady_);
    if (textReady_ < known_) return;
    textBuilt_ = true;
    textBuild_->stop();
}

void ResultTableModel::EnsureText() {
    BuildText(known_);
}

namespace {

// Lower-cases the UTF-8 text from `at` to the end of `out` in place. Most
// domains and filing texts are ASCII or Chinese, whose only letters to lower
// are ASCII ones: neither is decoded.
void LowerUtf8From(QByteArray& out, qsizetype at) {
    char* c = out.data() + at;
    char* const end = out.data() + out.size();
    for (; c < end; ++c) {
        const auto b = uchar(*c);
        if (b >= 'A' && b <= 'Z') {
            *c = char(b + ('a' - 'A'));
        } else if (b >= 0xE3 && b <= 0xE9 && end - c >= 3) {
            // The loop's own step adds the third byte, so one whole character is passed over.
            c += 2;  // U+3000 to U+9FFF: CJK, kana and their punctuation have no case
        } else if (b >= 0x80) {
            // Anything else beyond ASCII takes Unicode's rules.
            const QString lower =
                QString::fromUtf8(out.constData() + at, out.size() - at).toLower();
            // The whole text from `at` is redone, including what the loop has already lowered,
            // which a second lowering leaves alone. The result may differ in length, so callers
            // measure sizes only afterwards.
            out.resize(at);
            out += lower.toUtf8();
            return;
        }
    }
}

}  // namespace

// Appends the entry's text at the end of text_ as domain, line feed, filing text, and points the
// entry at it. A 6-byte domain with a 9-byte filing text gives domainSize_ 6 and textSize_ 16, and
// FilingKey starts at offset 7. Without an answer textSize_ is 7 and the filing key is empty.
void ResultTableModel::SetText(int entry) {
    const size_t e = size_t(entry);
    // Takes off the entry's former text, which is 0 bytes the first time, so that textLive_ counts
    // only bytes still pointed to.
    textLive_ -= textSize_[e];
    textAt_[e] = text_.size();
    record_.AppendDomainUtf8(entry, text_);
    LowerUtf8From(text_, textAt_[e]);
    domainSize_[e] = qint32(text_.size() - textAt_[e]);
    // Keeps a search from matching across the end of the domain and the start of the filing text.
    text_ += '\n';
    const qint32 k = answerOf_[e];
    if (k >= 0) {
        const qsizetype filingAt = text_.size();
        record_.AppendAnsweredFilingUtf8(k, text_);
        LowerUtf8From(text_, filingAt);
    }
    textSize_[e] = qint32(text_.size() - textAt_[e]);
    textLive_ += textSize_[e];
}

// Texts replaced during a run stay behind in text_ until they outweigh the
// live ones.
void ResultTableModel::CompactText() {
    // The extra 1 MiB keeps small lists from being packed again and again: with 3 MiB live,
    // nothing happens until text_ reaches 7 MiB.
    if (text_.size() < 2 * textLive_ + (1 << 20)) return;
    QByteArray packed;
    packed.reserve(textLive_);
    for (size_t e = 0; e < size_t(known_); ++e) {
        const qsizetype at = packed.size();
        packed.append(text_.constData() + textAt_[e], textSize_[e]);
        textAt_[e] = at;
    }
    text_ = std::move(packed);
}

QByteArrayView ResultTableModel::DomainKey(int entry) const {
    return QByteArrayView(text_.constData() + textAt_[size_t(entry)], domainSize_[size_t(entry)]);
}

QByteArrayView ResultTableModel::FilingKey(int entry) const {
    const size_t e = size_t(entry);
    return QByteArrayView(text_.constData() + textAt_[e] + domainSize_[e] + 1,
                          textSize_[e] - domainSize_[e] - 1);
}

void ResultTableModel::Match(int entry) {
    if (needle_.isEmpty()) return;
    const size_t e = size_t(entry);
    // One search covers domain and filing text together. The entry's text must be made already:
    // MatchAll sees to that for all entries, and Refresh calls SetText first.
    const std::string_view text(text_.constData() + textAt_[e], size_t(textSize_[e]));
    match_[e] = text.find(View(needle_)) != std::string_view::npos;
}

void ResultTableModel::MatchAll() {
    // With no search match_ stays empty, and Matches returns true without reading it.
    if (needle_.isEmpty()) {
        match_.clear();
        return;
    }
    EnsureText();
    match_.assign(size_t(known_), 0);
    for (int e = 0; e < known_; ++e) Match(e);
}

bool ResultTableModel::Matches(int entry) const {
    return needle_.isEmpty() || match_[size_t(entry)];
}

// ---- Sort ------------------------------------------------------------------------

void ResultTableModel::SetSortKey(int entry) {
    const size_t e = size_t(entry);
    switch (sortColumn_) {
        case kNote: {
            // What 说明 says of a reused answer, or why there is no answer.
            QString note;
            const auto before = history_ ? history_->PreviousOf(entry) : std::nullopt;
            if (history_ && history_->Reused(entry) && before) {
                // The note names a local date: equal within a minute.
                QString& cached = reuseNotes_[before->at / 60];
                if (cached.isNull()) cached = HistoryPolicy::ReuseNote(*before);
                note = cached;
            } else if ((kind_[e] & kOutcomeMask) == kNoAnswer) {
                note = Kesta::ReasonText({Kesta::Outcome::NoAnswer,
                                          {},
                                          record_.ReasonOf(entry),
                                          record_.HttpStatusOf(entry)});
            }
            SetKeyText(entry, note);
            break;
        }
        case kPreviousFiling: {
            const auto before = history_ ? history_->PreviousOf(entry) : std::nullopt;
            SetKeyText(entry, before ? before->filing : QString());
            break;
        }
        case kPreviousTime: {
            const auto before = history_ ? history_->PreviousOf(entry) : std::nullopt;
            // Entries without an earlier query get 0 and so come before later times in ascending
            // order.
            intKey_[e] = before ? before->at : 0;
            break;
        }
        default:
            break;
    }
}

// Text keys end to end, like the search texts: a million of them sort
// without chasing a string each.
void ResultTableModel::SetKeyText(int entry, const QString& text) {
    // A key set again goes to the end as well; its former bytes stay in keyText_ until SortAll
    // clears it.
    keyAt_[size_t(entry)] = keyText_.size();
    keyText_ += text.toUtf8();
    LowerUtf8From(keyText_, keyAt_[size_t(entry)]);
    keySize_[size_t(entry)] = qint32(keyText_.size() - keyAt_[size_t(entry)]);
}

QByteArrayView ResultTableModel::KeyText(int entry) const {
    return QByteArrayView(keyText_.constData() + keyAt_[size_t(entry)], keySize_[size_t(entry)]);
}

// Compares by the sort column, then by entry number. No two different entries count as equal, so
// std::sort needs no stability, and the merge in Refresh gives the same order as a full sort.
bool ResultTableModel::Before(qint32 a, qint32 b) const {
    int c = 0;
    switch (sortColumn_) {
        case kNumber:
            c = Compare(a, b);
            break;
        case kDomain:
            c = TextOrder::Compare(View(DomainKey(a)), View(DomainKey(b)));
            break;
        case kFiling:
            c = TextOrder::Compare(View(FilingKey(a)), View(FilingKey(b)));
            break;
        case kOutcome: {
            // 已备案, 未备案, 未得到结果, 未查询: as the filter lists them.
            const auto rank = [this](qint32 e) { return (kind_[size_t(e)] + 3) & kOutcomeMask; };
            c = Compare(rank(a), rank(b));
            break;
        }
        case kChange:
            c = Compare(kind_[size_t(a)] >> kChangeShift, kind_[size_t(b)] >> kChangeShift);
            break;
        case kNote:
        case kPreviousFiling:
            c = TextOrder::Compare(View(KeyText(a)), View(KeyText(b)));
            break;
        case kPreviousTime:
            c = Compare(intKey_[size_t(a)], intKey_[size_t(b)]);
            break;
    }
    // Only the key comparison is turned round for descending order. Entries 3 and 7 with equal
    // keys come as 3, 7 either way.
    if (c != 0) return sortOrder_ == Qt::AscendingOrder ? c < 0 : c > 0;
    // Equal keys stay in list order.
    return a < b;
}

void ResultTableModel::SortAll() {
    intKey_.clear();
    keyText_.clear();
    keyAt_.clear();
    keySize_.clear();
    // Domain and filing comparisons read straight from text_, so all texts must be ready before
    // the sort starts.
    if (sortColumn_ == kDomain || sortColumn_ == kFiling) EnsureText();
    if (sortColumn_ == kNote || sortColumn_ == kPreviousFiling) {
        keyAt_.resize(size_t(known_));
        keySize_.resize(size_t(known_));
    }
    if (sortColumn_ == kPreviousTime) intKey_.resize(size_t(known_));
    // Both vectors are empty unless the sort column uses prepared keys, so other columns skip this
    // pass.
    if (!intKey_.empty() || !keyAt_.empty())
        for (int e = 0; e < known_; ++e) SetSortKey(e);
    order_.resize(size_t(known_));
    for (int e = 0; e < known_; ++e) order_[size_t(e)] = e;
    // The list just filled is already in this order.
    if (sortColumn_ == kNumber && sortOrder_ == Qt::AscendingOrder) return;
    std::sort(order_.begin(), order_.end(), [this](qint32 a, qint32 b) { return Before(a, b); });
}

void ResultTableModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columnCount()) return;
    if (column == sortColumn_ && order == sortOrder_) return;
    beginResetModel();
    sortColumn_ = column;
    sortOrder_ = order;
    SortAll();
    // match_ goes by entry and not by row, so a new order needs no new search.
    Select();
    endResetModel();
}

// ---- Filter and search ---------------------------------------------------------

void ResultTableModel::Select() {
    // Kinds are counted first and turned into the filters' counts after: a
    // million lines pass through one table lookup each.
    std::array<int, 256> perKind{};
    std::array<bool, 256> shown{};
    for (int kind = 0; kind < 256; ++kind) shown[size_t(kind)] = InFilter(quint8(kind), filter_);
    rows_.clear();
    for (const qint32 e : order_) {
        if (!Matches(e)) continue;
        const quint8 kind = kind_[size_t(e)];
        // Counted before the filter is applied: counts_ tells how many search matches each filter
        // would show, whichever one is chosen now.
        ++perKind[kind];
        if (shown[kind]) rows_.push_back(e);
    }
    counts_ = {};
    for (int kind = 0; kind < 256; ++kind) {
        if (perKind[size_t(kind)] == 0) continue;
        // One kind can count under several filters: three filed entries with a notable change add
        // 3 to All, Filed and Changed.
        for (int f = 0; f < kFilterCount; ++f)
            if (InFilter(quint8(kind), Filter(f))) counts_[size_t(f)] += perKind[size_t(kind)];
    }
}

// No CountsChanged here, since the counts depend on the search and the kinds but not on the chosen
// filter.
void ResultTableModel::SetFilter(Filter filter) {
    if (filter == filter_) return;
    beginResetModel();
    filter_ = filter;
    Select();
    endResetModel();
}

void ResultTableModel::SetSearch(const QString& text) {
    const QString search = text.trimmed();
    if (search == search_) return;
    beginResetModel();
    search_ = search;
    // No entry's text holds a line break.
    needle_ = search.contains(u'\n') ? QByteArray("\n\n") : search.toLower().toUtf8();
    MatchAll();
    Select();
    endResetModel();
    emit CountsChanged();
}

// ---- Changes during a run -------------------------------------------------------

void ResultTableModel::EntryChanged(int entry) {
    // A negative entry stands for the whole record and leads to a full reload.
    if (entry < 0) {
        pendingAll_ = true;
    } else {
        pending_.push_back(entry);
    }
    // A running timer is not started again, so a steady stream of changes cannot keep putting the
    // refresh off.
    if (!refresh_->isActive()) refresh_->start();
}

void ResultTableModel::Refresh() {
    refresh_->stop();
    // A record started again has other entries altogether.
    if (pendingAll_ || record_.Count() < known_ || record_.AnsweredCount() < answeredSeen_) {
        Reload(history_);
        return;
    }
    const int before = known_;
    Grow();
    std::vector<qint32> moved;
    moved.swap(pending_);
    for (int e = before; e < known_; ++e) moved.push_back(e);
    // An entry can be queued more than once, by EntryChanged and by Grow. Sorting brings the
    // repeats together for unique, and puts numbers beyond the record at the back, where the next
    // loop drops them.
    std::sort(moved.begin(), moved.end());
    moved.erase(std::unique(moved.begin(), moved.end()), moved.end());
    while (!moved.empty() && moved.back() >= known_) moved.pop_back();
    if (moved.empty()) return;

    for (const qint32 e : moved) {
        // The order matters: SetSortKey reads the kind for the note column, and Match reads the
        // text that SetText has just written.
        kind_[size_t(e)] = KindOf(e);
        // Entries from textReady_ on are left to BuildText, which will read their current state
        // when it gets there.
        if (textBuilt_ || e < textReady_) SetText(e);
        SetSortKey(e);
        Match(e);
    }
    if (textBuilt_) {
        textReady_ = known_;
        CompactText();
    }
    // The moved entries leave the order and come back where their keys now
    // sort: one pass, not a sort of the whole.
    std::vector<quint8> moving(size_t(known_), 0);
    for (const qint32 e : moved) moving[size_t(e)] = 1;
    // Taken out before any comparison is made. The entries that stay have unchanged keys, so they
    // are still sorted, as inplace_merge requires of both halves.
    order_.erase(std::remove_if(order_.begin(), order_.end(),
                                [&moving](qint32 e) { return moving[size_t(e)] != 0; }),
                 order_.end());
    const auto sortsBefore = [this](qint32 a, qint32 b) { return Before(a, b); };
    std::sort(moved.begin(), moved.end(), sortsBefore);
    const size_t kept = order_.size();
    order_.insert(order_.end(), moved.begin(), moved.end());
    std::inplace_merge(order_.begin(), order_.begin() + qsizetype(kept), order_.end(), sortsBefore);

    // A row can change while both counts stay the same, for instance when only the reason for a
    // missing answer differs, so Grow alone does not clear every stale row.
    for (CacheSlot& slot : cache_) slot.entry = -1;
    const auto counts = counts_;
    EmitLayout();
    if (counts != counts_) emit CountsChanged();
}

void ResultTableModel::EmitLayout() {
    // The selected rows leave the selection model by entry while the rows
    // move, and come back as ranges of the rows they move to.
    std::vector<quint8> selected;
    QItemSelectionModel* selection = selection_.data();
    if (selection && selection->model() == this && selection->hasSelection()) {
        // Marked by entry number while rows_ still has the old rows, because row numbers lose
        // their meaning once Select runs.
        selected.assign(size_t(known_), 0);
        for (const QItemSelectionRange& range : selection->selection()) {
            for (int row = range.top(); row <= range.bottom() && size_t(row) < rows_.size(); ++row)
                selected[size_t(rows_[size_t(row)])] = 1;
        }
        // Selection ranges hold persistent indexes. Clearing them first keeps them out of the list
        // that is moved below.
        selection->clearSelection();
    }
    emit layoutAboutToBeChanged();
    // Read after the signal, because views may make persistent indexes of their own in answer to
    // it.
    const QModelIndexList old = persistentIndexList();
    std::vector<qint32> entries;
    entries.reserve(size_t(old.size()));
    for (const QModelIndex& index : old)
        entries.push_back(index.isValid() && size_t(index.row()) < rows_.size()
                              ? rows_[size_t(index.row())]
                              : -1);
    Select();
    if (!old.isEmpty()) {
        // The view's selection and current row follow their entries.
        std::vector<qint32> rowOf(size_t(known_), -1);
        for (size_t r = 0; r < rows_.size(); ++r) rowOf[size_t(rows_[r])] = qint32(r);
        QModelIndexList now;
        now.reserve(old.size());
        for (qsizetype i = 0; i < old.size(); ++i) {
            const qint32 e = entries[size_t(i)];
            const qint32 row = e >= 0 ? rowOf[size_t(e)] : -1;
            now << (row >= 0 ? index(row, old[i].column()) : QModelIndex());
        }
        changePersistentIndexList(old, now);
    }
    emit layoutChanged();
    if (selected.empty()) return;
    QItemSelection rows;
    const int last = columnCount() - 1;
    for (size_t r = 0; r < rows_.size();) {
        if (!selected[size_t(rows_[r])]) {
            ++r;
            continue;
        }
        // Neighbouring rows are joined into one range: selected rows 2, 3, 4 and 7 give the ranges
        // 2 to 4 and 7 to 7.
        const size_t first = r;
        while (r < rows_.size() && selected[size_t(rows_[r])]) ++r;
        rows.append(QItemSelectionRange(index(int(first), 0), index(int(r - 1), last)));
    }
    selection->select(rows, QItemSelectionModel::Select);
}

// ---- What the view reads ---------------------------------------------------------

const QStringList& ResultTableModel::CachedRow(int entry) const {
    // Each entry has one possible slot, so entries with the same remainder push each other out.
    // The cells of one row are asked for one by one and share a single call of Row. The returned
    // reference holds that entry's texts only until its slot is used for another.
    CacheSlot& slot = cache_[size_t(entry) % cache_.size()];
    if (slot.entry != entry) {
        slot.row = table_->Row(entry);
        slot.entry = entry;
    }
    return slot.row;
}

QStringList ResultTableModel::RowTexts(int row) const {
    const int entry = EntryAt(row);
    return QStringList{QString::number(entry + 1)} + CachedRow(entry);
}

// Unlike ResultExport::CsvPieces, this gives the rows as shown, in the current sort, filter and
// search, with the number column in front. The function keeps a pointer to the model and a row
// position, so the model must outlive it and rows_ must not change between pieces, or rows would
// repeat or go missing.
std::function<QByteArray()> ResultTableModel::CsvPieces(qsizetype pieceBytes) const {
    // -1: the byte-order mark and the header come first.
    return [this, pieceBytes, row = -1]() mutable {
        QByteArray out;
        if (row < 0) {
            out = "\xEF\xBB\xBF" + ResultExport::CsvRow(HeaderTexts());
            row = 0;
        }
        for (; row < rowCount() && out.size() < pieceBytes; ++row)
            out += ResultExport::CsvRow(RowTexts(row));
        return out;
    };
}

QStringList ResultTableModel::HeaderTexts() const {
    return QStringList{QStringLiteral("序号")} + table_->Header();
}

int ResultTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent would be a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int ResultTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 1 + table_->ColumnCount();
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
    // An index kept from before a change can point past the current rows.
    if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
    // A record started again before the owner said so: nothing until the
    // refresh reads it.
    if (record_.Count() < tableCount_ || record_.AnsweredCount() < tableAnswered_) return {};
    const int entry = rows_[size_t(index.row())];
    if (role == Qt::TextAlignmentRole && index.column() == kNumber)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    // Entries count from 0 and the shown number from 1. It is the place in the list, so it stays
    // with its entry in any sort order.
    if (index.column() == kNumber) return QString::number(entry + 1);
    // The files keep ISO 8601 with the offset (the tooltip shows it); the
    // table reads as people write a time.
    if (index.column() == kPreviousTime && role == Qt::DisplayRole) {
        const auto before = history_ ? history_->PreviousOf(entry) : std::nullopt;
        return HistoryPolicy::ShownTimeText(before ? before->at : 0);
    }
    // Column 0 is the model's own, so the table's fields start one lower. value() gives an empty
    // string for a field the row does not have.
    return CachedRow(entry).value(index.column() - 1);
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    // Numbers the visible rows, so it differs from the entry's own number once the table is sorted
    // or filtered.
    if (orientation == Qt::Vertical) return section + 1;
    return HeaderTexts().value(section);
}
