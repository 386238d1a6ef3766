#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// A table written as an Excel workbook (XLSX) through libxlsxwriter.
namespace XlsxExport {

// Data rows on one sheet: a sheet holds 1,048,576 rows, the header included.
constexpr int kSheetRows = 1048575;
// From this many rows on, each row goes to a temporary file as it is written
// instead of staying in memory until the end (libxlsxwriter's constant_memory
// mode, which writes its text into the cells rather than into the table of
// shared strings).
constexpr int kConstantMemoryRows = 20000;

// Writes `rows` rows, row(i) for i from 0, under `header` on one sheet, and
// on further sheets (each with the header again) past kSheetRows. The header
// is bold, frozen and carries a filter; each column is as wide as its widest
// text (CJK characters count twice, up to a limit). Every cell is a text cell,
// never a formula or a number, whatever it starts with, but for whole numbers
// (digits as QString::number writes them) in `numberColumn` (-1: none), which
// are number cells; a text longer than a cell takes (32,767 characters) is
// cut there. The file is replaced as
// WriteFileReplacing replaces one (core/FileWrite.h), with the temporary
// files of the library in the target's folder; throws EFileWriteError with
// the reason when it cannot be written (full disk, folder not writable).
void Write(const QString& path, const QStringList& header, int rows,
           const std::function<QStringList(int row)>& row, int numberColumn = -1);

// A column's width in Excel's units (the width of a digit) for a text: CJK
// and other wide characters count two, the longest line counts.
int TextWidth(const QString& text);

}  // namespace XlsxExport

// Test seam: smaller sheets and another threshold for constant memory, so a
// test sees a split and both modes without writing a million rows. Inert at
// 0.
struct XlsxExportTesting {
    static inline int sheetRows = 0;
    static inline int constantMemoryRows = 0;
};
