#include <QtTest>
#include <stdexcept>

#include "core/command_runner.h"

using namespace ondrel;

// The one starter of commands: a second command while one runs is refused,
// timer jobs wait for an idle moment, and a failed command frees it.
class TstCommandRunner : public QObject {
    Q_OBJECT

  private slots:
    void secondCommandRefused() {
        CommandRunner runner;
        int ran = 0;
        QVERIFY(runner.Run([&] {
            ++ran;
            QVERIFY(runner.Running());
            QVERIFY(!runner.Run([&] { ++ran; }));  // a second click meanwhile
            QVERIFY(!runner.RunWhenIdle([&] { ++ran; }));
            QVERIFY(!runner.RunBetweenCommands([&] { ++ran; }));
        }));
        QCOMPARE(ran, 1);
        {
            const CommandRunner::Work step(runner);  // a step taken directly
            QVERIFY(!runner.Run([&] { ++ran; }));
        }
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 runner.Run([] { throw std::runtime_error("failed"); }));
        QVERIFY(!runner.Running());
        QVERIFY(runner.Run([&] { ++ran; }));
        QCOMPARE(ran, 2);
    }

    void idleJobs_data() {
        QTest::addColumn<bool>("call");     // a call to the server under way
        QTest::addColumn<bool>("answer");   // a question or dialog open
        QTest::addColumn<bool>("idle");     // RunWhenIdle runs
        QTest::addColumn<bool>("between");  // RunBetweenCommands runs
        QTest::addColumn<bool>("command");  // Run runs
        QTest::newRow("nothing waits") << false << false << true << true << true;
        QTest::newRow("a question open") << false << true << false << true << true;
        QTest::newRow("a call under way") << true << false << false << false << false;
    }

    void idleJobs() {
        QFETCH(bool, call);
        QFETCH(bool, answer);
        CommandRunner runner({[&] { return call; }, [&] { return answer; }});
        QTEST(runner.RunWhenIdle([] {}), "idle");
        QTEST(runner.RunBetweenCommands([] {}), "between");
        QTEST(runner.Run([] {}), "command");
    }

    // Only the outermost trap tells of a busy database, and a told-once
    // quiet is used up by the first trap that would tell.
    void trapTellsOnce() {
        CommandRunner runner;
        {
            const CommandRunner::Trap outer(runner);
            QVERIFY(outer.Outermost());
            const CommandRunner::Trap inner(runner);
            QVERIFY(!inner.Outermost());
        }
        QVERIFY(runner.TellBusy());
        runner.SetBusyTold(true);
        QVERIFY(!runner.TellBusy());
        QVERIFY(runner.TellBusy());
    }
};

QTEST_GUILESS_MAIN(TstCommandRunner)
#include "tst_command_runner.moc"
