// 変更履歴… and 削除したメモ… from the date list: an old version and a deleted
// memo brought back through the window, each a new revision the chain holds.
#include <QContextMenuEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include "data/db_connection.h"
#include "data/revisions.h"
#include "window_fixture.h"
#include "windows/main/frm_records.h"

using namespace ondrel;
using namespace ondrel::test;

class TstRecordsWindow : public QObject {
    Q_OBJECT

    static void Save(WindowFixture& f, const QString& text) {
        // Save types the text into the memo box of page 0, queues a yes for the confirmation the
        // save button asks, and only then clicks cmdProcess 4, so the answer is already waiting
        // when the question comes.
        Ctl<QPlainTextEdit>(*f.window, "txtLData", 0)->setPlainText(text);
        f.prompter.Answer({true});
        Ctl<QPushButton>(*f.window, "cmdProcess", 4)->click();
    }
    // Pick moves the current index of the revision grid; the dialog's text box and restore button
    // follow that row, as the checks in revertToAnOldVersion show.
    static void Pick(FrmRecords& d, int row) {
        auto* grid = Ctl<QTableView>(d, "grdRevisions");
        grid->setCurrentIndex(grid->model()->index(row, 0));
    }
    // Verify opens its own connection to the database file; a failed open returns a one-entry
    // list, so a comparison with an empty list fails and names the cause.
    static QStringList Verify(const TestDbProgram& p) {
        DbConnection cn;
        if (!OpenDbConnectionAt(p.DbPath(), cn)) return {"cannot open"};
        return VerifyRecords(cn);
    }

  private slots:
    void initTestCase() { SetUpApplication(*qApp); }
    void revertToAnOldVersion();
    void restoreADeletedMemo();
    void manyVersionsOpenAtTheLatest();
    void contextMenuOnTheDateList();
    void dailyBackupWhenClosingAfterAChange();
};

void TstRecordsWindow::revertToAnOldVersion() {
    WindowFixture f;
    f.Open();
    f.prompter.Answer({true});
    // The yes queued above answers the discard question, which the tst_road test says comes only
    // when a memo is shown.
    Ctl<QPushButton>(*f.window, "cmdProcess", 0)->click();  // 新規作成
    Save(f, QStringLiteral("初版"));
    Save(f, QStringLiteral("二版"));
    // The key is read after both saves so that the revisions and the stored row can be looked up
    // by it below.
    const qint32 key = *f.window->MainKeyShown(0);
    QStringList seen;
    // OpenRevisions below hands its dialog to this callback, so every check inside runs while the
    // dialog is up, and seen is filled there for the comparison after it returns.
    f.window->runRecords = [&](FrmRecords& d) {
        auto* grid = Ctl<QTableView>(d, "grdRevisions");
        // Each row becomes column 1 plus a space plus column 4; the expected list below shows the
        // three rows: the add with no text, then the two updates.
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            seen << grid->model()->index(r, 1).data().toString() + u' ' +
                        grid->model()->index(r, 4).data().toString();
        // The picture is saved in the folder named by ONDREL_TEST_BIN for a person to look at;
        // nothing compares it.
        d.grab().save(qEnvironmentVariable("ONDREL_TEST_BIN") + "/revisions-dialog.png");
        // Opened at the version the memo is at now: nothing to go back to.
        QVERIFY(!Ctl<QPushButton>(d, "cmdRestore")->isEnabled());
        // The content has the room the other columns leave, its whole text on hover.
        QVERIFY2(grid->columnWidth(4) >= grid->viewport()->width() / 3,
                 qPrintable(QString::number(grid->columnWidth(4))));
        // Row 2 is the newest of the three rows, the second save.
        QCOMPARE(grid->model()->index(2, 4).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("二版"));
        // Row 1 is the first save, so picking it gives restore something to do and shows 初版 in the
        // dialog.
        Pick(d, 1);
        QVERIFY(Ctl<QPushButton>(d, "cmdRestore")->isEnabled());
        QCOMPARE(Ctl<QPlainTextEdit>(d, "txtRevision")->toPlainText(), QStringLiteral("初版"));
        f.prompter.Answer({true});
        // Restore is called directly, with a yes queued for its confirmation.
        d.cmdRestore_Click();
    };
    f.window->OpenRevisions(0);
    QCOMPARE(seen, (QStringList{"追加 ", "更新 初版", "更新 二版"}));
    QCOMPARE(Ctl<QPlainTextEdit>(*f.window, "txtLData", 0)->toPlainText(), QStringLiteral("初版"));
    QCOMPARE(f.Scalar("Select LText000 From tblDatCommon Where MainKey = ?", {key}).toString(),
             QStringLiteral("初版"));
    const auto revisions = ReadRevisions(*f.ctx, key);
    // Going back does not rewind the chain: it appends one more revision whose action is revert.
    QCOMPARE(revisions.back().action, QStringLiteral("revert"));
    QCOMPARE(Verify(f), QStringList());
    // The page holds the version just written: a further save is a plain one.
    Save(f, QStringLiteral("三版"));
    QVERIFY(f.prompter.Texts().filter(QStringLiteral("他の端末")).isEmpty());
}

void TstRecordsWindow::restoreADeletedMemo() {
    WindowFixture f;
    f.Open();
    f.prompter.Answer({true});
    Ctl<QPushButton>(*f.window, "cmdProcess", 0)->click();
    Save(f, QStringLiteral("消してしまうメモ"));
    const qint32 key = *f.window->MainKeyShown(0);
    f.prompter.Answer({true});
    Ctl<QPushButton>(*f.window, "cmdProcess", 3)->click();  // 削除
    // After the delete the page shows either no memo or a different one, never the deleted key.
    QVERIFY(!f.window->MainKeyShown(0) || *f.window->MainKeyShown(0) != key);
    // Starting at -1 makes the count check fail if the callback never ran.
    int listed = -1;
    f.window->runRecords = [&](FrmRecords& d) {
        listed = Ctl<QTableView>(d, "grdRevisions")->model()->rowCount();
        d.grab().save(qEnvironmentVariable("ONDREL_TEST_BIN") + "/deleted-memos-dialog.png");
        f.prompter.Answer({true});
        d.cmdRestore_Click();
    };
    f.window->OpenDeletedMemos(0);
    QCOMPARE(listed, 1);
    QCOMPARE(f.window->MainKeyShown(0), std::optional<qint32>(key));
    QCOMPARE(Ctl<QPlainTextEdit>(*f.window, "txtLData", 0)->toPlainText(),
             QStringLiteral("消してしまうメモ"));
    QCOMPARE(ReadRevisions(*f.ctx, key).back().action, QStringLiteral("restore"));
    // The base number 1234 is the 1234-5 that the box shows for chart 12345; after the restore no
    // deleted memo is left under it.
    QCOMPARE(ReadDeletedMemos(*f.ctx, 0, BaseChartNo(1234)).size(), size_t(0));
    QCOMPARE(Verify(f), QStringList());
    // Nothing deleted now: the dialog says so and offers nothing to restore.
    f.window->runRecords = [&](FrmRecords& d) {
        QVERIFY(!Ctl<QPushButton>(d, "cmdRestore")->isEnabled());
    };
    f.window->OpenDeletedMemos(0);
}

void TstRecordsWindow::manyVersionsOpenAtTheLatest() {
    WindowFixture f;
    f.Open();
    f.prompter.Answer({true});
    Ctl<QPushButton>(*f.window, "cmdProcess", 0)->click();
    const qint32 key = *f.window->MainKeyShown(0);
    {
        DbConnection cn;  // as the owner: the workstations change memos only through the server
        QVERIFY(OpenDbConnectionAt(f.OwnerDbPath(), cn));
        BeginTransaction(cn);
        // One transaction holds ten thousand updates, each followed by its revision; with the
        // revision from the new memo this gives the 10001 rows checked below.
        for (int i = 0; i < 10000; ++i) {
            RunChange(cn, "Update tblDatCommon Set LText000 = ? Where MainKey = ?",
                      {QStringLiteral("版 %1\r\n二行目").arg(i), key});
            AppendRevision(cn, key, QStringLiteral("update"), *MemoRowValues(cn, key));
        }
        CommitTransaction(cn);
    }
    f.window->runRecords = [&](FrmRecords& d) {
        auto* grid = Ctl<QTableView>(d, "grdRevisions");
        QCOMPARE(grid->model()->rowCount(), 10001);
        QCOMPARE(grid->currentIndex().row(), 10000);
        QCOMPARE(Ctl<QPlainTextEdit>(d, "txtRevision")->toPlainText(),
                 QStringLiteral("版 9999\r\n二行目").replace("\r\n", "\n"));
        // Column 4 of the last row holds only the first line of the two-line memo.
        QCOMPARE(grid->model()->index(10000, 4).data().toString(), QStringLiteral("版 9999"));
    };
    f.window->OpenRevisions(0);
}

// Right click and the menu key open the same menu on the date list.
void TstRecordsWindow::contextMenuOnTheDateList() {
    WindowFixture f;
    f.AddMemo(0, 12345, "2024-04-01", "メモ");
    f.Open();
    auto* grid = Ctl<QTableView>(*f.window, "grdDateList", 0);
    for (const auto reason : {QContextMenuEvent::Mouse, QContextMenuEvent::Keyboard}) {
        QStringList entries;
        // The zero timer reads the popup's entries and closes it; the check after sendEvent needs
        // this to have run by the time sendEvent returns.
        QTimer::singleShot(0, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                for (QAction* a : popup->actions())
                    entries << a->text() + (a->isEnabled() ? "" : " (off)");
                popup->close();
            }
        });
        // The event carries the point twice, in viewport coordinates and in global coordinates, as
        // a real click or key press would.
        QContextMenuEvent event(reason, QPoint(10, 10),
                                grid->viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(grid->viewport(), &event);
        QCOMPARE(entries, (QStringList{"変更履歴...", "削除したメモ..."}));
    }
}

// A file's copy when the window closes after a change, once a day; none when
// nothing was written.
void TstRecordsWindow::dailyBackupWhenClosingAfterAChange() {
    if (OnServer()) QSKIP("a server is backed up by ondrel-db backup");
    WindowFixture f;
    // The ini names a backup folder under the fixture's root; the copies are counted there.
    f.SetIni({"MessageFlg3=1", "[Backup]", "Folder=" + f.Root() + "/copies"});
    f.AddMemo(0, 12345, "2024-04-01", "メモ");
    const QDir copies(f.Root() + "/copies");
    // Each call opens the window, runs the work, closes the window and counts the copies made so
    // far.
    auto closed = [&](const std::function<void()>& work) {
        f.Open();
        work();
        f.window->close();
        return copies.entryList({"ondrel-*.db"}, QDir::Files).size();
    };
    QCOMPARE(closed([] {}), 0);  // only looked at
    QCOMPARE(closed([&] { Save(f, QStringLiteral("一回目")); }), 1);
    QCOMPARE(closed([&] { Save(f, QStringLiteral("二回目")); }), 1);  // one a day
    // A .sha256 file lies beside the copy.
    QVERIFY(copies.exists(copies.entryList({"ondrel-*.db"}).value(0) + ".sha256"));
    // Making the copy shows no message about a backup.
    QVERIFY(f.prompter.Texts().filter(QStringLiteral("バックアップ")).isEmpty());
}

QTEST_MAIN(TstRecordsWindow)
#include "tst_records_window.moc"
