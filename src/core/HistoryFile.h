#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

class QSqlDatabase;
class QSqlError;

// The history database as a file, shared by what keeps something in it (the
// answers: AnswerHistory; the learnt pace: PaceMemory), so that whichever
// comes first makes it whole.
namespace HistoryFile {

enum class Opened { Ready, Missing, Empty };

// Opens the history over `db` (set to the file, not yet open) and checks
// that it is one this version reads: made on the spot (0600, schema and WAL)
// when `create`. Gives the failure's text in `error`.
std::optional<Opened> Open(QSqlDatabase& db, const QString& path, bool create, QString* error);

QString ErrorOf(const QSqlError& error);
// Runs a statement without results; the failure's text, or nothing.
std::optional<QString> Exec(QSqlDatabase& db, const QString& sql);
std::optional<qint64> Scalar(QSqlDatabase& db, const QString& sql, QString* error);

}  // namespace HistoryFile
