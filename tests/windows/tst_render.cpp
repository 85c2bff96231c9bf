// Renders the main window on a demo-like database to PNG files for review.
#include <QDir>
#include <QLabel>
#include <QTabWidget>
#include <QtTest>

#include "admin/db_tool.h"
#include "core/app_settings.h"
#include "window_fixture.h"
#include "windows/settings/frm_env.h"

using namespace ondrel;
using namespace ondrel::test;

class TstRender : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { SetUpApplication(*qApp); }
    void mainWindow() {
        WindowFixture f;
        f.AddMemo(0, 12345, "2026-11-02", "塩分を控えめにするよう指導。\r\n味噌汁は一日一杯まで。");
        f.AddMemo(0, 12345, "2026-12-01", "毎日三十分の散歩を勧めた。");
        f.AddMemo(0, 12345, "2026-12-08", "血圧手帳を毎朝記録すること。");
        f.AddMemo(3, 12345, "2026-12-03", "転倒に注意。手すりの設置を勧めた。");
        f.Open();
        const QString out = qEnvironmentVariable("ONDREL_TEST_BIN") + "/main-window.png";
        QVERIFY(f.window->grab().save(out));
        qInfo("rendered %s", qPrintable(out));
        // A page whose list and history were built after the first paint.
        Ctl<QTabWidget>(*f.window, "tabMain")->setCurrentIndex(3);
        const QString page = qEnvironmentVariable("ONDREL_TEST_BIN") + "/main-window-page-3.png";
        QVERIFY(f.window->grab().save(page));
        qInfo("rendered %s", qPrintable(page));
    }
    // Signed in, the status line and サインアウト leave the whole header in view.
    void signedIn() {
        WindowFixture f;
        QCOMPARE(
            tool::StaffAdd(f.OwnerDbPath(), "nurse01", QStringLiteral("長い名前の看護師長谷川花子"),
                           "nurse", "pw-nurse01"),
            QString());
        f.Open();
        QVERIFY(f.window->StartSignIn());
        QVERIFY(f.window->SignInAs("nurse01", "pw-nurse01"));
        const QString out = qEnvironmentVariable("ONDREL_TEST_BIN") + "/main-window-signed-in.png";
        QVERIFY(f.window->grab().save(out));
        qInfo("rendered %s", qPrintable(out));
        auto& w = *f.window;
        const auto rectOf = [&](QWidget* c) { return QRect(c->mapTo(&w, QPoint()), c->size()); };
        auto* header = Ctl<QWidget>(w, "picInfo");
        for (const char* name : {"cmdSignOut", "lblStaff", "cmdSearch"}) {
            auto* other = Ctl<QWidget>(w, name);
            QVERIFY2(!rectOf(header).intersects(rectOf(other)), name);
        }
        auto* staff = Ctl<QLabel>(w, "lblStaff");
        QVERIFY(staff->accessibleName().contains(QStringLiteral("長谷川花子")));
        QVERIFY(staff->fontMetrics().horizontalAdvance(staff->text()) <= staff->width());
    }
    void settingsDialog() {
        WindowFixture f;
        FrmEnv d(*f.ctx);
        d.Form_Load();
        d.show();
        QVERIFY(d.grab().save(qEnvironmentVariable("ONDREL_TEST_BIN") + "/settings-dialog.png"));
    }
};

QTEST_MAIN(TstRender)
#include "tst_render.moc"
