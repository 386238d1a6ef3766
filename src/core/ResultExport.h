#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class RunHistory;
class RunRecord;

namespace ResultExport {

enum class Format { Csv, Txt, Xlsx };

// The format a file name asks for by its extension (either letter case), if
// it names one.
std::optional<Format> FormatOf(const QString& fileName);
// The name as typed when its extension names a format, else with the chosen
// format's extension added.
QString FileNameFor(const QString& typed, Format chosen);

// One CSV field: a leading ' in front of what a spreadsheet would run as a
// formula, then RFC 4180 quoting where the field needs it.
QString CsvField(const QString& text);
// One CSV row of these fields, in UTF-8, ended by CR LF.
QByteArray CsvRow(const QStringList& fields);
// The record as a table, one row per entry in list order, for every export
// format: 域名,备案号,结果,说明, and with the run's history 变化,上次备案号,
// 上次查询时间 after them. 结果 is 已备案, 未备案, 未得到结果 (说明 then says
// why) or 未查询 (never asked, or no attempt has returned yet); 说明 of an
// answer taken from the history says from when. The record (and the
// history) must outlive the table and not change while its rows are read.
class Table {
public:
    explicit Table(const RunRecord& record, const RunHistory* history = nullptr);
    // Over the caller's index of each entry's place in the record's arrival
    // order, kept up to date and alive as long as the table: no pass over
    // the record to make one (a table that follows a run is made often).
    Table(const RunRecord& record, const RunHistory* history, const std::vector<qint32>& answerOf);
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    // The column names (the CSV's header).
    QStringList Header() const;
    int ColumnCount() const;
    int Count() const;
    QStringList Row(int entry) const;

private:
    const RunRecord& record_;
    const RunHistory* history_;
    std::vector<qint32> ownAnswerOf_;
    const std::vector<qint32>& answerOf_;  // each entry's place in the record's arrival order
};

// The record as CSV: UTF-8 with a byte-order mark, CR LF row ends, the
// table's header and rows.
QByteArray Csv(const RunRecord& record, const RunHistory* history = nullptr);
// The same bytes in pieces of about `pieceBytes`, then an empty piece, for
// WriteFileReplacing: a million-line CSV need not be in memory whole. The
// record must outlive the pieces and not change while they are read.
std::function<QByteArray()> CsvPieces(const RunRecord& record, const RunHistory* history = nullptr,
                                      qsizetype pieceBytes = 1 << 20);
// The results list's text as a file: UTF-8, no byte-order mark, LF.
QByteArray Txt(const QString& listText);
// Writes the record as an XLSX workbook (core/XlsxExport.h) with the CSV's
// columns; throws EFileWriteError as WriteFileReplacing does.
void WriteXlsx(const QString& path, const RunRecord& record, const RunHistory* history = nullptr);

// The domains without an answer (never asked, still out, or no answer), in
// list order, one per line, each ended by LF: RunRecord::UnansweredCount
// lines.
QString NoAnswerText(const RunRecord& record);

}  // namespace ResultExport
