#include "core/ResultExport.h"

#include "core/RunRecord.h"

namespace ResultExport {
namespace {

const QString kCsvSuffix = QStringLiteral(".csv");
const QString kTxtSuffix = QStringLiteral(".txt");

QString OutcomeText(Kesta::Outcome outcome) {
    switch (outcome) {
        case Kesta::Outcome::Filed:
            return QStringLiteral("已备案");
        case Kesta::Outcome::NotFiled:
            return QStringLiteral("未备案");
        case Kesta::Outcome::NoAnswer:
            break;
    }
    return QStringLiteral("未得到结果");
}

void AppendRow(QString& out, const QString& a, const QString& b, const QString& c) {
    out += CsvField(a);
    out += u',';
    out += CsvField(b);
    out += u',';
    out += CsvField(c);
    out += QLatin1String("\r\n");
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

QByteArray Csv(const RunRecord& record) {
    QString out;
    AppendRow(out, QStringLiteral("域名"), QStringLiteral("备案号"), QStringLiteral("结果"));
    for (int k = 0; k < record.AnsweredCount(); ++k) {
        const int entry = record.Answered(k);
        const Kesta::Outcome outcome = *record.OutcomeOf(entry);
        AppendRow(out, record.Domain(entry), record.AnsweredFiling(k), OutcomeText(outcome));
    }
    for (const QString& domain : record.NoAnswerDomains()) {
        AppendRow(out, domain, QString(), OutcomeText(Kesta::Outcome::NoAnswer));
    }
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

QByteArray Txt(const QString& listText) {
    return listText.toUtf8();
}

QString NoAnswerText(const RunRecord& record) {
    QString text;
    for (const QString& domain : record.NoAnswerDomains()) {
        text += domain;
        text += u'\n';
    }
    return text;
}

}  // namespace ResultExport
