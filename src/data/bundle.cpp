// The read-only bundle: the whole system database as plain HTML pages that
// any browser opens from a USB stick, with nothing of ours installed.
#include "data/bundle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <memory>

#include "core/app_error.h"
#include "core/memo_date.h"
#include "data/crypto_engine.h"
#include "data/db_connection.h"
#include "data/japanese_date.h"
#include "data/memo_store.h"
#include "data/patient_lookup.h"
#include "data/system_master.h"
#include "data/tables.h"

namespace ondrel {

namespace {

// Owner-only read and write, so each file is 0600; the folders add the owner's search bit to make
// 0700, without which the files inside could not be opened.
constexpr auto kFileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr auto kFolderMode = kFileMode | QFileDevice::ExeOwner;

// Every text taken from the database passes through this before it goes into a page, so that
// characters such as <, & and " in a name or memo show as text instead of becoming markup or
// ending an attribute.
QString Html(const QString& text) { return text.toHtmlEscaped(); }

// One memo of a page, with what the records say of it.
struct BundleMemo {
    HistoryEntry entry;
    // The name of whoever made the memo's first revision, or empty when the records name nobody.
    QString author;
};

// Where each file goes, and its digest for SHA256SUMS.
class BundleWriter {
  public:
    // The bundle's root, already created by WriteBundle; each relative path, such as
    // "patients/42.html", goes after a slash.
    explicit BundleWriter(QString folder) : folder_(std::move(folder)) {}
    // The text is converted to UTF-8 here and written as a single part.
    QString Write(const QString& relative, const QString& text) {
        return Write(relative, {text.toUtf8()});
    }
    // A file of these parts in turn (a part shared by several files is
    // converted once).
    QString Write(const QString& relative, std::initializer_list<QByteArray> parts) {
        const QString path = folder_ + u'/' + relative;
        QFile f(path);
        // NewOnly makes the open fail when the file already exists, so nothing already there is
        // overwritten. Each later step in the ok chain runs only if every step before it
        // succeeded.
        bool ok = f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.setPermissions(kFileMode);
        const CryptoEngine& crypto = Crypto();
        // The hash is begun only for an opened file. Each part is written and then hashed in the
        // same order, so the digest covers exactly the bytes on disk.
        void* hash = ok ? crypto.sha256Begin() : nullptr;
        ok = ok && hash;
        for (const QByteArray& part : parts) {
            ok = ok && f.write(part) == part.size() &&
                 crypto.sha256Add(hash, part.constData(), size_t(part.size()));
        }
        // End is called whenever Begin gave a handle, even after a failed step, because End is
        // what frees it.
        const QByteArray digest = hash ? crypto.sha256End(hash) : QByteArray();
        ok = ok && !digest.isEmpty();
        // The flush makes an error still held in QFile's buffer show here rather than pass as
        // success; the message gives the path and Qt's reason.
        if (!ok || !f.flush())
            return QStringLiteral("書き込めませんでした: %1（%2）").arg(path, f.errorString());
        // A line in sha256sum's format: 64 hex digits, two spaces, the relative path and a
        // newline, so `sha256sum -c SHA256SUMS` checks it from the bundle folder. A file that
        // failed gets no line.
        sums_ += QString::fromLatin1(digest.toHex()) + QStringLiteral("  ") + relative + u'\n';
        return {};
    }
    // One line for each file written so far, in the order they were written.
    const QString& Sums() const { return sums_; }

  private:
    QString folder_;
    QString sums_;
};

// Inlined into each page so that no page needs an outside file. When printing, the filter box and
// the back link are hidden.
const char* const kStyle =
    "body{font-family:sans-serif;margin:1em}table{border-collapse:collapse}"
    "th,td{border:1px solid #999;padding:2px 6px;text-align:left;vertical-align:top}"
    "th{background:#ddf}.memo{white-space:pre-wrap;margin:0 0 1em 0}"
    ".head{font-weight:bold;margin-top:.6em}.note{color:#335}.amend{margin-left:2em}"
    "h2{page-break-before:auto;border-bottom:1px solid #999}"
    "@media print{#filter,.back{display:none}}";

QString PageStart(const QString& title) {
    // The charset is utf-8 to match Write's toUtf8. The title is escaped; the style is inserted as
    // it stands.
    return QStringLiteral(
               "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">"
               "<title>%1</title><style>%2</style></head><body>\n")
        .arg(Html(title), QLatin1String(kStyle));
}

// As the window's header shows it: "56歳", nothing without a birth date.
QString Age(const QString& birth, const QDate& today) {
    // AgeText gives the years and is empty without a birth date; the suffix is added only when
    // there are years.
    const QString years = AgeText(birth, today);
    return years.isEmpty() ? QString() : years + QStringLiteral("歳");
}

QString PatientFile(FullChartNo chart) {
    // The chart number in decimal, so value 42 gives "patients/42.html". The index links to the
    // page by this path, and each page links back by "../index.html".
    return QStringLiteral("patients/%1.html").arg(chart.value);
}

// The memos of a base number, the same on the page of each patient that has it.
QString MemoSections(const std::array<QString, kCategoryCount>& categories,
                     const std::array<std::vector<BundleMemo>, kCategoryCount>& memos);

// The page's head and header; the memo sections and the page's end follow.
QString PatientHead(const PatientInfo& p, const QString& madeOn, const QDate& today) {
    QString html = PageStart(FormatKarteNo(p.ChartNo) + u' ' + p.Name);
    html += QStringLiteral("<p class=\"back\"><a href=\"../index.html\">患者の一覧へ</a></p>\n");
    // %7 is madeOn, inserted unescaped; it holds only the digits and separators of the date format
    // that WriteBundle uses.
    html += QStringLiteral(
                "<table><tr><th>カルテ番号</th><td>%1</td><th>氏名</th><td>%2</td>"
                "<th>フリガナ</th><td>%3</td></tr><tr><th>性別</th><td>%4</td><th>生年月日</th>"
                "<td>%5</td><th>年齢</th><td>%6</td></tr></table>\n<p>%7 の時点の記録です。</p>\n")
                .arg(FormatKarteNo(p.ChartNo), Html(p.Name), Html(p.Kana), Html(p.Sex),
                     Html(p.BirthDate), Html(Age(p.BirthDate, today)), madeOn);
    return html;
}

// Each category has a heading in index order, even when it has no memos (then a placeholder line
// follows). Memos appear in their vector's order, which WriteBundle makes newest first, with
// amendments placed by ArrangeHistory.
QString MemoSections(const std::array<QString, kCategoryCount>& categories,
                     const std::array<std::vector<BundleMemo>, kCategoryCount>& memos) {
    QString html;
    for (int c = 0; c < kCategoryCount; ++c) {
        html += QStringLiteral("<h2>%1</h2>\n").arg(Html(categories[size_t(c)]));
        if (memos[size_t(c)].empty()) html += QStringLiteral("<p>メモはありません。</p>\n");
        for (const BundleMemo& m : memos[size_t(c)]) {
            // Built by appends: a million memos go through here.
            const HistoryEntry& e = m.entry;
            // The " amend" class goes on the head, the notes and the text, so kStyle's .amend
            // margin indents the whole amendment under the memo it amends.
            const QLatin1String amend(e.amends ? " amend" : "");
            html += QLatin1String("<div class=\"head") + amend + QLatin1String("\">");
            // An amendment's head shows its amendment text in place of the date and author.
            if (e.amends) {
                html += Html(e.amendment);
            } else {
                html += DateWithWeekday(e.date);
                if (!m.author.isEmpty()) html += QStringLiteral("　入力：") + Html(m.author);
            }
            html += QLatin1String("</div>\n");
            // The waiting note, then the confirmed one, each only when it is not empty.
            for (const QString* note : {&e.waiting, &e.confirmed}) {
                if (note->isEmpty()) continue;
                html += QLatin1String("<div class=\"note") + amend + QLatin1String("\">") +
                        Html(*note) + QLatin1String("</div>\n");
            }
            // The .memo style is pre-wrap, so the memo's own line breaks and spacing are kept.
            html += QLatin1String("<div class=\"memo") + amend + QLatin1String("\">") +
                    Html(e.text) + QLatin1String("</div>\n");
        }
    }
    return html;
}

// Unhides the filter box and keeps each typed value as a substring match on column 0 (chart
// number) or column 2 (kana). A header click sorts the rows by that column's data-k using
// Japanese-locale comparison, then re-appends them to the tbody in the new order.
const char* const kIndexScript =
    "<script>\n"
    "(function(){var f=document.getElementById('filter');f.style.display='';\n"
    "var rows=Array.prototype.slice.call(document.querySelectorAll('#patients tbody tr'));\n"
    "f.oninput=function(){var q=f.value.trim();rows.forEach(function(r){\n"
    "r.style.display=!q||r.cells[0].textContent.indexOf(q)>=0||r.cells[2].textContent.indexOf(q)"
    ">=0?'':'none';});};\n"
    "document.querySelectorAll('#patients th').forEach(function(th,i){th.style.cursor='pointer';\n"
    "th.onclick=function(){var b=document.querySelector('#patients tbody');\n"
    "rows.sort(function(a,c){return a.cells[i].getAttribute('data-k').localeCompare(\n"
    "c.cells[i].getAttribute('data-k'),'ja');});rows.forEach(function(r){b.appendChild(r);});};});"
    "\n"
    "})();\n</script>\n";

}  // namespace

// First refuses a used folder and creates the new one. Then it reads the category names, the marks
// and every memo into byBase, and rearranges the lists that hold amendments. After that it writes
// the patient pages, index.html and README.txt, and SHA256SUMS last so that it covers them all. A
// failed write returns at once, leaving behind the files already written.
QString WriteBundle(DbConnection& cn, const QString& folder, BundleReport* report) {
    const QFileInfo info(folder);
    // An existing path is accepted only when it is a directory with no entries, counting hidden
    // ones; a file or a non-empty folder is refused.
    if (info.exists() && !(info.isDir() && QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden |
                                                                QDir::NoDotAndDotDot)))
        return QStringLiteral("フォルダーが既にあり、空ではありません: ") + folder;
    // mkpath makes both the folder and patients/ in one call; both then get the owner-only folder
    // mode.
    if (!QDir().mkpath(folder + QStringLiteral("/patients")) ||
        !QFile::setPermissions(folder, kFolderMode) ||
        !QFile::setPermissions(folder + QStringLiteral("/patients"), kFolderMode))
        return QStringLiteral("フォルダーを作れませんでした: ") + folder;
    // One time for the whole bundle: madeOn on every page and in the README, and ages counted
    // against now.date().
    const QDateTime now = QDateTime::currentDateTime();
    const QString madeOn = now.toString(QStringLiteral("yyyy/MM/dd HH:mm"));
    std::array<QString, kCategoryCount> categories;
    const auto master = Rtn_MasterRead(cn);
    for (int c = 0; c < kCategoryCount; ++c) {
        // The master record's name is used when the record exists and the name is not blank;
        // otherwise the name is 分類 with the 1-based index, so c = 2 gives 分類3.
        categories[size_t(c)] = master && !master->Name[size_t(c)].trimmed().isEmpty()
                                    ? master->Name[size_t(c)]
                                    : QStringLiteral("分類%1").arg(c + 1);
    }
    // All marks are read once and then looked up by main key for each row below.
    const MemoMarks marks = ReadAllMarks(cn);
    // Every memo by base number and category, newest first, with its author.
    std::map<qint32, std::array<std::vector<BundleMemo>, kCategoryCount>> byBase;
    QStringList texts;
    // There is one text column per category, selected as columns 5 onward; a row's memo text is in
    // column 5 + FormCode.
    for (int c = 0; c < kCategoryCount; ++c) texts << QStringLiteral("c.") + tables::TextColumn(c);
    qint64 memoCount = 0;
    std::map<QString, QString> names;
    // The subselect takes ChangedBy from the lowest RevisionKey, so the author is the one who made
    // the first revision. The ordering fills each vector newest first, and on the same date the
    // larger MainKey comes first.
    ForEachRow(
        cn,
        QStringLiteral("Select c.MainKey, c.FormCode, c.KarteNo, c.CreDate, (Select "
                       "r.ChangedBy From tblDatRevision r Where r.MainKey = c.MainKey Order "
                       "By r.RevisionKey Limit 1), %1 From tblDatCommon c Order By c.KarteNo, "
                       "c.FormCode, c.CreDate Desc, c.MainKey Desc")
            .arg(texts.join(QStringLiteral(", "))),
        {}, [&](const RowReader& r) {
            const int form = r.Value(1).toInt();
            // A row whose FormCode is outside 0 to kCategoryCount - 1 is skipped and not counted.
            if (form < 0 || form >= kCategoryCount) return;
            BundleMemo m;
            m.entry.mainKey = r.Value(0).toInt();
            const QVariant d = r.Value(3);
            // CreDate may arrive as a QDate or as text; for text, the first ten characters are
            // read as the yyyy-MM-dd part.
            m.entry.date = d.typeId() == QMetaType::QDate
                               ? d.toDate()
                               : QDate::fromString(d.toString().left(10), Qt::ISODate);
            m.entry.text = r.Text(5 + form);
            // A memo with no marks keeps HistoryEntry's defaults.
            if (const auto it = marks.find(m.entry.mainKey); it != marks.end()) {
                m.entry.confirmed = it->second.confirmed;
                m.entry.amends = it->second.amends;
                m.entry.amendment = it->second.amendment;
                m.entry.waiting = it->second.waiting;
            }
            // The same few people wrote most memos: each name made once.
            const QString by = r.Text(4);
            // PersonName is called once per distinct ChangedBy. An empty ChangedBy maps to an
            // empty author without calling it.
            auto known = names.find(by);
            if (known == names.end())
                known = names.emplace(by, by.isEmpty() ? QString() : PersonName(by)).first;
            m.author = known->second;
            // Memos are keyed by column 2 (KarteNo); patients are looked up below by BaseNo.value,
            // so patients that share a base number share one set of memos.
            byBase[r.Value(2).toInt()][size_t(form)].push_back(std::move(m));
            ++memoCount;
        });
    // Amendments under the memos they amend (only where there are any).
    for (auto& [base, pages] : byBase) {
        for (auto& list : pages) {
            // Lists without an amendment keep the query's newest-first order and skip the
            // rearranging.
            if (std::none_of(list.begin(), list.end(),
                             [](const BundleMemo& m) { return m.entry.amends != 0; }))
                continue;
            std::vector<HistoryEntry> entries;
            std::map<qint32, QString> authors;
            for (BundleMemo& m : list) {
                // HistoryEntry carries no author, so authors are kept by main key before the
                // entries are moved, and matched back to them after ArrangeHistory reorders.
                authors[m.entry.mainKey] = m.author;
                entries.push_back(std::move(m.entry));
            }
            list.clear();
            for (HistoryEntry& e : ArrangeHistory(std::move(entries))) {
                const QString author = authors[e.mainKey];
                list.push_back({std::move(e), author});
            }
        }
    }
    BundleWriter out(folder);
    const std::vector<PatientInfo> patients = ReadAllPatients(cn);
    QString index = PageStart(QStringLiteral("指導指示管理の記録（%1 の時点）").arg(madeOn));
    index += QStringLiteral(
                 "<h1>指導指示管理の記録</h1>\n<p>%1 の時点で読み出した、読むだけの控えです"
                 "（患者 %2 人、メモ %3 件）。</p>\n"
                 // Shown by the script; without scripting the list is plain.
                 "<input id=\"filter\" style=\"display:none\" "
                 "placeholder=\"カルテ番号・フリガナで絞り込み\">\n")
                 .arg(madeOn)
                 .arg(patients.size())
                 .arg(memoCount);
    index += QStringLiteral(
        "<table id=\"patients\"><thead><tr><th>カルテ番号</th><th>氏名</th><th>フリガナ</th>"
        "<th>性別</th><th>生年月日</th><th>メモ</th><th>最新のメモ</th></tr></thead><tbody>\n");
    // Empty lists for a patient whose base has no memos, so every category shows the "no memos"
    // line.
    const std::array<std::vector<BundleMemo>, kCategoryCount> none;
    // The base number whose sections are cached in `sections`; starting at -1 makes the first
    // patient build them. A run of patients on one base reuses the same UTF-8 bytes, and a base
    // met again later is simply built again.
    qint32 sectionsOf = -1;
    QByteArray sections;
    const QByteArray pageEnd("</body></html>\n");
    for (const PatientInfo& p : patients) {
        const auto it = byBase.find(p.BaseNo.value);
        const auto& memos = it == byBase.end() ? none : it->second;
        // Patients are in chart-number order, so those of one base follow each other.
        if (p.BaseNo.value != sectionsOf) {
            sections = MemoSections(categories, memos).toUtf8();
            sectionsOf = p.BaseNo.value;
        }
        // The memo count and the newest date over all categories, for the patient's index row.
        qint64 count = 0;
        QDate newest;
        for (const auto& list : memos) {
            count += qint64(list.size());
            for (const BundleMemo& m : list)
                if (!newest.isValid() || m.entry.date > newest) newest = m.entry.date;
        }
        const QString number = FormatKarteNo(p.ChartNo);
        // Each cell has a data-k sort key. The chart number is padded to 12 digits and the count
        // to 9, so text order matches number order: a count of 42 gives "000000042". The last .arg
        // fills %10, because the first call takes only up to %9.
        index += QStringLiteral(
                     "<tr><td data-k=\"%1\"><a href=\"%2\">%3</a></td><td data-k=\"%4\">%4</td>"
                     "<td data-k=\"%5\">%5</td><td data-k=\"%6\">%6</td><td data-k=\"%7\">%7"
                     "</td><td data-k=\"%8\">%9</td><td data-k=\"%10\">%10</td></tr>\n")
                     .arg(QStringLiteral("%1").arg(p.ChartNo.value, 12, 10, QChar(u'0')),
                          PatientFile(p.ChartNo), number, Html(p.Name), Html(p.Kana), Html(p.Sex),
                          Html(p.BirthDate), QStringLiteral("%1").arg(count, 9, 10, QChar(u'0')),
                          QString::number(count))
                     .arg(newest.isValid() ? ShortDate(newest) : QString());
        // Each page is written from three parts: its own head, the shared sections and the common
        // end.
        if (const QString error =
                out.Write(PatientFile(p.ChartNo),
                          {PatientHead(p, madeOn, now.date()).toUtf8(), sections, pageEnd});
            !error.isEmpty())
            return error;
    }
    // The script goes after the table because it looks up #filter and the rows as soon as it runs.
    index += QStringLiteral("</tbody></table>\n") + QLatin1String(kIndexScript) +
             QStringLiteral("</body></html>\n");
    if (const QString error = out.Write(QStringLiteral("index.html"), index); !error.isEmpty())
        return error;
    if (const QString error = out.Write(
            QStringLiteral("README.txt"),
            QStringLiteral(
                "指導指示管理の記録の控え（読むだけ）\n\n%1 の時点のシステムデータベースを、"
                "どのブラウザーでも開けるページにしたものです。\nindex.html を開くと患者の一覧"
                "が出ます。カルテ番号を選ぶと、その患者のメモが分類ごとに新しい順に出ます。\n"
                "ネットワークも、このプログラムも要りません。\n\nファイルが書き換えられていない"
                "ことは、このフォルダーで次のように確かめられます:\n  sha256sum -c "
                "SHA256SUMS\n")
                .arg(madeOn));
        !error.isEmpty())
        return error;
    // The sums of every file but their own.
    QFile sums(folder + QStringLiteral("/SHA256SUMS"));
    // SHA256SUMS is written outside BundleWriter so that it holds no line for itself; it uses the
    // same NewOnly open and file mode as the other files.
    const QByteArray bytes = out.Sums().toUtf8();
    if (!sums.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !sums.setPermissions(kFileMode) ||
        sums.write(bytes) != bytes.size())
        return QStringLiteral("書き込めませんでした: ") + sums.fileName();
    // The report is filled only when every file has been written.
    if (report) {
        report->patients = qint64(patients.size());
        report->memos = memoCount;
    }
    return {};
}

}  // namespace ondrel
