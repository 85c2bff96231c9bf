// Imports: the chart system's patients and clinic, the old system's memos
// and categories, and 定型文 in and out.
#include <QDate>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <algorithm>

#include "admin/csv_reader.h"
#include "admin/db_tool.h"
#include "admin/tool_common.h"
#include "core/app_error.h"
#include "data/db_connection.h"
#include "data/memo_change.h"
#include "data/phrases.h"
#include "data/revisions.h"
#include "data/tables.h"

namespace ondrel::tool {

namespace {

// What a name, a patient's or the clinic's column may hold, and a memo's text.
constexpr int kNameLimit = 255;
// The memo CSV's cells are held to the same length as a memo's text.
constexpr int kMemoLimit = kMemoTextLimit;

// True when the row replaced a patient already there.
bool ImportPatientRow(DbConnection& cn, const QStringList& header, const QStringList& row) {
    QStringList marks;
    QVariantList values;
    for (int i = 0; i < header.size(); ++i) {
        marks << QStringLiteral("?");
        values << SqlText(row[i]);
    }
    const int key = header.indexOf(QStringLiteral("カルテ番号"));
    // The number of rows deleted for this key: more than 0 means the patient was already there.
    const int replaced = RunChange(
        cn, QStringLiteral("Delete From 患者マスター Where (カルテ番号 = ?)"), {values[key]});
    RunChange(cn,
              QStringLiteral("Insert Into 患者マスター (") + header.join(u',') +
                  QStringLiteral(") Values (") + marks.join(u',') + u')',
              values);
    return replaced > 0;
}

}  // namespace

// Any table name other than 患者マスター is treated as the clinic table. Every check runs before the
// database is opened. Patients are replaced one key at a time, while the clinic table is emptied
// and refilled. Both happen in one transaction.
QString ImportCsv(const QString& file, const QString& csvPath, const QString& table, int* rows,
                  int* replaced) {
    const bool patients = table == QStringLiteral("患者マスター");
    const QStringList& known = patients ? tables::PatientColumns() : tables::ClinicColumns();
    QFile f(csvPath);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("CSV ファイルを読めません: ") + csvPath;
    QString error;
    const CsvTable csv = ParseCsv(f.readAll(), &error);
    if (!error.isEmpty()) return error;
    for (const QString& h : csv.header) {
        if (!known.contains(h)) {
            return QStringLiteral("1 行目: 知らない列名です: ") + h +
                   QStringLiteral("（使える列名: ") + known.join(QStringLiteral(", ")) + u'）';
        }
    }
    // A header with a name twice gives a smaller set. For example, [a,b,a] gives a set of 2
    // against 3 names.
    if (QSet<QString>(csv.header.begin(), csv.header.end()).size() != csv.header.size()) {
        return QStringLiteral("1 行目: 同じ列名が二度あります。");
    }
    if (const QString e = TooLong(csv, kNameLimit); !e.isEmpty()) return e;
    const int keyColumn = csv.header.indexOf(QStringLiteral("カルテ番号"));
    if (patients && keyColumn < 0) return QStringLiteral("1 行目: カルテ番号の列がありません。");
    // Each key must parse as an int after trimming and be at least 1. "0", "-5", "abc" and
    // "2147483648", which is beyond int, are all refused. lineOfKey keeps the first line of each
    // key, so a repeated key is reported with both lines.
    if (patients) {
        QHash<int, int> lineOfKey;
        for (size_t r = 0; r < csv.rows.size(); ++r) {
            bool ok = false;
            const int key = csv.rows[r][keyColumn].trimmed().toInt(&ok);
            if (!ok || key < 1) {
                return QStringLiteral(
                           "%1 行目: カルテ番号が 1 から 2147483647 までの数字ではありません: %2")
                    .arg(csv.lineOfRow[r])
                    .arg(csv.rows[r][keyColumn]);
            }
            if (lineOfKey.contains(key)) {
                return QStringLiteral("%1 行目: カルテ番号 %2 は %3 行目にもあります。")
                    .arg(csv.lineOfRow[r])
                    .arg(key)
                    .arg(lineOfKey[key]);
            }
            lineOfKey.insert(key, csv.lineOfRow[r]);
        }
    }
    int replacedPatients = 0;

    DbConnection cn;
    if (const QString error = OpenTarget(file, cn); !error.isEmpty()) return error;
    try {
        BeginTransaction(cn);
        // The clinic rows are replaced in full. Because the delete is inside the transaction, a
        // failed insert brings the old rows back.
        if (!patients) RunChange(cn, QStringLiteral("Delete From 医院情報"));
        for (const QStringList& row : csv.rows) {
            if (patients) {
                if (ImportPatientRow(cn, csv.header, row)) ++replacedPatients;
            } else {
                QStringList marks;
                QVariantList values;
                for (const QString& v : row) marks << QStringLiteral("?"), values << SqlText(v);
                RunChange(cn,
                          QStringLiteral("Insert Into 医院情報 (") + csv.header.join(u',') +
                              QStringLiteral(") Values (") + marks.join(u',') + u')',
                          values);
            }
        }
        CommitTransaction(cn);
    } catch (const AppError& e) {
        return RolledBack(cn, QStringLiteral("取り込めませんでした（何も変更していません）: "), e);
    }
    // The count of CSV rows, whether each one added or replaced a patient.
    if (rows) *rows = int(csv.rows.size());
    if (replaced) *replaced = replacedPatients;
    return {};
}

namespace {

// The CSV's columns matched to the table's (names compared without regard
// to case); empty `error` when every column is known and none twice.
std::vector<int> MatchColumns(const QStringList& header, const QStringList& known, QString* error) {
    std::vector<int> at;
    QStringList seen;
    for (const QString& h : header) {
        int found = -1;
        for (int k = 0; k < known.size(); ++k) {
            if (known[k].compare(h, Qt::CaseInsensitive) == 0) found = k;
        }
        if (found < 0) {
            *error = QStringLiteral("1 行目: 知らない列名です: ") + h +
                     QStringLiteral("（使える列名: ") + known.join(QStringLiteral(", ")) + u'）';
            return {};
        }
        if (seen.contains(known[found])) {
            *error = QStringLiteral("1 行目: 同じ列名が二度あります: ") + h;
            return {};
        }
        seen << known[found];
        at.push_back(found);
    }
    return at;
}

// "2024/04/01 0:00:00", "2024-04-01 00:00:00" or the day alone.
QDate ExportedDate(const QString& text) {
    // Month and day take one or two digits, and any time part is matched and ignored. For example,
    // "2024/4/1 9:05" gives 2024-04-01. Text that does not match, or an impossible day such as
    // 2024/02/30, gives an invalid date, which the caller refuses.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})[/-](\\d{1,2})[/-](\\d{1,2})(?:[ T]\\d{1,2}:\\d{2}(?::\\d{2}(?:\\.\\d+)?)?)?$"));
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch()) return {};
    return QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
}

CsvTable ReadCsv(const QString& csvPath, QString* error) {
    QFile f(csvPath);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("CSV ファイルを読めません: ") + csvPath;
        return {};
    }
    return ParseCsv(f.readAll(), error);
}

}  // namespace

// Every row is checked and converted before the database is opened. The rows are then inserted in
// one transaction, each with its own import revision. A clash with an existing MainKey rolls
// everything back.
QString ImportMemos(const QString& file, const QString& csvPath, int* rows) {
    QString error;
    const CsvTable csv = ReadCsv(csvPath, &error);
    if (!error.isEmpty()) return error;
    const QStringList known = QStringList{QStringLiteral("MainKey")} + tables::MemoValueColumns();
    const std::vector<int> at = MatchColumns(csv.header, known, &error);
    if (!error.isEmpty()) return error;
    // The required columns are looked up as indexes into `known`, the same form that `at` holds.
    for (const char* needed : {"MainKey", "FormCode", "KarteNo", "KarteNoBranch", "CreDate"}) {
        if (std::find(at.begin(), at.end(), known.indexOf(QLatin1String(needed))) == at.end())
            return QStringLiteral("1 行目: %1 の列がありません。").arg(QLatin1String(needed));
    }
    if (const QString e = TooLong(csv, kMemoLimit); !e.isEmpty()) return e;
    // Every value checked before anything is written.
    std::vector<QVariantList> memos;
    for (size_t r = 0; r < csv.rows.size(); ++r) {
        // The defaults for columns the CSV leaves out are an empty string for the text columns
        // from LText000 onward and null for the columns before it. The last slot is RowVersion,
        // set to 0.
        QVariantList values(known.size() + 1);  // known columns, then RowVersion 0
        for (int k = 0; k < known.size(); ++k)
            values[k] = k >= known.indexOf(QStringLiteral("LText000"))
                            ? QVariant(QMetaType(QMetaType::QString))
                            : QVariant();
        values.back() = 0;
        for (size_t c = 0; c < at.size(); ++c) {
            const QString& name = known[at[c]];
            // Cell c belongs to header column c, which at[c] maps to the table.
            const QString& v = csv.rows[r][qsizetype(c)];
            if (name == u"CreDate") {
                const QDate d = ExportedDate(v);
                if (!d.isValid()) {
                    return QStringLiteral("%1 行目: CreDate が日付ではありません: %2")
                        .arg(csv.lineOfRow[r])
                        .arg(v);
                }
                values[at[c]] = d;
            } else if (name.startsWith(u"LText")) {
                values[at[c]] = SqlText(v);
            } else {
                bool ok = false;
                const int n = v.trimmed().toInt(&ok);
                if (!ok) {
                    return QStringLiteral("%1 行目: %2 が数字ではありません: %3")
                        .arg(csv.lineOfRow[r])
                        .arg(name, v);
                }
                // The key must lie between 1 and kMaxImportedMemoKey inclusive.
                if (name == u"MainKey" && (n < 1 || n > tables::kMaxImportedMemoKey)) {
                    return QStringLiteral("%1 行目: MainKey は 1 から %2 までの数字です: %3")
                        .arg(csv.lineOfRow[r])
                        .arg(tables::kMaxImportedMemoKey)
                        .arg(v);
                }
                values[at[c]] = n;
            }
        }
        memos.push_back(values);
    }
    DbConnection cn;
    if (error = OpenTarget(file, cn); !error.isEmpty()) return error;
    try {
        BeginTransaction(cn);
        // The check for an existing memo happens row by row inside the transaction. At the first
        // clash, every memo inserted earlier is rolled back with it.
        for (size_t r = 0; r < memos.size(); ++r) {
            const qint32 key = memos[r][0].toInt();
            if (MemoRowValues(cn, key)) {
                cn.RollbackAndClose();
                return QStringLiteral(
                           "%1 行目: MainKey %2 のメモは既にあります。何も取り込んでいません。")
                    .arg(csv.lineOfRow[r])
                    .arg(key);
            }
            RunChange(cn, tables::MemoInsertKeyed(), memos[r]);
            // The revision is built from the row as the database now holds it, not from the CSV
            // values.
            AppendRevision(cn, key, QStringLiteral("import"), *MemoRowValues(cn, key));
        }
        // Runs once, after every memo has been inserted with its own key.
        for (const QString& sql : tables::AfterKeyedInsert(cn.engine())) RunQuery(cn, sql);
        CommitTransaction(cn);
    } catch (const AppError& e) {
        return RolledBack(cn, QStringLiteral("取り込めませんでした（何も変更していません）: "), e,
                          true);
    }
    if (rows) *rows = int(memos.size());
    return {};
}

// tblMasSystemA is replaced by exactly one row holding only the CSV's columns. Columns that the
// CSV leaves out are not part of the insert.
QString ImportMaster(const QString& file, const QString& csvPath) {
    QString error;
    const CsvTable csv = ReadCsv(csvPath, &error);
    if (!error.isEmpty()) return error;
    QStringList known;
    for (int k = 0; k < kCategoryCount; ++k) known << tables::NameColumn(k);
    for (int k = 1; k < kCategoryCount; ++k) known << tables::CheckColumn(k);
    const std::vector<int> at = MatchColumns(csv.header, known, &error);
    if (!error.isEmpty()) return error;
    // Zero rows, or more than one, are refused before the database is opened.
    if (csv.rows.size() != 1) {
        return QStringLiteral("tblMasSystemA は 1 行です（CSV には %1 行あります）。")
            .arg(csv.rows.size());
    }
    if (const QString e = TooLong(csv, kNameLimit); !e.isEmpty()) return e;
    DbConnection cn;
    if (error = OpenTarget(file, cn); !error.isEmpty()) return error;
    try {
        BeginTransaction(cn);
        QStringList columns, marks;
        QVariantList values;
        for (size_t c = 0; c < at.size(); ++c) {
            columns << known[at[c]];
            marks << QStringLiteral("?");
            values << SqlText(csv.rows[0][qsizetype(c)]);
        }
        RunChange(cn, QStringLiteral("Delete From tblMasSystemA"));
        RunChange(cn,
                  QStringLiteral("Insert Into tblMasSystemA (") + columns.join(u',') +
                      QStringLiteral(") Values (") + marks.join(u',') + u')',
                  values);
        CommitTransaction(cn);
    } catch (const AppError& e) {
        return RolledBack(cn, QStringLiteral("取り込めませんでした（何も変更していません）: "), e);
    }
    return {};
}

// `rows` must not be null, and it is set only after the file has been written. QSaveFile replaces
// the file only on commit, so a failed write leaves any earlier file as it was.
QString PhrasesExport(const QString& file, const QString& csvPath, int* rows) {
    DbConnection cn;
    if (const QString error = OpenTarget(file, cn); !error.isEmpty()) return error;
    std::vector<Phrase> phrases;
    try {
        phrases = ReadPhrases(cn);
    } catch (const AppError& e) {
        return Told(QStringLiteral("読めませんでした: "), e);
    }
    QSaveFile out(csvPath);
    if (!out.open(QIODevice::WriteOnly) || out.write(PhrasesCsv(phrases)) < 0 || !out.commit())
        return QStringLiteral("CSV ファイルを書けません: ") + csvPath;
    *rows = int(phrases.size());
    return {};
}

// A category of 共通 goes to kCommonPhrases, and a number n goes to n-1, so "3" becomes 2. All rows
// are checked before the database is opened. The phrases are then merged into the present lists,
// keeping every existing phrase.
QString PhrasesImport(const QString& file, const QString& csvPath, int* added, int* skipped) {
    *added = *skipped = 0;
    QString error;
    const CsvTable csv = ReadCsv(csvPath, &error);
    if (!error.isEmpty()) return error;
    const int categoryAt = int(csv.header.indexOf(QStringLiteral("分類")));
    const int textAt = int(csv.header.indexOf(QStringLiteral("文言")));
    if (categoryAt < 0 || textAt < 0)
        return QStringLiteral("1 行目: 分類 と 文言 の列が要ります。");
    std::vector<Phrase> incoming;
    for (size_t r = 0; r < csv.rows.size(); ++r) {
        // value() gives an empty string when a row is shorter than the header.
        const QString c = csv.rows[r].value(categoryAt).trimmed();
        bool ok = false;
        const int n = c.toInt(&ok);
        if (c != QStringLiteral("共通") && !(ok && n >= 1 && n <= kCategoryCount)) {
            return QStringLiteral("%1 行目: 分類は 共通 か 1 から %2 までの数字です: %3")
                .arg(csv.lineOfRow[r])
                .arg(kCategoryCount)
                .arg(c);
        }
        const QString text = PhraseFromCsv(csv.rows[r].value(textAt));
        if (const QString problem = PhraseProblem(text); !problem.isEmpty())
            return QStringLiteral("%1 行目: ").arg(csv.lineOfRow[r]) + problem;
        incoming.push_back({ok ? n - 1 : kCommonPhrases, text});
    }
    DbConnection cn;
    if (const QString e = OpenTarget(file, cn); !e.isEmpty()) return e;
    try {
        BeginTransaction(cn);
        const std::vector<Phrase> present = ReadPhrases(cn);
        // Visits every category value from kCommonPhrases up to kCategoryCount-1. A text already
        // in the list, including one added earlier from this same CSV, is counted as skipped.
        for (int category = kCommonPhrases; category < kCategoryCount; ++category) {
            QStringList list = PhraseList(present, category);
            const qsizetype before = list.size();
            for (const Phrase& p : incoming) {
                if (p.category != category) continue;
                if (list.contains(p.text)) {
                    ++*skipped;
                } else {
                    list << p.text;
                }
            }
            // A category that gained nothing is not rewritten.
            if (list.size() == before) continue;
            *added += int(list.size() - before);
            WritePhrases(cn, category, list);
        }
        CommitTransaction(cn);
    } catch (const AppError& e) {
        return RolledBack(cn, QStringLiteral("取り込めませんでした: "), e, true);
    }
    return {};
}

}  // namespace ondrel::tool
