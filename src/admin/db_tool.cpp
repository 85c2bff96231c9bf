// ondrel-db init and demo: a new system database, the server's rights and
// search index, the demo data.
#include "admin/db_tool.h"

#include <sqlite3.h>

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <cstdio>
#include <random>

#include "admin/tool_common.h"
#include "core/app_error.h"
#include "core/db_target.h"
#include "data/db_connection.h"
#include "data/japanese_date.h"
#include "data/memo_search.h"
#include "data/phrases.h"
#include "data/revisions.h"
#include "data/schema.h"
#include "data/server_records.h"
#include "data/session.h"
#include "data/staff.h"
#include "data/stamps.h"
#include "data/tables.h"

namespace ondrel::tool {

namespace {

// The server's groups and their rights (ServerRights), the record's
// functions, and the tables they need. Given anew on a database made by an
// older version: rights it had are taken back.
const QStringList& ServerRoleStatements() {
    static const QStringList statements =
        tables::StaffStatements() + tables::PhraseStatements(Engine::Postgres) +
        tables::StampStatements(Engine::Postgres) + ServerRecordFunctions() + ServerRights();
    return statements;
}

// Gives ondrel_users its rights anew on a server database that holds the
// tables already; nothing else is touched.
QString RenewServerRights(DbConnection& cn) {
    try {
        BeginTransaction(cn);
        for (const QString& sql : ServerRoleStatements()) RunChange(cn, sql);
        CommitTransaction(cn);
    } catch (const AppError& e) {
        return RolledBack(cn, QStringLiteral("権限を設定できません: "), e);
    }
    return {};
}

// Lays the schema and the rows every system database starts with into a
// new file, readable by its owner only, or into an empty database on a
// server (with the program's group role there). A server database that
// holds the tables already is refused, or, with `renewed`, has its rights
// given anew (*renewed set).
QString CreateDatabase(const QString& file, DbConnection& cn, bool* renewed = nullptr) {
    const bool server = DbTarget::Of(file).IsServer();
    if (!server && QFileInfo::exists(file))
        return QStringLiteral("既にファイルがあります: ") + file;
    if (!server) {
        QFile f(file);
        if (!f.open(QIODevice::NewOnly | QIODevice::WriteOnly)) {
            return QStringLiteral("ファイルを作成できません: ") + file;
        }
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    try {
        if (!OpenDbConnectionAt(file, cn, true)) throw AppError(err::DatabaseNotOpen);
        if (server && HoldsTables(cn)) {
            if (!renewed) return QStringLiteral("既にシステムデータベースがあります: ") + file;
            *renewed = true;
            return RenewServerRights(cn);
        }
        CreateSchema(cn);
        BeginTransaction(cn);
        QVariantList master;
        for (const char16_t* n : {u"所見補助１", u"所見補助２", u"所見補助３", u"所見補助４",
                                  u"所見補助５", u"所見補助６", u"所見補助７"}) {
            master << QString::fromUtf16(n);
        }
        for (int i = 0; i < 6; ++i) master << QStringLiteral("1");
        RunChange(cn,
                  QStringLiteral("Insert Into tblMasSystemA Values (?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                  master);
        RunChange(cn, QStringLiteral("Insert Into 医院情報 (医院名称) Values (NULL)"));
        if (server) {
            for (const QString& sql : ServerRoleStatements()) RunChange(cn, sql);
        }
        CommitTransaction(cn);
    } catch (const AppError& e) {
        const QString told = RolledBack(cn, QStringLiteral("データベースを作成できません: "), e);
        if (!server) QFile::remove(file);
        return told;
    }
    return {};
}

}  // namespace

// A server's search index, outside any transaction so that saves go on
// while it is built. Without it search still works, reading every memo; the
// owner is told why it is missing.
// Its texts are kept folded with each memo; a fold changed with the
// functions renewed makes that column anew and the index with it.
void MakeServerSearchIndex(const QString& target) {
    DbConnection cn;
    try {
        if (!OpenDbConnectionAt(target, cn)) return;
        // A build that failed half-way leaves an index marked invalid.
        QSqlQuery q = RunQuery(cn, QStringLiteral("SELECT NOT indisvalid FROM pg_index WHERE "
                                                  "indexrelid = to_regclass('%1')")
                                       .arg(QLatin1String(tables::kServerSearchIndex)));
        const bool invalid = q.next() && q.value(0).toBool();
        q.finish();
        if (invalid)
            RunChange(cn, QStringLiteral("DROP INDEX CONCURRENTLY %1")
                              .arg(QLatin1String(tables::kServerSearchIndex)));
        for (const QString& sql : tables::ServerSearchIndexStatements()) RunChange(cn, sql);
    } catch (const AppError& e) {
        cn.RollbackAndClose();
        std::fprintf(stderr, "%s\n",
                     qPrintable(QStringLiteral("検索の索引を作成できません（pg_trgm が要ります。"
                                               "Debian では postgresql-contrib）: ") +
                                e.detail().trimmed() +
                                QStringLiteral("\n検索は索引なしで動きます（遅くなります）。")));
    }
}

QString InitDatabase(const QString& file) {
    DbConnection cn;
    const QString error = CreateDatabase(file, cn);
    cn.RollbackAndClose();
    if (error.isEmpty() && DbTarget::Of(file).IsServer()) MakeServerSearchIndex(file);
    return error;
}

QString InitOrRenewDatabase(const QString& file, bool* renewed) {
    DbConnection cn;
    *renewed = false;
    const QString error = CreateDatabase(file, cn, renewed);
    cn.RollbackAndClose();
    if (error.isEmpty() && DbTarget::Of(file).IsServer()) MakeServerSearchIndex(file);
    return error;
}

QString SystemDatabaseFileProblem(const QString& file) {
    if (!QFileInfo(file).isFile()) return QStringLiteral("ファイルがありません: ") + file;
    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(file);
    int rc = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    int tables = 0;
    if (rc == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db,
                                "Select Count(*) From sqlite_master Where type = 'table' And "
                                "lower(name) In ('tbldatcommon', 'tblmassystema')",
                                -1, &st, nullptr);
        if (rc == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) tables = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    if (rc != SQLITE_OK || tables != 2) {
        return QStringLiteral("指導指示管理のシステムデータベースではありません: ") + file;
    }
    return {};
}

QString MakeDemoDatabase(const QString& file, const QDate& today) {
    DbConnection cn;
    QString error = CreateDatabase(file, cn);
    if (!error.isEmpty()) return error;
    std::mt19937 rng(20261210);
    auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    const QStringList surnames{"佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺",   "山本",
                               "中村", "小林", "加藤", "吉田", "山田", "佐々木", "山口",
                               "松本", "井上", "木村", "林",   "清水", "髙橋"};
    const QStringList surnameKana{"サトウ",   "スズキ",   "タカハシ", "タナカ",   "イトウ",
                                  "ワタナベ", "ヤマモト", "ナカムラ", "コバヤシ", "カトウ",
                                  "ヨシダ",   "ヤマダ",   "ササキ",   "ヤマグチ", "マツモト",
                                  "イノウエ", "キムラ",   "ハヤシ",   "シミズ",   "タカハシ"};
    const QStringList men{"太郎", "一郎", "健二", "誠", "博", "茂", "翔太", "大輔", "勇", "清"};
    const QStringList menKana{"タロウ", "イチロウ", "ケンジ",   "マコト", "ヒロシ",
                              "シゲル", "ショウタ", "ダイスケ", "イサム", "キヨシ"};
    const QStringList women{"花子", "幸子",   "恵子", "美咲",   "陽子",
                            "和子", "さくら", "裕子", "久美子", "千代"};
    const QStringList womenKana{"ハナコ", "サチコ", "ケイコ", "ミサキ", "ヨウコ",
                                "カズコ", "サクラ", "ユウコ", "クミコ", "チヨ"};
    const QStringList memos{
        "塩分を控えめにするよう指導。\n味噌汁は一日一杯まで。",
        "毎日三十分の散歩を勧めた。",
        "服薬を忘れないよう、お薬カレンダーの使用を提案。",
        "血圧手帳を毎朝記録すること。",
        "間食を減らし、野菜を先に食べるよう説明。",
        "禁煙外来の案内をした。本人は'考えてみる'とのこと。",
        "水分をこまめに取るよう指導（一日1.5L目安）。",
        "転倒予防のため、室内の段差に注意するよう説明。",
    };
    try {
        BeginTransaction(cn);
        RunChange(cn, QStringLiteral("Delete From 医院情報"));
        RunChange(cn, QStringLiteral("Insert Into 医院情報 Values (?,?,?,?,?,?)"),
                  {QStringLiteral("みどり内科クリニック"), QStringLiteral("150-0001"),
                   QStringLiteral("東京都渋谷区神宮前1-2-3"), QStringLiteral("03-1234-5678"),
                   QStringLiteral("03-1234-5679"), QStringLiteral("緑川 誠")});
        for (int i = 0; i < 50; ++i) {
            const qint32 chart = i == 0 ? 12345 : 10000 + i * 137 + pick(10);
            const bool male = pick(2) == 0;
            const int s = pick(surnames.size()), g = pick(10);
            // Birth days from 大正 to 令和.
            const QDate birth =
                QDate(1915, 1, 1).addDays(pick(int(QDate(1915, 1, 1).daysTo(today) - 30)));
            const QString era = FormatEraShort(birth);
            const QStringList parts = era.mid(1).split(u'/');
            RunChange(
                cn, QStringLiteral("Insert Into 患者マスター Values (?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                {chart, surnames[s] + QStringLiteral("　") + (male ? men[g] : women[g]),
                 surnameKana[s] + QStringLiteral(" ") + (male ? menKana[g] : womenKana[g]),
                 male ? QStringLiteral("1") : QStringLiteral("2"), era.left(1), parts[0], parts[1],
                 parts[2], QStringLiteral("03-%1-%2").arg(1000 + pick(9000)).arg(1000 + pick(9000)),
                 QStringLiteral("1%1-00%2").arg(pick(90) + 10).arg(pick(90) + 10),
                 QStringLiteral("東京都世田谷区"),
                 QStringLiteral("%1-%2").arg(pick(5) + 1).arg(pick(20) + 1), QStringLiteral("")});
            const int memoCount = i == 0 ? 12 : pick(8);
            for (int m = 0; m < memoCount; ++m) {
                const int category = i == 0 ? m % 3 : pick(4);
                QVariantList values{category, chart / 10, chart, today.addDays(-pick(730))};
                for (int k = 0; k < kCategoryCount; ++k) {
                    values << (k == category ? QVariant(memos[pick(memos.size())])
                                             : QVariant(QMetaType(QMetaType::QString)));
                }
                // Each memo with its first revision, as the program writes one.
                QSqlQuery q = RunQuery(cn, tables::MemoInsert(), values);
                if (!q.next()) throw AppError(err::DatabaseBase + 1, QStringLiteral("no key"));
                const qint32 key = q.value(0).toInt();
                q = QSqlQuery();
                AppendRevision(cn, key, QStringLiteral("insert"), *MemoRowValues(cn, key));
            }
        }
        CommitTransaction(cn);
    } catch (const AppError& e) {
        cn.RollbackAndClose();
        if (!DbTarget::Of(file).IsServer()) QFile::remove(file);
        return QStringLiteral("デモ データベースを作成できません: ") + Describe(e);
    }
    return {};
}

}  // namespace ondrel::tool
