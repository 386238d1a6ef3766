/*
 * Turns a run's record into CSV and XLSX tables and plain-text lists. Table supplies the header
 * and rows for both table formats: CsvPieces pulls rows from it as its caller asks for more bytes,
 * and WriteXlsx passes it on as a row callback. Each CSV field goes through CsvField on its way
 * into a row. A Table borrows the record and the history, so both have to stay alive and unchanged
 * until the last row is read.
 */
#include "core/ResultExport.h"

#include <memory>
#include <vector>

#include "core/RunHistory.h"
#include "core/RunRecord.h"
#include "core/XlsxExport.h"

namespace ResultExport {
namespace {

const QString kCsvSuffix = QStringLiteral(".csv");
const QString kTxtSuffix = QStringLiteral(".txt");
const QString kXlsxSuffix = QStringLiteral(".xlsx");

QString OutcomeText(std::optional<Kesta::Outcome> outcome) {
    if (!outcome) return QStringLiteral("未查询");
    switch (*outcome) {
        case Kesta::Outcome::Filed:
            return QStringLiteral("已备案");
        case Kesta::Outcome::NotFiled:
            return QStringLiteral("未备案");
        // NoAnswer leaves the switch and shares the return below it, so a value outside the enum
        // gets the same text.
        case Kesta::Outcome::NoAnswer:
            break;
    }
    return QStringLiteral("未得到结果");
}

// Rows go straight into UTF-8, with no UTF-16 copy of the whole file first.
void AppendRow(QByteArray& out, const QStringList& fields) {
    bool first = true;
    for (const QString& field : fields) {
        if (!first) out += ',';
        first = false;
        out += CsvField(field).toUtf8();
    }
    out += "\r\n";
}

}  // namespace

std::optional<Format> FormatOf(const QString& fileName) {
    if (fileName.endsWith(kCsvSuffix, Qt::CaseInsensitive)) return Format::Csv;
    if (fileName.endsWith(kTxtSuffix, Qt::CaseInsensitive)) return Format::Txt;
    if (fileName.endsWith(kXlsxSuffix, Qt::CaseInsensitive)) return Format::Xlsx;
    return std::nullopt;
}

QString FileNameFor(const QString& typed, Format chosen) {
    // A known extension in the typed name wins over the chosen format: "run.TXT" stays as it is
    // even when Xlsx is chosen, while "run.v2" with Xlsx becomes "run.v2.xlsx".
    if (FormatOf(typed)) return typed;
    switch (chosen) {
        case Format::Csv:
            break;
        case Format::Txt:
            return typed + kTxtSuffix;
        case Format::Xlsx:
            return typed + kXlsxSuffix;
    }
    return typed + kCsvSuffix;
}

QString CsvField(const QString& text) {
    QString field = text;
    // Spreadsheets run a cell that starts with one of these as a formula.
    if (!field.isEmpty()) {
        const QChar first = field.front();
        if (first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
            first == u'\r') {
            // Added before the quoting test, so that the apostrophe ends up inside the quotes:
            // =1,2 becomes '=1,2 and then "'=1,2".
            field.prepend(u'\'');
        }
    }
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    // Blanks at either end are quoted too, since some readers trim bare fields. The size check
    // comes first because front() and back() need a character.
    const bool quote = field.contains(u',') || field.contains(u'"') || field.contains(u'\r') ||
                       field.contains(u'\n') ||
                       (!field.isEmpty() && (isBlank(field.front()) || isBlank(field.back())));
    if (!quote) return field;
    // Inner quotes are doubled before the outer pair goes on, or the outer pair would be doubled
    // as well: a"b becomes "a""b".
    field.replace(u'"', QLatin1String("\"\""));
    return u'"' + field + u'"';
}

QByteArray CsvRow(const QStringList& fields) {
    QByteArray row;
    AppendRow(row, fields);
    return row;
}

Table::Table(const RunRecord& record, const RunHistory* history)
    : record_(record),
      history_(history),
      ownAnswerOf_(size_t(record.Count()), -1),
      answerOf_(ownAnswerOf_) {
    // The record keeps filing texts in arrival order; the rows go in list order.
    for (int k = 0; k < record.AnsweredCount(); ++k) ownAnswerOf_[size_t(record.Answered(k))] = k;
}

// ownAnswerOf_ stays empty here. Count() is the size of the caller's index, so it grows as soon as
// that vector does.
Table::Table(const RunRecord& record, const RunHistory* history,
             const std::vector<qint32>& answerOf)
    : record_(record), history_(history), answerOf_(answerOf) {}

QStringList Table::Header() const {
    QStringList header{QStringLiteral("域名"), QStringLiteral("备案号"), QStringLiteral("结果"),
                       QStringLiteral("说明")};
    if (history_)
        header << QStringLiteral("变化") << QStringLiteral("上次备案号")
               << QStringLiteral("上次查询时间");
    return header;
}

int Table::ColumnCount() const {
    // Has to agree with the number of fields in Header() and Row(): four, and three more with a
    // history.
    return history_ ? 7 : 4;
}

int Table::Count() const {
    return int(answerOf_.size());
}

QStringList Table::Row(int entry) const {
    const std::optional<Kesta::Outcome> outcome = record_.OutcomeOf(entry);
    const qint32 k = answerOf_[size_t(entry)];
    const QString filing = k >= 0 ? record_.AnsweredFiling(k) : QString();
    // An empty optional compares unequal to NoAnswer, so *outcome is read only when it holds a
    // value.
    QString note = outcome == Kesta::Outcome::NoAnswer
                       ? Kesta::ReasonText(
                             {*outcome, {}, record_.ReasonOf(entry), record_.HttpStatusOf(entry)})
                       : QString();
    if (!history_) return {record_.Domain(entry), filing, OutcomeText(outcome), note};
    const RunHistory::Columns columns = history_->ColumnsOf(entry, record_, filing);
    if (!columns.note.isEmpty()) note = columns.note;
    return {record_.Domain(entry), filing,
            OutcomeText(outcome),  note,
            columns.change,        columns.previousFiling,
            columns.previousTime};
}

std::function<QByteArray()> CsvPieces(const RunRecord& record, const RunHistory* history,
                                      qsizetype pieceBytes) {
    // std::function needs a callable it can copy and Table cannot be copied, hence the shared
    // pointer. Copies of the function share the table, but each counts its own entries.
    auto table = std::make_shared<Table>(record, history);
    // -1: the byte-order mark and the header come first.
    return [table, pieceBytes, entry = -1]() mutable {
        QByteArray out;
        if (entry < 0) {
            out = "\xEF\xBB\xBF";
            AppendRow(out, table->Header());
            entry = 0;
        }
        // The size is tested before each row, so a piece can pass pieceBytes by part of a row but
        // never splits one. pieceBytes must be above 0: with 0, the call after the header returns
        // an empty piece, which means the end.
        for (; entry < table->Count() && out.size() < pieceBytes; ++entry)
            AppendRow(out, table->Row(entry));
        return out;
    };
}

QByteArray Csv(const RunRecord& record, const RunHistory* history) {
    const auto next = CsvPieces(record, history);
    QByteArray all;
    // The first piece holds at least the header, so even a record without entries gives a CSV with
    // its column names.
    for (QByteArray piece = next(); !piece.isEmpty(); piece = next()) all += piece;
    return all;
}

QByteArray Txt(const QString& listText) {
    return listText.toUtf8();
}

void WriteXlsx(const QString& path, const RunRecord& record, const RunHistory* history) {
    const Table table(record, history);
    // The callback refers to the local table and is valid only until this function returns.
    XlsxExport::Write(path, table.Header(), table.Count(),
                      [&table](int entry) { return table.Row(entry); });
}

QString NoAnswerText(const RunRecord& record) {
    QString text;
    for (int entry = 0; entry < record.Count(); ++entry) {
        // Never asked too: pasted into a new run, no line is dropped.
        const std::optional<Kesta::Outcome> outcome = record.OutcomeOf(entry);
        if (outcome && *outcome != Kesta::Outcome::NoAnswer) continue;
        text += record.Domain(entry);
        text += u'\n';
    }
    return text;
}

}  // namespace ResultExport
