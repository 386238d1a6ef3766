#include "core/XlsxExport.h"

#include <sys/stat.h>
#include <xlsxwriter.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/FileWrite.h"

namespace XlsxExport {
namespace {

// What a cell holds at most, in characters.
constexpr qsizetype kCellChars = 32767;
// Column widths in digit widths: wide enough for a short header with its
// filter button, narrow enough that one long text does not push the others
// off the screen.
constexpr int kMinWidth = 6;
constexpr int kMaxWidth = 80;
// The header's filter button takes about two digits beside its text.
constexpr int kFilterButton = 2;

bool IsWide(char16_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) ||
           // The high half of a character of planes 1 to 3: emoji and the
           // rarer CJK ideographs.
           (c >= 0xD83C && c <= 0xD83E) || (c >= 0xD840 && c <= 0xD8BF);
}

// A text as a cell keeps it: the "_" of a literal "_xHHHH_" escaped as
// "_x005F_", since readers take that form for an escaped character, then cut
// to what a cell holds. Escaping lengthens the text, and the library refuses
// a longer one, so the cut comes after it; it never splits an escape or a
// surrogate pair.
QByteArray CellText(const QString& text) {
    const QStringView s(text);
    if (s.size() <= kCellChars && !s.contains(u"_x")) return s.toUtf8();
    const auto isHex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    QString cell;
    cell.reserve(std::min(s.size() + 8, kCellChars));
    for (qsizetype i = 0; i < s.size(); ++i) {
        QStringView piece = s.sliced(i, 1);
        if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && isHex(s[i + 2]) &&
            isHex(s[i + 3]) && isHex(s[i + 4]) && isHex(s[i + 5]) && s[i + 6] == u'_') {
            piece = u"_x005F_";
        } else if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            piece = s.sliced(i, 2);
        }
        if (cell.size() + piece.size() > kCellChars) break;
        cell += piece;
        if (piece.size() == 2) ++i;
    }
    return cell.toUtf8();
}

struct WorkbookDeleter {
    void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using Workbook = std::unique_ptr<lxw_workbook, WorkbookDeleter>;

// The system's reason for a library failure: errno where the failure set it
// (a full disk, a folder not writable), else a general I/O error.
int ErrorOf(lxw_error error) {
    if (error == LXW_ERROR_MEMORY_MALLOC_FAILED) return ENOMEM;
    return errno != 0 ? errno : EIO;
}

// The sheets' name: 查询结果, then 查询结果2, 查询结果3, ...
QByteArray SheetName(int sheet) {
    return QStringLiteral("查询结果").toUtf8() + (sheet > 0 ? QByteArray::number(sheet + 1) : "");
}

int Fill(int fd, const QByteArray& name, const QStringList& header, int rows,
         const std::function<QStringList(int)>& row, int numberColumn) {
    const int sheetRows =
        XlsxExportTesting::sheetRows > 0 ? XlsxExportTesting::sheetRows : kSheetRows;
    const int constantFrom = XlsxExportTesting::constantMemoryRows > 0
                                 ? XlsxExportTesting::constantMemoryRows
                                 : kConstantMemoryRows;
    // The library's temporary files go beside the file, where there is room
    // for it, rather than into a /tmp that may be small or in memory; for a
    // device, into the system's.
    struct stat info {};
    QByteArray folder;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const qsizetype slash = name.lastIndexOf('/');
        folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : name.left(slash);
    }
    lxw_workbook_options options{};
    options.constant_memory = rows >= constantFrom;
    options.tmpdir = folder.isEmpty() ? nullptr : folder.data();
    options.use_zip64 = LXW_TRUE;

    errno = 0;
    Workbook workbook(workbook_new_opt(name.constData(), &options));
    if (!workbook) return errno != 0 ? errno : ENOMEM;
    lxw_format* bold = workbook_add_format(workbook.get());
    format_set_bold(bold);

    const int columns = int(header.size());
    std::vector<QByteArray> headerCells;
    std::vector<int> headerWidths;
    for (const QString& text : header) {
        headerCells.push_back(CellText(text));
        headerWidths.push_back(TextWidth(text) + kFilterButton);
    }
    const int sheets = std::max(1, (rows + sheetRows - 1) / sheetRows);
    for (int sheet = 0; sheet < sheets; ++sheet) {
        const QByteArray sheetName = SheetName(sheet);
        lxw_worksheet* worksheet = workbook_add_worksheet(workbook.get(), sheetName.constData());
        if (!worksheet) return ENOMEM;
        const int first = sheet * sheetRows;
        const int count = std::min(sheetRows, rows - first);
        std::vector<int> widths = headerWidths;
        for (int c = 0; c < columns; ++c) {
            if (const lxw_error e = worksheet_write_string(
                    worksheet, 0, lxw_col_t(c), headerCells[size_t(c)].constData(), bold))
                return ErrorOf(e);
        }
        for (int r = 0; r < count; ++r) {
            const QStringList fields = row(first + r);
            for (int c = 0; c < columns && c < fields.size(); ++c) {
                const QString& text = fields[c];
                if (text.isEmpty()) continue;
                widths[size_t(c)] = std::max(widths[size_t(c)], TextWidth(text));
                // Written as the number's own digits only: "0123" stays text.
                bool whole = false;
                const qint64 number = c == numberColumn ? text.toLongLong(&whole) : 0;
                if (whole && text == QString::number(number)) {
                    if (const lxw_error e = worksheet_write_number(
                            worksheet, lxw_row_t(r + 1), lxw_col_t(c), double(number), nullptr))
                        return ErrorOf(e);
                    continue;
                }
                // A string cell otherwise: text is never read as a formula or
                // a number.
                if (const lxw_error e =
                        worksheet_write_string(worksheet, lxw_row_t(r + 1), lxw_col_t(c),
                                               CellText(text).constData(), nullptr))
                    return ErrorOf(e);
            }
        }
        for (int c = 0; c < columns; ++c) {
            const int width = std::clamp(widths[size_t(c)], kMinWidth, kMaxWidth) + 1;
            worksheet_set_column(worksheet, lxw_col_t(c), lxw_col_t(c), width, nullptr);
        }
        worksheet_freeze_panes(worksheet, 1, 0);
        if (columns > 0) {
            worksheet_autofilter(worksheet, 0, 0, lxw_row_t(count), lxw_col_t(columns - 1));
            // Text of digits (a domain "0123") is meant as text: no warning
            // triangle in its corner.
            char range[LXW_MAX_CELL_RANGE_LENGTH];
            lxw_rowcol_to_range(range, 0, 0, lxw_row_t(count), lxw_col_t(columns - 1));
            worksheet_ignore_errors(worksheet, LXW_IGNORE_NUMBER_STORED_AS_TEXT, range);
        }
    }
    errno = 0;
    const lxw_error closed = workbook_close(workbook.release());
    return closed == LXW_NO_ERROR ? 0 : ErrorOf(closed);
}

}  // namespace

int TextWidth(const QString& text) {
    int widest = 0;
    int width = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\n') {
            widest = std::max(widest, width);
            width = 0;
        } else if (u < 0x1100) {
            width += 1;
        } else if (IsWide(u)) {
            width += 2;
        } else if (!c.isLowSurrogate()) {
            width += 1;
        }
    }
    return std::max(widest, width);
}

void Write(const QString& path, const QStringList& header, int rows,
           const std::function<QStringList(int)>& row, int numberColumn) {
    WriteFileReplacingBy(path, [&](int fd, const QByteArray& name) {
        return Fill(fd, name, header, rows, row, numberColumn);
    });
}

}  // namespace XlsxExport
