#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class RunRecord;

namespace ResultExport {

enum class Format { Csv, Txt, Xlsx };

// The format a file name asks for by its extension (either letter case), if
// it names one.
std::optional<Format> FormatOf(const QString& fileName);
// The name as typed when its extension names a format, else with the chosen
// format's extension added.
QString FileNameFor(const QString& typed, Format chosen);

// The record as a table, the columns of the CSV and the workbook: the header
// and each entry's fields, in list order. The record must outlive `row` and
// not change while rows are read.
struct Table {
    QStringList header;
    int rows = 0;
    std::function<QStringList(int row)> row;
};
Table ResultTable(const RunRecord& record);

// One CSV field: a leading ' in front of what a spreadsheet would run as a
// formula, then RFC 4180 quoting where the field needs it.
QString CsvField(const QString& text);
// The record as CSV: UTF-8 with a byte-order mark, CR LF row ends, the header
// 域名,备案号,结果,说明 and one row per entry in list order. 结果 is 已备案,
// 未备案, 未得到结果 (说明 then says why) or 未查询 (never asked, or no attempt
// has returned yet).
QByteArray Csv(const RunRecord& record);
// The same bytes in pieces of about `pieceBytes`, then an empty piece, for
// WriteFileReplacing: a million-line CSV need not be in memory whole. The
// record must outlive the pieces and not change while they are read.
std::function<QByteArray()> CsvPieces(const RunRecord& record, qsizetype pieceBytes = 1 << 20);
// The results list's text as a file: UTF-8, no byte-order mark, LF.
QByteArray Txt(const QString& listText);
// Writes the record as an XLSX workbook (core/XlsxExport.h) with the CSV's
// columns; throws EFileWriteError as WriteFileReplacing does.
void WriteXlsx(const QString& path, const RunRecord& record);

// The domains without an answer (never asked, still out, or no answer), in
// list order, one per line, each ended by LF: RunRecord::UnansweredCount
// lines.
QString NoAnswerText(const RunRecord& record);

}  // namespace ResultExport
