// The stamp of the day as the program takes it ([Records] TsaUrl), against
// a time-stamp authority the test starts, and what an administrator is told.
#include <QtTest>

#include "admin/db_tool.h"
#include "data/stamps.h"
#include "window_fixture.h"

using namespace ondrel;
using namespace ondrel::test;

class TstStampWindow : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        SetUpApplication(*qApp);
        QVERIFY2(tsa_.Running(), "the local authority did not start");
    }
    void oncePerDayOnOneWorkstation();
    void failureToldAndRetriedNextDay();

  private:
    void Configure(WindowFixture& f) {
        f.SetIni({QStringLiteral("[Records]"), QStringLiteral("TsaUrl=") + tsa_.Url(),
                  QStringLiteral("TsaCa=") + tsa_.Ca()});
        f.AddMemo(0, 12345, QStringLiteral("2026-12-01"), QStringLiteral("メモ"));
    }
    static int Stamps(const WindowFixture& f) {
        return f.Scalar("Select Count(*) From tblDatTimeStamp").toInt();
    }
    LocalTsa tsa_;
};

// Without sign-in: the first step of the day asks and keeps the answer;
// further steps that day, here and on another workstation, ask nothing;
// the next day asks again. The kept stamps hold.
void TstStampWindow::oncePerDayOnOneWorkstation() {
    tsa_.Answer("ok");
    WindowFixture f;
    Configure(f);
    f.Open();
    auto& w = *f.window;
    const qsizetype asked = tsa_.Requests().size();
    w.DailyStampStep();
    QTRY_COMPARE(Stamps(f), 1);
    QCOMPARE(tsa_.Requests().size(), asked + 1);
    w.DailyStampStep();
    DailyStamp elsewhere;
    elsewhere.Step(*f.ctx, tsa_.Url(), QString(), f.clock.Today());
    QVERIFY(!elsewhere.Waiting());
    QTest::qWait(200);
    QCOMPARE(tsa_.Requests().size(), asked + 1);

    f.AddMemo(1, 12345, QStringLiteral("2026-12-02"), QStringLiteral("翌日のメモ"));
    f.clock.Set(f.clock.Today().addDays(1));
    w.DailyStampStep();
    QTRY_COMPARE(Stamps(f), 2);
    QStringList findings;
    tool::VerifyCounts counts;
    QCOMPARE(tool::VerifyDatabase(f.OwnerDbPath(), QString(), tsa_.Ca(), &findings, &counts),
             QString());
    QCOMPARE(findings, QStringList());
    QCOMPARE(counts.stamps, 2);
}

// An authority that answers garbage, errors or is not there: nothing kept,
// not asked again that day, told to an administrator at sign-in (never to
// anyone else), and asked again the next day.
void TstStampWindow::failureToldAndRetriedNextDay() {
    WindowFixture f;
    for (const auto& [login, role] : {std::pair{"swadmin", "admin"}, std::pair{"swnurse", "nurse"}})
        QCOMPARE(tool::StaffAdd(f.OwnerDbPath(), QString::fromLatin1(login), QStringLiteral("職員"),
                                QString::fromLatin1(role), QByteArray("pw-") + login + "-x"),
                 QString());
    Configure(f);
    f.Open();
    auto& w = *f.window;
    QVERIFY(w.StartSignIn());
    const auto told = [&] {
        for (const Shown& s : f.prompter.shown)
            if (s.text.contains(QStringLiteral("時刻認証"))) return s.text;
        return QString();
    };
    QVERIFY(w.SignInAs(QStringLiteral("swadmin"), "pw-swadmin-x"));
    QCOMPARE(told(), QString());  // nothing asked yet: nothing to tell

    // Locked: nobody the database knows, nothing asked.
    const qsizetype asked = tsa_.Requests().size();
    w.LockNow(true);
    w.DailyStampStep();
    QTest::qWait(200);
    QCOMPARE(tsa_.Requests().size(), asked);

    tsa_.Answer("garbage");
    QVERIFY(w.SignInAs(QStringLiteral("swnurse"), "pw-swnurse-x"));
    w.DailyStampStep();
    QTRY_VERIFY(!f.Scalar("Select Problem From tblStampDay").isNull());
    QCOMPARE(Stamps(f), 0);
    w.DailyStampStep();
    QTest::qWait(200);
    QCOMPARE(tsa_.Requests().size(), asked + 1);
    QCOMPARE(told(), QString());  // a nurse is not told

    w.LockNow(true);
    QVERIFY(w.SignInAs(QStringLiteral("swadmin"), "pw-swadmin-x"));
    QVERIFY2(
        told().contains(QStringLiteral("2026/12/10 の時刻認証（タイムスタンプ）に失敗しました")) &&
            told().contains(QStringLiteral("応答として読めません")) &&
            told().contains(QStringLiteral("まだ一度も取れていません")),
        qPrintable(told()));

    // The next day it holds again: nothing more to tell.
    tsa_.Answer("ok");
    f.clock.Set(QDate(2026, 12, 11));
    w.DailyStampStep();
    QTRY_COMPARE(Stamps(f), 1);
    f.prompter.shown.clear();
    w.LockNow(true);
    QVERIFY(w.SignInAs(QStringLiteral("swadmin"), "pw-swadmin-x"));
    QCOMPARE(told(), QString());

    // Days later, the authority down: the old stamp and the failure told.
    tsa_.Answer("error");
    f.clock.Set(QDate::currentDate().addDays(5));
    w.DailyStampStep();
    QTRY_VERIFY(!f.Scalar("Select Problem From tblStampDay Where Day = ?",
                          {f.clock.Today().toString(Qt::ISODate)})
                     .isNull());
    w.LockNow(true);
    QVERIFY(w.SignInAs(QStringLiteral("swadmin"), "pw-swadmin-x"));
    QVERIFY2(told().contains(QStringLiteral("HTTP 500")) &&
                 told().contains(QStringLiteral("2 日より前")),
             qPrintable(told()));
    tsa_.Answer("ok");
}

QTEST_MAIN(TstStampWindow)
#include "tst_stamp_window.moc"
