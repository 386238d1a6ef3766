#include "cli/CliOutput.h"

#include <unistd.h>

#include <QRegularExpression>

#include "cli/CliText.h"
#include "core/FileWrite.h"
#include "core/Lookup.h"
#include "core/ResultExport.h"
#include "core/RunHistory.h"
#include "core/RunRecord.h"

using namespace Qt::StringLiterals;

namespace {

// The whole file as one piece.
std::function<QByteArray()> OnePiece(QByteArray bytes) {
    return [bytes = std::move(bytes), given = false]() mutable {
        if (given) return QByteArray();
        given = true;
        return std::move(bytes);
    };
}

class CsvOutput : public CliOutput {
public:
    std::function<QByteArray()> Pieces(const RunResults& results) const override {
        return ResultExport::CsvPieces(results.record, results.history);
    }
};

// The results list as the window keeps it: the result lines in the order
// their answers arrived.
class TxtOutput : public CliOutput {
public:
    std::function<QByteArray()> Pieces(const RunResults& results) const override {
        const RunRecord& record = results.record;
        QString text;
        for (int k = 0; k < record.AnsweredCount(); ++k) {
            const int entry = record.Answered(k);
            const Kesta::Result result{*record.OutcomeOf(entry), record.AnsweredFiling(k)};
            if (k) text += u'\n';
            text += Kesta::ResultLine(record.Domain(entry), result).value_or(QString());
        }
        return OnePiece(ResultExport::Txt(text));
    }
};

class MissedListOutput : public CliOutput {
public:
    std::function<QByteArray()> Pieces(const RunResults& results) const override {
        return OnePiece(ResultExport::NoAnswerText(results.record).toUtf8());
    }
};

class ChangedLinesOutput : public CliOutput {
public:
    std::function<QByteArray()> Pieces(const RunResults& results) const override {
        if (!results.history) return OnePiece({});
        auto table = std::make_shared<ResultExport::Table>(results.record, results.history);
        const QStringList changes{HistoryPolicy::ChangeText(AnswerChange::NewFiling),
                                  HistoryPolicy::ChangeText(AnswerChange::Cancelled),
                                  HistoryPolicy::ChangeText(AnswerChange::FilingChanged)};
        return [table, changes, entry = 0]() mutable {
            static const QRegularExpression breaks(QStringLiteral("[\t\r\n]"));
            const auto field = [](QString text) { return text.replace(breaks, u" "_s); };
            QByteArray out;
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
                  {QLatin1StringView(".txt"), OutputFormat::Txt}};
    for (const auto& name : kNames) {
        if (fileName.endsWith(name.suffix, Qt::CaseInsensitive)) return name.format;
    }
    return std::nullopt;
}

std::unique_ptr<CliOutput> OutputFor(OutputFormat format) {
    switch (format) {
        case OutputFormat::Csv:
            return std::make_unique<CsvOutput>();
        case OutputFormat::Txt:
            break;
    }
    return std::make_unique<TxtOutput>();
}

std::unique_ptr<CliOutput> MissedOutput() {
    return std::make_unique<MissedListOutput>();
}

std::unique_ptr<CliOutput> ChangesOutput() {
    return std::make_unique<ChangedLinesOutput>();
}

bool WriteOutput(const QString& path, const std::function<QByteArray()>& pieces) {
    if (path == QLatin1String("-")) {
        for (QByteArray piece = pieces(); !piece.isEmpty(); piece = pieces()) {
            if (const int error =
                    WriteFully(STDOUT_FILENO, piece.constData(), size_t(piece.size()))) {
                CliText::Error(Cli::tr("standard output"), CliText::SystemReason(error));
                return false;
            }
        }
        return true;
    }
    try {
        WriteFileReplacing(path, pieces);
        return true;
    } catch (const EFileWriteError& e) {
        const QString reason = CliText::SystemReason(e.Error());
        CliText::Error(path, e.Replacing()
                                 ? Cli::tr("cannot replace it: %1; only writing it in place could "
                                           "work, which may leave it half-written: write it "
                                           "elsewhere")
                                       .arg(reason)
                                 : Cli::tr("cannot write it: %1").arg(reason));
    } catch (const std::exception& e) {
        CliText::Error(path, QString::fromUtf8(e.what()));
    }
    return false;
}
