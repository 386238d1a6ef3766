#include "core/ResultExport.h"

#include <memory>
#include <vector>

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
            field.prepend(u'\'');
        }
    }
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    const bool quote = field.contains(u',') || field.contains(u'"') || field.contains(u'\r') ||
                       field.contains(u'\n') ||
                       (!field.isEmpty() && (isBlank(field.front()) || isBlank(field.back())));
    if (!quote) return field;
    field.replace(u'"', QLatin1String("\"\""));
    return u'"' + field + u'"';
}

Table ResultTable(const RunRecord& record) {
    // The record keeps filing texts in arrival order; the rows go in list order.
    auto answerOf = std::make_shared<std::vector<qint32>>(size_t(record.Count()), -1);
    for (int k = 0; k < record.AnsweredCount(); ++k) (*answerOf)[size_t(record.Answered(k))] = k;
    Table table;
    table.header = QStringList{QStringLiteral("域名"), QStringLiteral("备案号"),
                               QStringLiteral("结果"), QStringLiteral("说明")};
    table.rows = record.Count();
    table.row = [&record, answerOf](int entry) {
        const std::optional<Kesta::Outcome> outcome = record.OutcomeOf(entry);
        const qint32 k = (*answerOf)[size_t(entry)];
        const QString reason =
            outcome == Kesta::Outcome::NoAnswer
                ? Kesta::ReasonText(
                      {*outcome, {}, record.ReasonOf(entry), record.HttpStatusOf(entry)})
                : QString();
        return QStringList{record.Domain(entry), k >= 0 ? record.AnsweredFiling(k) : QString(),
                           OutcomeText(outcome), reason};
    };
    return table;
}

std::function<QByteArray()> CsvPieces(const RunRecord& record, qsizetype pieceBytes) {
    // -1: the byte-order mark and the header come first.
    return [table = ResultTable(record), pieceBytes, entry = -1]() mutable {
        QByteArray out;
        if (entry < 0) {
            out = "\xEF\xBB\xBF";
            AppendRow(out, table.header);
            entry = 0;
        }
        for (; entry < table.rows && out.size() < pieceBytes; ++entry)
            AppendRow(out, table.row(entry));
        return out;
    };
}

QByteArray Csv(const RunRecord& record) {
    const auto next = CsvPieces(record);
    QByteArray all;
    for (QByteArray piece = next(); !piece.isEmpty(); piece = next()) all += piece;
    return all;
}

QByteArray Txt(const QString& listText) {
    return listText.toUtf8();
}

void WriteXlsx(const QString& path, const RunRecord& record) {
    const Table table = ResultTable(record);
    XlsxExport::Write(path, table.header, table.rows, table.row);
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
