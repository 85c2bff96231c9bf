/*
 * Reads and writes Ondrel.ini's [System] and [Option] sections for ctx.settings. Each Save
 * function writes its key or keys to the file and then sets the matching loaded field.
 * LoadSettings reads every [System] key in one call, converts the numeric ones to 16-bit values,
 * and reads [Option] last; a conversion's AppError goes to the error report.
 */
#include "core/app_settings.h"

#include <array>
#include <utility>

#include "core/app_context.h"
#include "core/app_error.h"
#include "core/conversions.h"
#include "core/error_report.h"
#include "core/ini_file.h"

namespace ondrel {

namespace {

const QString kSystem = QStringLiteral("System");

void SaveNumber(AppContext& ctx, const QString& key, qint16 value, qint16& loaded) {
    WriteIniString(SettingsFilePath(ctx), kSystem, key, QString::number(value));
    // Set after the write, so if the write throws, the loaded value stays as it was.
    loaded = value;
}

}  // namespace

void SaveWindowTop(AppContext& ctx, bool onTop) {
    SaveNumber(ctx, QStringLiteral("WindowTop"), onTop ? 1 : 0, ctx.settings.WindowTop);
}

void SaveDefaultTab(AppContext& ctx, int tab) {
    SaveNumber(ctx, QStringLiteral("DefaultTab"), qint16(tab), ctx.settings.DefaultTab);
}

void SavePrintFlg(AppContext& ctx, bool print) {
    SaveNumber(ctx, QStringLiteral("PrintFlg"), print ? 1 : 0, ctx.settings.PrintFlg);
}

namespace {

const QString kOption = QStringLiteral("Option");
// Member pointers let load and save walk the same key-field pairs, so a key added here is both
// read and written.
const std::array<std::pair<QString, bool AppSettings::Options::*>, 3> kOptionKeys{{
    {QStringLiteral("AskOnlyWhenEdited"), &AppSettings::Options::AskOnlyWhenEdited},
    {QStringLiteral("NewMemoOnSave"), &AppSettings::Options::NewMemoOnSave},
    {QStringLiteral("AskBeforeImplicitSave"), &AppSettings::Options::AskBeforeImplicitSave},
}};

void LoadOptions(const QString& path, AppSettings::Options& options) {
    QStringList keys;
    for (const auto& [key, field] : kOptionKeys) keys << key;
    const auto values = ReadIniStrings(path, kOption, keys);
    for (size_t i = 0; i < kOptionKeys.size(); ++i)
        options.*kOptionKeys[i].second = values && (*values)[qsizetype(i)].trimmed() == u'1';
}

}  // namespace

void SaveOptions(AppContext& ctx, const AppSettings::Options& options) {
    for (const auto& [key, field] : kOptionKeys)
        WriteIniString(SettingsFilePath(ctx), kOption, key,
                       options.*field ? QStringLiteral("1") : QStringLiteral("0"));
    ctx.settings.Option = options;
}

void LoadSettings(AppContext& ctx) {
    try {
        const QString path = SettingsFilePath(ctx);
        const QString& section = kSystem;
        auto& s = ctx.settings;
        // One read of the file for every key.
        QStringList keys{QStringLiteral("Title"),        QStringLiteral("SystemDB"),
                         QStringLiteral("KarteNoInput"), QStringLiteral("DefaultTab"),
                         QStringLiteral("PrintFlg"),     QStringLiteral("WindowTop")};
        for (int i = 1; i <= 3; ++i) keys << QStringLiteral("MessageFlg") + QString::number(i);
        const QStringList v =
            ReadIniStrings(path, section, keys).value_or(QStringList(keys.size(), QString()));
        // Indexes follow the keys list: 0 Title, 1 SystemDB, 2 to 5 the four numbers, 6 to 8
        // MessageFlg1 to 3.
        auto number = [&](int at) { return ToInt16(NullToZero(v[at])); };
        s.Title = v[0];
        s.SystemDB = v[1];
        s.KarteNoInput = number(2);
        s.DefaultTab = number(3);
        s.PrintFlg = number(4);
        s.WindowTop = number(5);
        // MessageFlg is indexed from 1: i = 2 reads v[7], the key MessageFlg2, into
        // s.MessageFlg[2].
        for (int i = 1; i <= 3; ++i) s.MessageFlg[i] = number(5 + i);
        LoadOptions(path, s.Option);
    } catch (const AppError& e) {
        ErrorReport(ctx, e.number(), nullptr);
    }
}

}  // namespace ondrel
