#include "core/ResultExport.h"

#include <memory>
#include <vector>

#include "core/RunRecord.h"

namespace ResultExport {
namespace {

const QString kCsvSuffix = QStringLiteral(".csv");
const QString kTxtSuffix = QStringLiteral(".txt");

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
void AppendRow(QByteArray& out, std::initializer_list<QString> fields) {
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
    return std::nullopt;
}

QString FileNameFor(const QString& typed, Format chosen) {
    if (FormatOf(typed)) return typed;
    return typed + (chosen == Format::Csv ? kCsvSuffix : kTxtSuffix);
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

std::function<QByteArray()> CsvPieces(const RunRecord& record, qsizetype pieceBytes) {
    // The record keeps filing texts in arrival order; the rows go in list order.
    auto answerOf = std::make_shared<std::vector<qint32>>(size_t(record.Count()), -1);
    for (int k = 0; k < record.AnsweredCount(); ++k) (*answerOf)[size_t(record.Answered(k))] = k;
    // -1: the byte-order mark and the header come first.
    return [&record, answerOf, pieceBytes, entry = -1]() mutable {
        QByteArray out;
        if (entry < 0) {
            out = "\xEF\xBB\xBF";
            AppendRow(out, {QStringLiteral("域名"), QStringLiteral("备案号"),
                            QStringLiteral("结果"), QStringLiteral("说明")});
            entry = 0;
        }
        for (; entry < record.Count() && out.size() < pieceBytes; ++entry) {
            const std::optional<Kesta::Outcome> outcome = record.OutcomeOf(entry);
            const qint32 k = (*answerOf)[size_t(entry)];
            const QString reason =
                outcome == Kesta::Outcome::NoAnswer
                    ? Kesta::ReasonText(
                          {*outcome, {}, record.ReasonOf(entry), record.HttpStatusOf(entry)})
                    : QString();
            AppendRow(out, {record.Domain(entry), k >= 0 ? record.AnsweredFiling(k) : QString(),
                            OutcomeText(outcome), reason});
        }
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
