// Renders the main window on a demo-like database to PNG files for review.
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QtTest>

#include "admin/db_tool.h"
#include "core/app_settings.h"
#include "gui/scroll_bar_cache.h"
#include "window_fixture.h"
#include "windows/main/date_list_grid.h"
#include "windows/settings/frm_env.h"

using namespace ondrel;
using namespace ondrel::test;

class TstRender : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { SetUpApplication(*qApp); }
    // Three memos go to category 0 and one to category 3, all for chart 12345.
    void mainWindow() {
        WindowFixture f;
        f.AddMemo(0, 12345, "2026-11-02", "塩分を控えめにするよう指導。\r\n味噌汁は一日一杯まで。");
        f.AddMemo(0, 12345, "2026-12-01", "毎日三十分の散歩を勧めた。");
        f.AddMemo(0, 12345, "2026-12-08", "血圧手帳を毎朝記録すること。");
        f.AddMemo(3, 12345, "2026-12-03", "転倒に注意。手すりの設置を勧めた。");
        f.Open();
        const QString out = qEnvironmentVariable("ONDREL_TEST_BIN") + "/main-window.png";
        // The main window is grabbed once it is open and saved as a PNG; only the save's success
        // is checked.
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
        // StaffAdd returns an empty string when the staff member is added; any other text is its
        // error.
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
        // rectOf maps a child's origin into window coordinates, so widgets that sit at different
        // depths can be tested for overlap.
        const auto rectOf = [&](QWidget* c) { return QRect(c->mapTo(&w, QPoint()), c->size()); };
        auto* header = Ctl<QWidget>(w, "picInfo");
        for (const char* name : {"cmdSignOut", "lblStaff", "cmdSearch"}) {
            auto* other = Ctl<QWidget>(w, name);
            // The failure names the widget that overlaps the header.
            QVERIFY2(!rectOf(header).intersects(rectOf(other)), name);
        }
        auto* staff = Ctl<QLabel>(w, "lblStaff");
        // The accessible name must hold the full name; the check below only asks that the text
        // drawn fits the label's width.
        QVERIFY(staff->accessibleName().contains(QStringLiteral("長谷川花子")));
        QVERIFY(staff->fontMetrics().horizontalAdvance(staff->text()) <= staff->width());
    }
    // Scroll bars pasted from kept pictures look exactly as the style draws
    // them, in every state, also when a picture is taken from the cache.
    void scrollBarsFromCache_data() {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("active");
        // State_Enabled alone is the usual state; the disabled row passes 0, and the hovered and
        // pressed rows add one flag each.
        const int on = int(QStyle::State_Enabled);
        QTest::newRow("history box")
            << int(Qt::Vertical) << QSize(14, 599) << 42 << 34 << 0 << on << 0;
        QTest::newRow("scrolled down")
            << int(Qt::Vertical) << QSize(14, 599) << 42 << 34 << 30 << on << 0;
        QTest::newRow("long list")
            << int(Qt::Vertical) << QSize(14, 561) << 980 << 19 << 500 << on << 0;
        // A maximum of 0 leaves the bar nothing to scroll, with the handle filling the groove.
        QTest::newRow("nothing to scroll")
            << int(Qt::Vertical) << QSize(14, 300) << 0 << 10 << 0 << on << 0;
        QTest::newRow("disabled") << int(Qt::Vertical) << QSize(14, 300) << 42 << 34 << 0 << 0 << 0;
        // The last column names the sub-control that is under the mouse or pressed: the handle
        // here, the down arrow in the arrow row.
        QTest::newRow("handle hovered")
            << int(Qt::Vertical) << QSize(14, 300) << 42 << 34 << 5
            << (on | int(QStyle::State_MouseOver)) << int(QStyle::SC_ScrollBarSlider);
        QTest::newRow("handle pressed")
            << int(Qt::Vertical) << QSize(14, 300) << 42 << 34 << 5
            << (on | int(QStyle::State_Sunken)) << int(QStyle::SC_ScrollBarSlider);
        QTest::newRow("arrow pressed")
            << int(Qt::Vertical) << QSize(14, 300) << 42 << 34 << 5
            << (on | int(QStyle::State_Sunken)) << int(QStyle::SC_ScrollBarAddLine);
        QTest::newRow("horizontal")
            << int(Qt::Horizontal) << QSize(640, 14) << 200 << 100 << 60 << on << 0;
    }
    void scrollBarsFromCache() {
        QFETCH(int, orientation);
        QFETCH(QSize, size);
        QFETCH(int, maximum);
        QFETCH(int, page);
        QFETCH(int, value);
        QFETCH(int, state);
        QFETCH(int, active);
        // The bar is never shown; it gives initFrom its palette and size and is the widget passed
        // to the style.
        QScrollBar bar{Qt::Orientation(orientation)};
        bar.resize(size);
        QStyleOptionSlider o;
        o.initFrom(&bar);
        o.orientation = Qt::Orientation(orientation);
        // State_Horizontal is added only for the horizontal row, because initFrom set a state that
        // the line above replaced.
        o.state = QStyle::State(state) |
                  (o.orientation == Qt::Horizontal ? QStyle::State_Horizontal : QStyle::State_None);
        o.activeSubControls = QStyle::SubControl(active);
        o.subControls = QStyle::SC_All;
        o.minimum = 0;
        o.maximum = maximum;
        o.pageStep = page;
        o.singleStep = 1;
        o.sliderPosition = o.sliderValue = value;
        // The application's style must be a QProxyStyle; the name of its base style makes both the
        // stock style and the cached style, so both draw in the same look.
        auto* app = qobject_cast<QProxyStyle*>(QApplication::style());
        QVERIFY(app);  // the program's own, over the style in use
        const QString key = app->baseStyle()->name();
        const std::unique_ptr<QStyle> stock(QStyleFactory::create(key));
        QVERIFY(stock);
        ScrollBarCacheStyle cached(key);
        auto draw = [&](const QStyle& style) {
            // The picture is 6 by 10 pixels larger than the bar and filled with a yellow-beige
            // colour, so translucent parts of the bar blend over a known colour; the translation
            // leaves a 3 pixel border at the sides and 5 at the top and bottom.
            QImage image(size + QSize(6, 10), QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(250, 240, 200));
            QPainter p(&image);
            p.translate(3, 5);  // as a window's painter stands for the bar
            style.drawComplexControl(QStyle::CC_ScrollBar, &o, &p, &bar);
            p.end();
            return image;
        };
        const QImage expected = draw(*stock);
        // The same options are drawn twice through the cached style, so the second round is drawn
        // from the picture the first round kept.
        for (int round : {1, 2}) {
            const QImage got = draw(cached);
            int worst = 0;
            // The worst difference is the largest over every pixel and the red, green and blue
            // channels; alpha is not compared.
            for (int y = 0; y < got.height(); ++y) {
                for (int x = 0; x < got.width(); ++x) {
                    const QRgb a = got.pixel(x, y), b = expected.pixel(x, y);
                    worst =
                        std::max({worst, std::abs(qRed(a) - qRed(b)),
                                  std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
                }
            }
            // Blending a picture rounds once more than drawing straight.
            QVERIFY2(worst <= 1,
                     qPrintable(QStringLiteral("round %1: off by %2").arg(round).arg(worst)));
        }
    }
    // The date list's cells look as the style draws them: plain, marked,
    // italic, current (light red), with and without the list's focus.
    void dateCellsAsTheStyleDrawsThem() {
        WindowFixture f;
        f.AddMemo(0, 12345, "2026-11-02", "a");
        f.Open();
        auto* grid = Ctl<DateListGrid>(*f.window, "grdDateList", 0);
        std::vector<DateListRow> rows;
        // Thirty days count back from 2026-12-01; i % 4 gives no mark for 0 and 確, 追 and 未 for 1,
        // 2 and 3.
        for (int i = 0; i < 30; ++i) {
            DateListRow r = DateListRowOf(QDate(2026, 12, 1).addDays(-i), 100 + i);
            if (i % 4 == 1) r.mark = QStringLiteral("確");
            if (i % 4 == 2) r.mark = QStringLiteral("追");
            if (i % 4 == 3) r.mark = QStringLiteral("未");
            rows.push_back(r);
        }
        grid->Model().Reset(rows);
        // Row 2 is the current row, the light red cell the comment above names.
        grid->SetCurrentRow(2);
        for (bool focused : {false, true}) {
            if (focused) {
                // The second pass makes the window active and gives the list focus, so the focused
                // look is compared too.
                f.window->activateWindow();
                QApplication::setActiveWindow(f.window.get());
                grid->setFocus();
            }
            // Pending events are handled first so the grab sees the current row and focus state.
            QCoreApplication::processEvents();
            const QImage ours = grid->grab().toImage();
            // The list's own delegate is swapped for a stock QStyledItemDelegate for one grab and
            // then put back; the two pictures must match pixel for pixel.
            QStyledItemDelegate stock;
            QAbstractItemDelegate* own = grid->itemDelegate();
            grid->setItemDelegate(&stock);
            const QImage theirs = grid->grab().toImage();
            grid->setItemDelegate(own);
            // The two pictures are saved only when they differ, so the mismatch can be seen.
            if (ours != theirs) {
                ours.save(qEnvironmentVariable("ONDREL_TEST_BIN") + "/date-cells-ours.png");
                theirs.save(qEnvironmentVariable("ONDREL_TEST_BIN") + "/date-cells-stock.png");
            }
            QVERIFY2(ours == theirs, focused ? "with focus" : "without focus");
        }
    }
    void settingsDialog() {
        WindowFixture f;
        FrmEnv d(*f.ctx);
        // Form_Load runs before show, so the grab shows the dialog filled in.
        d.Form_Load();
        d.show();
        QVERIFY(d.grab().save(qEnvironmentVariable("ONDREL_TEST_BIN") + "/settings-dialog.png"));
    }
};

QTEST_MAIN(TstRender)
#include "tst_render.moc"
