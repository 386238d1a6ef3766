/*
 * Writes a run's results to a file or standard output in the chosen format. The text formats
 * supply a piece function: each call returns the next bytes and an empty array ends the output, so
 * WriteOutput can send a long table without holding it whole. The workbook is the exception, being
 * written to its path directly. A failed write is reported on standard error and comes back as
 * false.
 */
#include "cli/CliOutput.h"

#include <unistd.h>

#include <QRegularExpression>
#include <algorithm>

#include "cli/CliText.h"
#include "core/FileWrite.h"
#include "core/Lookup.h"
#include "core/ResultExport.h"
#include "core/RunHistory.h"
#include "core/RunRecord.h"

using namespace Qt::StringLiterals;

namespace {

void ReportWriteError(const QString& path, const EFileWriteError& e) {
    const QString reason = CliText::SystemReason(e.Error());
    CliText::Error(path, e.Replacing()
                             ? Cli::tr("cannot replace it: %1; only writing it in place could "
                                       "work, which may leave it half-written: write it "
                                       "elsewhere")
                                   .arg(reason)
                             : Cli::tr("cannot write it: %1").arg(reason));
}

// Runs a write of the file at `path`; false, said on standard error, when it
// fails.
bool Written(const QString& path, const std::function<void()>& write) {
    // EFileWriteError has its own handler because it can tell a failed replacement from a failed
    // write; another std::exception gives just its text.
    try {
        write();
        return true;
    } catch (const EFileWriteError& e) {
        ReportWriteError(path, e);
    } catch (const std::exception& e) {
        CliText::Error(path, QString::fromUtf8(e.what()));
    }
    return false;
}

// The whole file as one piece.
std::function<QByteArray()> OnePiece(QByteArray bytes) {
    // The first call hands the bytes out and the second returns an empty array, the end mark;
    // empty `bytes` end the output at once. The state sits in the closure, so a function serves
    // one pass.
    return [bytes = std::move(bytes), given = false]() mutable {
        if (given) return QByteArray();
        given = true;
        return std::move(bytes);
    };
}

class CsvOutput : public PiecesOutput {
public:
    std::function<QByteArray()> Pieces(const RunResults& results) const override {
        return ResultExport::CsvPieces(results.record, results.history);
    }
};

// The results list as the window keeps it: the result lines in the order
// their answers arrived.
class TxtOutput : public PiecesOutput {
public:
    std::function<QByteArray()> Pieces(const RunResults& results) const override {
        const RunRecord& record = results.record;
        QString text;
        // k counts answers in order of arrival, while Answered(k) gives the entry's place in the
        // record. Outcome and domain are looked up by entry, the filing by k; mixing the two would
        // pair a domain with another's filing.
        for (int k = 0; k < record.AnsweredCount(); ++k) {
            const int entry = record.Answered(k);
            const Kesta::Result result{*record.OutcomeOf(entry), record.AnsweredFiling(k)};
            if (k) text += u'\n';
            text += Kesta::ResultLine(record.Domain(entry), result).value_or(QString());
        }
        return OnePiece(ResultExport::Txt(text));
    }
};

class MissedListOutput : public PiecesOutput {
public:
    std::function<QByteArray()> Pieces(const RunResults& results) const override {
        return OnePiece(ResultExport::NoAnswerText(results.record).toUtf8());
    }
};

// A JSON string: UTF-8 as it is, with quotes, backslashes and control
// characters escaped.
void AppendJsonString(QByteArray& out, const QString& text) {
    out += '"';
    // Walks bytes, not characters: quotes, backslashes and control characters below 0x20 are
    // single bytes in UTF-8 and never occur inside a longer sequence, so those sequences pass
    // through whole.
    for (const char c : text.toUtf8()) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (uchar(c) < 0x20)
                    out += "\\u00" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
                else
                    out += c;
        }
    }
    out += '"';
}

const char* ResultWord(std::optional<Kesta::Outcome> outcome) {
    // An empty optional means the line has no outcome at all, which is kept apart from a lookup
    // that ended in NoAnswer.
    if (!outcome) return "not_asked";
    switch (*outcome) {
        case Kesta::Outcome::Filed:
            return "filed";
        case Kesta::Outcome::NotFiled:
            return "not_filed";
        case Kesta::Outcome::NoAnswer:
            break;
    }
    return "no_answer";
}

class JsonLinesOutput : public PiecesOutput {
public:
    std::function<QByteArray()> Pieces(const RunResults& results) const override {
        // Shared because the closure outlives this call and std::function needs it copyable; a
        // copy shares the table but has its own `entry`.
        auto table = std::make_shared<ResultExport::Table>(results.record, results.history);
        // The table's 变化 texts and the words that stand for them.
        std::vector<std::pair<QString, const char*>> changes;
        // The table holds display texts, so these pairs map them back to fixed words. A text
        // without a pair is written as null.
        for (const auto& [change, word] :
             {std::pair{AnswerChange::First, "first"}, std::pair{AnswerChange::Same, "same"},
              std::pair{AnswerChange::NewFiling, "new_filing"},
              std::pair{AnswerChange::Cancelled, "cancelled"},
              std::pair{AnswerChange::FilingChanged, "filing_changed"}})
            changes.emplace_back(HistoryPolicy::ChangeText(change), word);
        // Only the pointer is kept, so the record must stay alive and in place until the last
        // piece is taken.
        const RunRecord* record = &results.record;
        return [table, changes, record, entry = 0]() mutable {
            QByteArray out;
            // `entry` lives on between calls, so each call goes on where the last stopped. The
            // size is tested before a row, so a piece ends with the row that reaches 1 MiB and no
            // row is split. Each row adds a line, hence an empty piece comes only after the last.
            for (; entry < table->Count() && out.size() < (1 << 20); ++entry) {
                const QStringList row = table->Row(entry);
                // A row may be shorter than the column asked for; the missing cell then reads as
                // empty, and `text` writes null for it.
                const auto cell = [&](int column) {
                    return column < row.size() ? row[column] : QString();
                };
                const auto text = [&](const char* key, const QString& value) {
                    out += ",\"";
                    out += key;
                    out += "\":";
                    if (value.isEmpty())
                        out += "null";
                    else
                        AppendJsonString(out, value);
                };
                out += "{\"domain\":";
                AppendJsonString(out, cell(0));
                text("filing", cell(1));
                out += ",\"result\":\"";
                out += ResultWord(record->OutcomeOf(entry));
                out += '"';
                text("note", cell(3));
                out += ",\"change\":";
                const QString change = cell(4);
                const auto word = std::find_if(changes.begin(), changes.end(),
                                               [&](const auto& c) { return c.first == change; });
                if (word == changes.end()) {
                    out += "null";
                } else {
                    out += '"';
                    out += word->second;
                    out += '"';
                }
                text("previous_filing", cell(5));
                text("previous_time", cell(6));
                out += "}\n";
            }
            return out;
        };
    }
};

// The CSV's table as an Excel workbook, which the window's writer makes itself.
class XlsxOutput : public CliOutput {
public:
    bool WriteTo(const QString& path, const RunResults& results) const override {
        return Written(path,
                       [&] { ResultExport::WriteXlsx(path, results.record, results.history); });
    }
};

class ChangedLinesOutput : public PiecesOutput {
public:
    std::function<QByteArray()> Pieces(const RunResults& results) const override {
        if (!results.history) return OnePiece({});
        auto table = std::make_shared<ResultExport::Table>(results.record, results.history);
        const QStringList changes{HistoryPolicy::ChangeText(AnswerChange::NewFiling),
                                  HistoryPolicy::ChangeText(AnswerChange::Cancelled),
                                  HistoryPolicy::ChangeText(AnswerChange::FilingChanged)};
        return [table, changes, entry = 0]() mutable {
            static const QRegularExpression breaks(QStringLiteral("[\t\r\n]"));
            // A tab or line break inside a field would shift the columns or split the line, so
            // each becomes one space.
            const auto field = [](QString text) { return text.replace(breaks, u" "_s); };
            QByteArray out;
            // Unchanged rows are skipped within the loop, not by returning, since an empty piece
            // would end the output before later changes were reached.
            for (; entry < table->Count() && out.size() < (1 << 20); ++entry) {
                const QStringList row = table->Row(entry);
                if (!changes.contains(row[kChange])) continue;
                out += (field(row[kDomain]) + u'\t' + row[kChange] + u'\t' +
                        field(row[kPreviousFiling]) + u'\t' + field(row[kFiling]) + u'\n')
                           .toUtf8();
            }
            return out;
        };
    }

private:
    // The table's columns.
    static constexpr int kDomain = 0, kFiling = 1, kChange = 4, kPreviousFiling = 5;
};

}  // namespace

std::optional<OutputFormat> OutputFormatOf(const QString& fileName) {
    static const struct {
        QLatin1StringView suffix;
        OutputFormat format;
    } kNames[] = {{QLatin1StringView(".csv"), OutputFormat::Csv},
                  {QLatin1StringView(".txt"), OutputFormat::Txt},
                  {QLatin1StringView(".jsonl"), OutputFormat::JsonLines},
                  {QLatin1StringView(".xlsx"), OutputFormat::Xlsx}};
    for (const auto& name : kNames) {
        // The dot is part of the match, so "datacsv" has no format while "DATA.CSV" is CSV.
        if (fileName.endsWith(name.suffix, Qt::CaseInsensitive)) return name.format;
    }
    return std::nullopt;
}

std::optional<OutputFormat> OutputFormatNamed(const QString& name) {
    // Without this, "a.csv" would become ".a.csv" and pass as CSV. A plain "csv" turns into ".csv"
    // and shares the suffix table.
    if (name.contains(u'.')) return std::nullopt;
    return OutputFormatOf(u'.' + name);
}

std::unique_ptr<CliOutput> OutputFor(OutputFormat format) {
    switch (format) {
        case OutputFormat::Csv:
            return std::make_unique<CsvOutput>();
        case OutputFormat::JsonLines:
            return std::make_unique<JsonLinesOutput>();
        case OutputFormat::Xlsx:
            return std::make_unique<XlsxOutput>();
        case OutputFormat::Txt:
            break;
    }
    return std::make_unique<TxtOutput>();
}

bool PiecesOutput::WriteTo(const QString& path, const RunResults& results) const {
    return WriteOutput(path, Pieces(results));
}

std::unique_ptr<CliOutput> MissedOutput() {
    return std::make_unique<MissedListOutput>();
}

std::unique_ptr<CliOutput> ChangesOutput() {
    return std::make_unique<ChangedLinesOutput>();
}

bool WriteOutput(const QString& path, const std::function<QByteArray()>& pieces) {
    if (path == QLatin1String("-")) {
        // Pieces already sent stay sent when a later one fails. WriteFully gives 0 on success,
        // else the error number to report.
        for (QByteArray piece = pieces(); !piece.isEmpty(); piece = pieces()) {
            if (const int error =
                    WriteFully(STDOUT_FILENO, piece.constData(), size_t(piece.size()))) {
                CliText::Error(Cli::tr("standard output"), CliText::SystemReason(error));
                return false;
            }
        }
        return true;
    }
    return Written(path, [&] { WriteFileReplacing(path, pieces); });
}
