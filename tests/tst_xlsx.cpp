#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include "core/Exceptions.h"
#include "core/FileWrite.h"
#include "core/ResultExport.h"
#include "core/RunRecord.h"
#include "core/XlsxExport.h"

namespace {

// A part of the workbook as stored, by unzip; empty when it is not there.
QByteArray Part(const QString& workbook, const QString& part) {
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), workbook, part});
    if (!unzip.waitForFinished(60000) || unzip.exitCode() != 0) return {};
    return unzip.readAllStandardOutput();
}

// A cell's text as a spreadsheet reads it: "_xHHHH_" stands for the
// character HHHH.
QString Unescaped(const QString& text) {
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    qsizetype at = 0;
    for (auto it = escape.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).sliced(at, m.capturedStart() - at);
        out += QChar(m.capturedView(1).toUShort(nullptr, 16));
        at = m.capturedEnd();
    }
    out += QStringView(text).sliced(at);
    return out;
}

// The text of the <t> elements under each element named `item`.
QStringList Texts(const QByteArray& xml, QStringView item) {
    QStringList texts;
    QXmlStreamReader reader(xml);
    QString text;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == item) text.clear();
        if (reader.isStartElement() && reader.name() == u"t") text += reader.readElementText();
        if (reader.isEndElement() && reader.name() == item) texts << Unescaped(text);
    }
    return texts;
}

struct Sheet {
    QList<QStringList> rows;  // the cells' texts, by row; a missing cell reads ""
    QStringList kinds;        // every cell's type: s (shared string), inlineStr, ...
    QList<QMap<QString, QString>> headerStyles;  // the first row's cells' attributes
    int formulas = 0;                            // <f> elements
    QByteArray xml;
};

// A sheet's cells, by way of the shared strings where a cell names one.
Sheet ReadSheet(const QString& workbook, int number) {
    const QStringList shared = Texts(Part(workbook, "xl/sharedStrings.xml"), u"si");
    Sheet sheet;
    sheet.xml = Part(workbook, QStringLiteral("xl/worksheets/sheet%1.xml").arg(number));
    QXmlStreamReader reader(sheet.xml);
    QString kind, text;
    int column = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == u"row") sheet.rows.append(QStringList());
        if (reader.isStartElement() && reader.name() == u"c") {
            const QXmlStreamAttributes a = reader.attributes();
            kind = a.value("t").toString();
            sheet.kinds << kind;
            text.clear();
            const QString ref = a.value("r").toString();
            column = ref.front().unicode() - u'A';
            if (sheet.rows.size() == 1) {
                QMap<QString, QString> attributes;
                for (const QXmlStreamAttribute& x : a)
                    attributes[x.name().toString()] = x.value().toString();
                sheet.headerStyles << attributes;
            }
        }
        if (reader.isStartElement() && reader.name() == u"f") ++sheet.formulas;
        if (reader.isStartElement() && reader.name() == u"v")
            text = kind == u"s" ? shared.value(reader.readElementText().toInt())
                                : reader.readElementText();
        if (reader.isStartElement() && reader.name() == u"t")
            text += Unescaped(reader.readElementText());
        if (reader.isEndElement() && reader.name() == u"c") {
            QStringList& row = sheet.rows.last();
            while (row.size() < column) row << QString();
            row << text;
        }
    }
    return sheet;
}

// The attribute `name` of each element `element` of some XML, in order.
QStringList Attributes(const QByteArray& xml, QStringView element, const QString& name) {
    QStringList values;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == element)
            values << reader.attributes().value(name).toString();
    }
    return values;
}

// Names in the folder other than the ones given: temporary files left behind.
QStringList Others(const QString& folder, const QStringList& expected) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    for (const QString& e : expected) names.removeAll(e);
    return names;
}

const QStringList kHeader{"域名", "备案号", "结果", "说明"};

// Writes rows given as a list.
void WriteRows(const QString& path, const QList<QStringList>& rows,
               const QStringList& header = kHeader) {
    XlsxExport::Write(path, header, int(rows.size()), [&](int row) { return rows[row]; });
}

}  // namespace

class TestXlsx : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        XlsxExportTesting::sheetRows = 0;
        XlsxExportTesting::constantMemoryRows = 0;
    }

    // Whatever a text is, its cell is that text: never a formula or a number.
    // The same in both of the library's ways to write, strings shared or
    // written in the cell.
    void cellsAreText_data() {
        QTest::addColumn<bool>("constantMemory");
        QTest::newRow("shared strings") << false;
        QTest::newRow("constant memory") << true;
    }
    void cellsAreText() {
        QFETCH(bool, constantMemory);
        if (constantMemory) XlsxExportTesting::constantMemoryRows = 1;
        const QString longText(40000, u'长');
        // Escaping makes a text longer: the cut comes after it, never inside
        // an escape or a surrogate pair.
        const QString escapes = QStringLiteral("_x0041_").repeated(5000);
        const QString emoji = QString(32766, u'x') + QStringLiteral("😀y");
        const QList<QStringList> rows{
            {"=1+1", "@SUM(A1)", "+1", "-2"},
            {"0123", "1e5", "TRUE", "2024-01-02"},
            {" lead and trail ", "ICP\r\n2-2", "例子.中国", "京ICP备12345678号-1"},
            {"_x0041_ stays", "<&>\"'", QString(QChar(1)) + "ctl", ""},
            {"a.com", longText, "", "x"},
            {"b.com", escapes, "a" + escapes, emoji}};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("结果.xlsx"));
        WriteRows(path, rows);

        const Sheet sheet = ReadSheet(path, 1);
        QCOMPARE(sheet.formulas, 0);
        // Digits as text are not flagged as numbers stored as text.
        QCOMPARE(Attributes(sheet.xml, u"ignoredError", "sqref"), QStringList{"A1:D7"});
        for (const QString& kind : sheet.kinds)
            QCOMPARE(kind, constantMemory ? QStringLiteral("inlineStr") : QStringLiteral("s"));
        QCOMPARE(sheet.rows.size(), rows.size() + 1);
        QCOMPARE(sheet.rows[0], kHeader);
        QList<QStringList> expected = rows;
        expected[3][3] = QString();
        expected[4][1] = longText.first(32767);
        // 13 characters for each "_x0041_", 7 for the escape of a last "_".
        expected[5][1] = QStringLiteral("_x0041_").repeated(2520) + "_";
        expected[5][2] = "a" + QStringLiteral("_x0041_").repeated(2520);
        expected[5][3] = QString(32766, u'x');
        for (int r = 0; r < rows.size(); ++r) {
            QStringList got = sheet.rows[r + 1];
            while (got.size() < 4) got << QString();
            QCOMPARE(got, expected[r]);
        }
        QCOMPARE(Others(dir.path(), {"结果.xlsx"}), QStringList());
    }

    // A column of whole numbers (序号) is written as number cells, which a
    // sheet sorts and sums; anything else in it stays text.
    void numberColumn_data() { cellsAreText_data(); }
    void numberColumn() {
        QFETCH(bool, constantMemory);
        if (constantMemory) XlsxExportTesting::constantMemoryRows = 1;
        const QList<QStringList> rows{{"1", "7"}, {"20", "x"}, {"0123", "y"},
                                      {"12a", "z"}, {"", "w"}, {"-3", "v"}};
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("n.xlsx"));
        XlsxExport::Write(
            path, {"序号", "域名"}, int(rows.size()), [&](int row) { return rows[row]; }, 0);
        const Sheet sheet = ReadSheet(path, 1);
        const QString text = constantMemory ? QStringLiteral("inlineStr") : QStringLiteral("s");
        // Header, then by row: the number's cell and its neighbour.
        QCOMPARE(sheet.kinds, QStringList({text, text, "", text, "", text, text, text, text, text,
                                           text, "", text}));
        for (int r = 0; r < rows.size(); ++r) QCOMPARE(sheet.rows[r + 1].value(0), rows[r][0]);
    }

    // The header row: bold, frozen above the rows, with a filter over the
    // table; the columns as wide as their text, CJK counting double.
    void headerAndWidths() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.xlsx"));
        WriteRows(path, {{"abcdefghijklmnopqrst", "例子例子例子例子例子", "x", ""},
                         {"a.com", "", "", ""}});
        const Sheet sheet = ReadSheet(path, 1);
        QVERIFY(sheet.xml.contains(
            R"(<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/>)"));
        QCOMPARE(Attributes(sheet.xml, u"autoFilter", "ref"), QStringList{"A1:D3"});
        QCOMPARE(Attributes(Part(path, "xl/workbook.xml"), u"definedName", "name"),
                 QStringList{"_xlnm._FilterDatabase"});

        // The header's style has a bold font; the rows have none of theirs.
        const QByteArray styles = Part(path, "xl/styles.xml");
        QXmlStreamReader reader(styles);
        QList<bool> fontBold;
        QStringList xfFonts;
        bool inCellXfs = false;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == u"font") fontBold << false;
            if (reader.isStartElement() && reader.name() == u"b") fontBold.last() = true;
            if (reader.name() == u"cellXfs") inCellXfs = reader.isStartElement();
            if (inCellXfs && reader.isStartElement() && reader.name() == u"xf")
                xfFonts << reader.attributes().value("fontId").toString();
        }
        QCOMPARE(sheet.headerStyles.size(), 4);
        for (const auto& cell : sheet.headerStyles) {
            const int xf = cell.value("s").toInt();
            QVERIFY(xf > 0);
            QVERIFY(fontBold.value(xfFonts.value(xf).toInt()));
        }
        QVERIFY(!sheet.xml.contains(R"(<c r="A2" s=)"));

        // 20 letters, 10 CJK characters: the same width; a short column is
        // still wide enough for its header and filter button.
        const QStringList widths = Attributes(sheet.xml, u"col", "width");
        QCOMPARE(widths.size(), 4);
        QCOMPARE(widths[0], widths[1]);
        QVERIFY(widths[0].toDouble() >= 20 && widths[0].toDouble() < 25);
        QVERIFY(widths[2].toDouble() >= 6 && widths[2].toDouble() < 10);
    }

    // Past the rows a sheet holds, the table goes on on the next sheet,
    // header first, every row once and in order.
    void splitsIntoSheets_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("constantMemory");
        QTest::addColumn<QList<int>>("perSheet");
        QTest::newRow("exactly full") << 6 << false << QList<int>{3, 3};
        QTest::newRow("one more") << 7 << false << QList<int>{3, 3, 1};
        QTest::newRow("one more, constant memory") << 7 << true << QList<int>{3, 3, 1};
        QTest::newRow("no rows") << 0 << false << QList<int>{0};
    }
    void splitsIntoSheets() {
        QFETCH(int, rows);
        QFETCH(bool, constantMemory);
        QFETCH(QList<int>, perSheet);
        XlsxExportTesting::sheetRows = 3;
        if (constantMemory) XlsxExportTesting::constantMemoryRows = 1;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("split.xlsx"));
        XlsxExport::Write(path, {"n", "d"}, rows, [](int row) {
            return QStringList{QString::number(row), QStringLiteral("d%1.cn").arg(row)};
        });
        QStringList names;
        for (qsizetype i = 0; i < perSheet.size(); ++i)
            names << (i == 0 ? QStringLiteral("查询结果")
                             : QStringLiteral("查询结果%1").arg(i + 1));
        QCOMPARE(Attributes(Part(path, "xl/workbook.xml"), u"sheet", "name"), names);
        int next = 0;
        for (qsizetype i = 0; i < perSheet.size(); ++i) {
            const Sheet sheet = ReadSheet(path, int(i) + 1);
            QCOMPARE(sheet.rows.size(), perSheet[i] + 1);
            QCOMPARE(sheet.rows[0], (QStringList{"n", "d"}));
            for (int r = 1; r <= perSheet[i]; ++r, ++next)
                QCOMPARE(sheet.rows[r],
                         (QStringList{QString::number(next), QStringLiteral("d%1.cn").arg(next)}));
            QCOMPARE(Attributes(sheet.xml, u"autoFilter", "ref"),
                     QStringList{QStringLiteral("A1:B%1").arg(perSheet[i] + 1)});
            QVERIFY(sheet.xml.contains(R"(state="frozen")"));
        }
        QCOMPARE(next, rows);
    }

    // The run's record as the CSV has it, row for row.
    void recordAsCsv() {
        RunRecord r;
        for (const char* d : {"a.cn", "=b.cn", "c.cn", "d.cn"})
            r.SetDomain(r.Dispatch(), QString::fromUtf8(d));
        r.SetOutcome(2, {Kesta::Outcome::NotFiled, {}});
        r.SetOutcome(0, {Kesta::Outcome::Filed, QStringLiteral("京ICP备1号")});
        r.SetOutcome(1, {Kesta::Outcome::NoAnswer, {}, Kesta::Reason::HttpStatus, 404});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("r.xlsx"));
        ResultExport::WriteXlsx(path, r);
        const Sheet sheet = ReadSheet(path, 1);
        QList<QStringList> csv;
        for (const QByteArray& line : ResultExport::Csv(r).mid(3).split('\n')) {
            if (line.isEmpty()) continue;
            QStringList fields = QString::fromUtf8(line.chopped(1)).split(u',');
            // The CSV's guard against formulas; the workbook needs none.
            if (fields[0].startsWith(u'\'')) fields[0].remove(0, 1);
            csv << fields;
        }
        QCOMPARE(csv.size(), 5);
        for (qsizetype i = 0; i < csv.size(); ++i) {
            QStringList got = sheet.rows.value(i);
            while (got.size() < 4) got << QString();
            QCOMPARE(got, csv[i]);
        }
    }

    // A file in the way is replaced whole and keeps its permissions; a write
    // that fails says why and leaves what was there, and no temporary file.
    void replacesAndFails() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.xlsx"));
        WriteFileReplacing(path, "old");
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        WriteRows(path, {{"a.com", "", "未备案", ""}});
        QCOMPARE(ReadSheet(path, 1).rows.value(1).value(0), QStringLiteral("a.com"));
        QCOMPARE(QFile::permissions(path) & 0x0FFF, QFileDevice::ReadUser | QFileDevice::WriteUser);

        const QString full = dir.filePath(QStringLiteral("full.xlsx"));
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), full));
        int error = 0;
        QString message;
        try {
            WriteRows(full, {{"a.com", "", "未备案", ""}});
        } catch (const EFileWriteError& e) {
            error = e.Error();
            message = e.Message();
        }
        QCOMPARE(error, ENOSPC);
        QCOMPARE(message,
                 QStringLiteral("无法创建文件 \"%1\"：%2").arg(full, SystemErrorText(ENOSPC)));

        // A row that cannot be made stops the write.
        QVERIFY_THROWS_EXCEPTION(Exception, XlsxExport::Write(path, kHeader, 3, [](int row) {
                                     if (row == 2) throw Exception(QStringLiteral("no row"));
                                     return QStringList{"b.com"};
                                 }));
        QCOMPARE(ReadSheet(path, 1).rows.value(1).value(0), QStringLiteral("a.com"));
        QCOMPARE(Others(dir.path(), {"old.xlsx", "full.xlsx"}), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestXlsx)
#include "tst_xlsx.moc"
