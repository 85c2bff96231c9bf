// What the records say of themselves: the chain and its anchors verified,
// the chain's head, the access log.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "admin/db_tool.h"
#include "admin/tool_common.h"
#include "core/app_error.h"
#include "core/memo_date.h"
#include "data/access_log.h"
#include "data/db_connection.h"
#include "data/memo_store.h"
#include "data/patient_lookup.h"
#include "data/revisions.h"
#include "data/stamps.h"

namespace ondrel::tool {

// Without anchors, and the anchor count is dropped.
QString VerifyDatabase(const QString& file, QStringList* findings, qint64* checked) {
    int anchors = 0;
    return VerifyDatabase(file, QString(), findings, checked, &anchors);
}

// Without a certificate file, so no stamps are checked; only the rows and anchors of VerifyCounts
// are handed back.
QString VerifyDatabase(const QString& file, const QString& anchors, QStringList* findings,
                       qint64* checked, int* anchorsRead) {
    VerifyCounts counts;
    const QString error = VerifyDatabase(file, anchors, QString(), findings, &counts);
    *checked = counts.rows;
    *anchorsRead = counts.anchors;
    return error;
}

// The steps run in a fixed order: anchor texts are read, the certificate file is checked, the
// target is opened, then the records, the anchors and the stamps are verified. Findings fill
// `findings` and never make an error. The returned text is set only when something cannot be read
// or checked.
QString VerifyDatabase(const QString& file, const QString& anchors, const QString& stampsCa,
                       QStringList* findings, VerifyCounts* counts) {
    // The anchors first: a folder or file that cannot be read is told before
    // anything else is done.
    std::vector<std::pair<QString, QString>> texts;  // source, text
    if (!anchors.isEmpty()) {
        const QFileInfo where(anchors);
        QStringList paths;
        // A folder gives only its *.anchor files, in name order; one with none yields no texts,
        // and the zero-count check below then refuses it.
        if (where.isDir()) {
            for (const QString& name :
                 QDir(anchors).entryList({QStringLiteral("*.anchor")}, QDir::Files, QDir::Name))
                paths << QDir(anchors).filePath(name);
        } else {
            paths << anchors;
        }
        for (const QString& path : paths) {
            QFile f(path);
            // A file over 1 << 20 = 1,048,576 bytes gets the same message as one that cannot be
            // opened.
            if (!f.open(QIODevice::ReadOnly) || f.size() > (1 << 20))
                return QStringLiteral("アンカーを読めません: ") + path;
            // Findings name the source by its file name alone, without the folder.
            texts.emplace_back(QFileInfo(path).fileName(), QString::fromUtf8(f.readAll()));
        }
    }
    if (!stampsCa.isEmpty() && !QFileInfo(stampsCa).isReadable())
        return QStringLiteral("信頼する証明書を読めません: ") + stampsCa;
    DbConnection cn;
    if (const QString error = OpenTarget(file, cn); !error.isEmpty()) return error;
    *counts = {};
    try {
        *findings = VerifyRecords(cn, &counts->rows);
        for (const auto& [source, text] : texts)
            *findings += CheckAnchors(cn, text, source, &counts->anchors);
        if (!stampsCa.isEmpty()) *findings += CheckStamps(cn, stampsCa, &counts->stamps);
    } catch (const AppError& e) {
        return Told(QStringLiteral("確かめられませんでした: "), e);
    }
    // Anchors were asked for but none was checked, even though every other check held.
    if (!anchors.isEmpty() && counts->anchors == 0)
        return QStringLiteral("アンカーが見つかりません: ") + anchors;
    if (!stampsCa.isEmpty() && counts->stamps == 0)
        return QStringLiteral("時刻認証（タイムスタンプ）がまだ記録されていません: ") + file;
    return {};
}

QString AnchorOf(const QString& file, QString* line) {
    DbConnection cn;
    if (const QString error = OpenTarget(file, cn); !error.isEmpty()) return error;
    try {
        *line = ChainAnchor(cn);
    } catch (const AppError& e) {
        return Told(QStringLiteral("読めませんでした: "), e);
    }
    // An empty head means the chain has no revisions yet.
    if (line->isEmpty()) return QStringLiteral("変更履歴がまだありません: ") + file;
    return {};
}

QString BundleOf(const QString& file, const QString& folder, BundleReport* report) {
    DbConnection cn;
    if (const QString error = OpenTarget(file, cn); !error.isEmpty()) return error;
    const bool existed = QFileInfo::exists(folder);
    // Only a folder that was empty (or not there) is ever cleaned up.
    const bool ours =
        !existed || (QFileInfo(folder).isDir() &&
                     QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QString error;
    try {
        error = WriteBundle(cn, folder, report);
    } catch (const AppError& e) {
        error = Told(QStringLiteral("読めませんでした: "), e);
    }
    // No half a bundle: a folder made for it goes, one given empty is emptied.
    if (!error.isEmpty() && ours) {
        QDir dir(folder);
        // A folder given empty is emptied and kept; one made here is removed whole.
        if (existed) {
            for (const QString& e :
                 dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                QFileInfo(dir.filePath(e)).isDir() ? (void)QDir(dir.filePath(e)).removeRecursively()
                                                   : (void)QFile::remove(dir.filePath(e));
        } else {
            dir.removeRecursively();
        }
    }
    return error;
}

QString PendingList(const QString& file, const QString& doctor, QString* table) {
    DbConnection cn;
    if (const QString error = OpenTarget(file, cn); !error.isEmpty()) return error;
    try {
        QString out = QStringLiteral("日付\tカルテ番号\t氏名\t分類\t入力者\t代行先\t状態\t内容\n");
        for (const PendingMemo& m : ReadPendingMemos(cn, doctor, true)) {
            // Tabs and line breaks of a text keep to their cell.
            const auto cell = [](QString v) {
                // For example, "a\r\nb" becomes "a b".
                return v.replace(u'\t', u' ').replace(u'\n', u' ').remove(u'\r');
            };
            // The category is shown from 1 (form code 0 becomes 1). The doctor column is not
            // passed through `cell`.
            out += QStringList{ShortDate(m.date),
                               FormatKarteNo(m.chart),
                               cell(m.patientName),
                               QString::number(m.formCode + 1),
                               cell(m.writer),
                               m.doctor,
                               m.sentBack ? QStringLiteral("差し戻し") : QStringLiteral("未承認"),
                               cell(m.firstLine)}
                       .join(u'\t') +
                   u'\n';
        }
        *table = out;
    } catch (const AppError& e) {
        return Told(QStringLiteral("読めませんでした: "), e);
    }
    return {};
}

QString AccessLogCsv(const QString& file, const QDate& from, const QDate& to,
                     std::optional<qint32> chart, QString* csv) {
    DbConnection cn;
    if (const QString error = OpenTarget(file, cn); !error.isEmpty()) return error;
    // Quotes a CSV field only where it needs it. A field starting with '=', '+', '-', '@', tab or
    // CR gets a leading apostrophe, so "-5" becomes "'-5".
    auto field = [](QString v) {
        // A cell a spreadsheet would take for a formula (a login or host name
        // chosen to look like one) is kept as text by a leading apostrophe.
        static const QString kFormulaStart = QStringLiteral("=+-@\t\r");
        if (!v.isEmpty() && kFormulaStart.contains(v[0])) v.prepend(u'\'');
        // Quoting comes after the apostrophe is added. Inner quotes are doubled, so a"b becomes
        // "a""b".
        if (!v.contains(u',') && !v.contains(u'"') && !v.contains(u'\n') && !v.contains(u'\r'))
            return v;
        return u'"' + v.replace(u'"', QStringLiteral("\"\"")) + u'"';
    };
    try {
        if (chart) {
            // A base number alone: the patients it may mean, not an empty list.
            const ChartNamed named = PatientsNamed(cn, FullChartNo(*chart));
            if (!named.patient && !named.withBase.empty())
                return QStringLiteral("カルテ番号 %1 は枝番まで指定して下さい（%2）。")
                    .arg(QString::number(*chart), ListPatients(named.withBase));
        }
        QString out = QStringLiteral("日時,入力者,端末,カルテ番号,操作\r\n");
        // The chart is written as a plain number and never quoted.
        for (const AccessRecord& r : ReadAccessLog(cn, from, to, chart)) {
            out += QStringList{field(r.at), field(r.person), field(r.workstation),
                               QString::number(r.chart), field(r.action)}
                       .join(u',') +
                   QStringLiteral("\r\n");
        }
        *csv = out;
    } catch (const AppError& e) {
        return Told(QStringLiteral("読めませんでした: "), e);
    }
    return {};
}

}  // namespace ondrel::tool
