#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QHash>
#include <QItemSelectionModel>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "core/ResultExport.h"

class QTimer;
class RunHistory;
class RunRecord;

// The results table (结果表) of one run's record: 序号 (the line's place in
// the list, from 1) and the export's columns (ResultExport::Table), filtered
// by outcome, searched over domain and filing text, sorted by any column.
//
// Built for a million lines: it keeps an index vector of entries (the sort
// order and the rows shown) and a byte of kind per entry, never copies of
// rows; a row's texts are made when the view asks for them. The search text
// (domain and filing, lower-cased, UTF-8) is made in slices while the event
// loop is idle (at the latest by the first search or sort on those columns)
// and kept up to date after.
//
// The record changes as a run answers: the owner says which entries changed
// (EntryChanged) and the model takes them in at most a few times a second,
// keeping the sort and the filter.
class ResultTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The outcome filter, in the order the window offers it.
    enum class Filter : quint8 { All, Filed, NotFiled, NoAnswer, NotAsked, Changed };
    static constexpr int kFilterCount = 6;
    static QString FilterText(Filter filter);
    // How long changes wait to be taken in, in ms.
    static constexpr int kRefreshMs = 250;

    // The record (and the history) must outlive the model; `history` gives
    // the change columns (empty until the history's answers are known).
    explicit ResultTableModel(const RunRecord& record, const RunHistory* history = nullptr,
                              QObject* parent = nullptr);
    ~ResultTableModel() override;

    // The record was started again (a new run, a restore) or the history
    // came or went: everything is read afresh; filter, search and sort stay.
    void Reload(const RunHistory* history);
    // An entry got an outcome or was added; shown at the next refresh.
    void EntryChanged(int entry);
    // Takes in the changes now (the timer does so kRefreshMs after the first).
    void Refresh();
    bool RefreshPending() const { return !pending_.empty() || pendingAll_; }
    // The view's selection of whole rows, which a refresh keeps by entry:
    // left to Qt, it would be held as one persistent index per selected
    // cell while the rows move (seconds at a million rows).
    void KeepSelection(QItemSelectionModel* selection) { selection_ = selection; }

    void SetFilter(Filter filter);
    Filter CurrentFilter() const { return filter_; }
    // Case-insensitive substring of the domain or the filing text; blanks
    // around it are ignored, an empty one shows all.
    void SetSearch(const QString& text);
    const QString& Search() const { return search_; }
    // Entries that match the search, for each filter.
    int CountOf(Filter filter) const { return counts_[size_t(filter)]; }

    // The entry a row shows, and the row's texts as the files write them
    // (the view shows 上次查询时间 as people read a time).
    int EntryAt(int row) const { return rows_[size_t(row)]; }
    QStringList RowTexts(int row) const;
    QStringList HeaderTexts() const;
    // The rows shown as CSV (ResultExport's rules: byte-order mark, the
    // header, CR LF), in pieces of about `pieceBytes` then an empty one, for
    // WriteFileReplacing. The model must not change while they are read.
    std::function<QByteArray()> CsvPieces(qsizetype pieceBytes = 1 << 20) const;
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    // Stable: rows of equal keys stay in list order, either way.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    // The counts of the filters changed.
    void CountsChanged();

private:
    // An entry's kind byte: its outcome in the low bits, its change (one
    // more than HistoryPolicy's AnswerChange, 0 for none) above them.
    static constexpr quint8 kOutcomeMask = 0x03;
    static constexpr int kChangeShift = 2;
    enum Outcome : quint8 { kNotAsked, kFiled, kNotFiled, kNoAnswer };

    void ReadAll();
    void Grow();
    quint8 KindOf(int entry) const;
    QString FilingOf(int entry) const;
    bool Matches(int entry) const;
    bool InFilter(quint8 kind, Filter filter) const;
    // The search text of an entry: domain, LF, filing, lower-cased UTF-8.
    void EnsureText();
    void BuildText(int upTo);
    static constexpr int kTextSlice = 16384;
    void SetText(int entry);
    void CompactText();
    QByteArrayView DomainKey(int entry) const;
    QByteArrayView FilingKey(int entry) const;
    // Sort keys of the columns that are not search text.
    void SetSortKey(int entry);
    void SetKeyText(int entry, const QString& text);
    QByteArrayView KeyText(int entry) const;
    bool Before(qint32 a, qint32 b) const;
    void SortAll();
    void Match(int entry);
    void MatchAll();
    // The rows shown and the counts, from the order, filter and search.
    void Select();
    // Rows changed in place: the view keeps its selection and scroll.
    void EmitLayout();
    const QStringList& CachedRow(int entry) const;

    const RunRecord& record_;
    const RunHistory* history_;
    std::unique_ptr<ResultExport::Table> table_;
    int tableCount_ = -1, tableAnswered_ = -1;

    int known_ = 0;                 // entries read from the record
    int answeredSeen_ = 0;          // answers in arrival order read
    std::vector<qint32> answerOf_;  // each entry's place in the arrival order, -1
    std::vector<quint8> kind_;      // see kOutcomeMask
    std::vector<qint32> order_;     // every entry, in the sort order
    std::vector<qint32> rows_;      // the entries shown, in the sort order
    std::vector<quint8> match_;     // whether each entry matches the search
    std::array<int, kFilterCount> counts_{};

    QByteArray text_;                // search texts end to end (old ones left behind)
    std::vector<qsizetype> textAt_;  // where each entry's text starts
    std::vector<qint32> domainSize_, textSize_;
    qsizetype textLive_ = 0;  // bytes of text_ still in use
    bool textBuilt_ = false;  // every entry's text made
    int textReady_ = 0;       // entries whose text is made, from the first
    QTimer* textBuild_;

    std::vector<qint64> intKey_;  // 结果, 变化, 上次查询时间
    // 说明 and 上次备案号 as sort keys: lower-cased UTF-8 end to end.
    QByteArray keyText_;
    std::vector<qsizetype> keyAt_;
    std::vector<qint32> keySize_;
    QHash<qint64, QString> reuseNotes_;  // 说明 of reused answers by the minute found

    Filter filter_ = Filter::All;
    QString search_;
    QByteArray needle_;  // lower-cased UTF-8
    int sortColumn_ = 0;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;

    std::vector<qint32> pending_;
    bool pendingAll_ = false;
    QTimer* refresh_;
    QPointer<QItemSelectionModel> selection_;

    struct CacheSlot {
        int entry = -1;
        QStringList row;
    };
    mutable std::array<CacheSlot, 256> cache_;
};
