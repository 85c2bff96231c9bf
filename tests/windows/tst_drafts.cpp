// What was typed and never saved survives the program: drafts kept on the
// workstation, offered back at the next start; and the clinic's choices over
// when the window asks and what 新規作成 writes.
#include <sys/mount.h>
#include <unistd.h>

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

#include "core/drafts.h"
#include "data/access_log.h"
#include "data/memo_store.h"
#include "window_fixture.h"

using namespace ondrel;
using namespace ondrel::test;

namespace {

// Two lines, so typing it sends a Return key; the text 二行目 that ends it is what the child waits
// for in the draft.
const QString kTyped = QStringLiteral("停電の前に入力した内容\n二行目");
// The date in the offer is the child's FixedClock date, since the draft was kept by the child
// process.
const QString kOffer = QStringLiteral("保存されていない入力が残っています（2026/12/10 ");

// Sends one key event per character so the box receives typing as from a keyboard; each line end
// becomes a Return key press.
void TypeText(QWidget* w, const QString& text) {
    for (QChar ch : text) {
        if (ch == u'\n') {
            QTest::keyClick(w, Qt::Key_Return);
        } else {
            QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
}

std::vector<Draft> DraftsOf(const QString& folder) {
    // The draft file is found with an empty second argument, the same path the tests check for
    // permissions.
    return ReadDrafts(DraftFilePath(folder, QString()));
}

// The child: the program on the given folder, a memo typed on patient
// 12345's first page ("new": after 新規作成; "stored": over the memo shown),
// "ready" once its draft is on disk; then it waits to be killed.
int TypeAndWait(int argc, char** argv) {
    // The child builds its own application and AppContext on the folder from argv[2], with a fixed
    // date and a prompter that answers only what it is given.
    QApplication app(argc, argv);
    SetUpApplication(app);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const bool fresh = qstrcmp(argv[3], "new") == 0;
    ScriptedPrompter prompter;
    FixedClock clock{QDate(2026, 12, 10)};
    CountingWaitCursor waitCursor;
    ThrowingEnd end;
    AppContext ctx(folder, prompter, clock, waitCursor, end);
    LoadSettings(ctx);
    // Opens the window on patient 12345, the chart the parent's memos are written for.
    ctx.settings.StartKarteNo = QStringLiteral("12345");
    FrmOndrel w(ctx);
    w.Form_Load();
    w.show();
    QCoreApplication::processEvents();
    // In "new" mode a yes is queued first, in case 新規作成 asks before leaving the page shown.
    if (fresh) {
        prompter.Answer({true});
        Ctl<QPushButton>(w, "cmdProcess", 0)->click();
    }
    auto* box = Ctl<QPlainTextEdit>(w, "txtLData", 0);
    box->setFocus();
    // The cursor goes to the end so the typed text is appended after any stored text, which is why
    // the expected text in the parent is before + kTyped.
    box->moveCursor(QTextCursor::End);
    TypeText(box, kTyped);
    QDeadlineTimer deadline(20000);
    // Polls for up to 20 s until the first draft's text ends with 二行目, i.e. the whole text has
    // reached the disk; on timeout it exits 3 without printing ready.
    for (;;) {
        const auto drafts = DraftsOf(folder);
        if (!drafts.empty() && drafts.front().memo.LText[0].endsWith(u"二行目")) break;
        if (deadline.hasExpired()) return 3;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    std::printf("ready\n");
    // Flushed at once because stdout into a pipe is buffered, and the parent waits for this word.
    std::fflush(stdout);
    // Never returns: the parent's kill ends the process, leaving only the draft on disk.
    for (;;) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A small file system of its own, full before long (root only).
struct SmallDisk {
    QTemporaryDir dir;
    bool mounted = false;
    SmallDisk() {
        // Mounts a 64 KiB tmpfs over the temporary folder only when running as root; otherwise
        // mounted stays false and the full-disk row is skipped.
        mounted = geteuid() == 0 && ::mount("tmpfs", QFile::encodeName(dir.path()).constData(),
                                            "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk() {
        // MNT_DETACH lets the unmount go ahead even if something still holds a file there.
        if (mounted) ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
};

// XDG_DATA_HOME as the test says, back as it was at the end.
struct DataHome {
    // The value is read at construction and written back by the destructor.
    QByteArray before = qgetenv("XDG_DATA_HOME");
    explicit DataHome(const QString& path) { qputenv("XDG_DATA_HOME", QFile::encodeName(path)); }
    ~DataHome() { qputenv("XDG_DATA_HOME", before); }
};

int Count(const WindowFixture& f, const QString& sql) { return f.Scalar(sql).toInt(); }

}  // namespace

class TstDrafts : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { SetUpApplication(*qApp); }
    void killedWhileTyping_data();
    void killedWhileTyping();
    void savedOrDiscardedLeavesNoDraft();
    void unwritableToldOnce_data();
    void unwritableToldOnce();
    void askOnlyWhenEdited_data();
    void askOnlyWhenEdited();
    void newMemoOnSave();
    void askBeforeImplicitSave_data();
    void askBeforeImplicitSave();
};

// mode is "new" or "stored", passed to the child; changedElsewhere has another write change the
// stored memo after the kill.
void TstDrafts::killedWhileTyping_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("newMemoOnSave");
    QTest::addColumn<bool>("restore");
    QTest::addColumn<bool>("changedElsewhere");
    QTest::newRow("new memo, はい") << "new" << false << true << false;
    QTest::newRow("new memo, いいえ") << "new" << false << false << false;
    QTest::newRow("new memo written only at 保存, はい") << "new" << true << true << false;
    QTest::newRow("stored memo, はい") << "stored" << false << true << false;
    QTest::newRow("stored memo, いいえ") << "stored" << false << false << false;
    QTest::newRow("stored memo changed elsewhere meanwhile, はい")
        << "stored" << false << true << true;
}

// The program killed (SIGKILL) while a memo holds typed text: the next start
// on that patient offers it; はい puts it back as an edited page that 保存
// writes, いいえ leaves the records as they were; either way the draft goes.
void TstDrafts::killedWhileTyping() {
    QFETCH(QString, mode);
    QFETCH(bool, newMemoOnSave);
    QFETCH(bool, restore);
    QFETCH(bool, changedElsewhere);
    WindowFixture f;
    // With NewMemoOnSave set, 新規作成 writes no row until 保存.
    if (newMemoOnSave) f.SetIni({QStringLiteral("[Option]"), QStringLiteral("NewMemoOnSave=1")});
    const QString before = QStringLiteral("前回の内容");
    // The stored memo's key, or 0 in "new" mode.
    qint32 stored = mode == u"stored" ? f.AddMemo(0, 12345, "2024-04-01", before) : 0;

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child is this same binary; main sends it to TypeAndWait when it sees --type-and-wait
    // with exactly three arguments.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--type-and-wait"), f.Folder(), mode});
    QByteArray out;
    while (!out.contains("ready") && child.waitForReadyRead(30000)) out += child.readAll();
    QVERIFY2(out.contains("ready"), out.constData());
    child.kill();
    QVERIFY(child.waitForFinished(10000));
    // kill sends SIGKILL on Unix, and CrashExit shows the child did not end on its own.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const int memos = Count(f, QStringLiteral("Select Count(*) From tblDatCommon"));
    QCOMPARE(memos, newMemoOnSave ? 0 : 1);  // 新規作成 wrote its empty memo as it always did
    const QString other = QStringLiteral("他の端末の変更");
    if (changedElsewhere) {
        // BaseChartNo(1234) is 12345 divided by 10, as other_workstation derives it; the update
        // bumps the stored row so the restored draft is out of date.
        CommonRecord r = *ReadCommon(*f.ctx, 0, BaseChartNo(1234), FetchMode::ByKey, stored);
        r.LText[0] = other;
        QCOMPARE(UpdateCommon(*f.ctx, r), WriteOutcome::Done);
    }

    // The answer is queued before Open, because the offer comes while the window starts.
    f.prompter.Answer({restore});
    f.Open();
    auto& w = *f.window;
    auto* box = Ctl<QPlainTextEdit>(w, "txtLData", 0);
    QTRY_VERIFY(!f.prompter.shown.empty());
    const QString question = f.prompter.Texts().first();
    // The question starts with the offer text and ends with the first tab's title followed by
    // 戻しますか.
    QVERIFY2(question.startsWith(kOffer) &&
                 question.endsWith(QStringLiteral("、%1）。戻しますか。")
                                       .arg(Ctl<QTabWidget>(w, "tabMain")->tabText(0))),
             qPrintable(question));
    QCOMPARE(f.prompter.shown.size(), size_t(1));
    // After はい the draft stays while the text is still unsaved; after いいえ it is removed.
    QTRY_VERIFY(DraftsOf(f.Folder()).size() == (restore ? 1u : 0u));
    const QString expected = mode == u"stored" ? before + kTyped : kTyped;
    if (!restore) {
        QCOMPARE(box->toPlainText(), mode == u"stored" ? before : QString());
        QCOMPARE(Count(f, QStringLiteral("Select Count(*) From tblDatCommon")), memos);
        return;
    }
    QCOMPARE(box->toPlainText(), expected);
    f.prompter.Answer({true});
    Ctl<QPushButton>(w, "cmdProcess", 4)->click();
    // The conflict is told; the other workstation's text stays, and stored is set to 0 so the key
    // is taken as the newest row.
    if (changedElsewhere) {
        // The other change stays; what was typed is a memo of its own.
        QVERIFY(f.prompter.Texts().last().contains(QStringLiteral("他の端末で変更されていました")));
        QCOMPARE(f.Scalar(QStringLiteral("Select LText000 From tblDatCommon Where MainKey = ?"),
                          {stored})
                     .toString(),
                 other);
        stored = 0;
    }
    const qint32 key =
        stored ? stored : f.Scalar(QStringLiteral("Select Max(MainKey) From tblDatCommon")).toInt();
    QCOMPARE(f.Scalar(QStringLiteral("Select LText000 From tblDatCommon Where MainKey = ?"), {key})
                 .toString(),
             QString(expected).replace(u'\n', QStringLiteral("\r\n")));
    QCOMPARE(Count(f, QStringLiteral("Select Count(*) From tblDatCommon")),
             changedElsewhere ? 2 : 1);
    QCOMPARE(w.MainKeyShown(0), std::optional<qint32>(key));
    QTRY_VERIFY(DraftsOf(f.Folder()).empty());
}

// Kept a moment after typing; gone once saved, and once given up on purpose.
void TstDrafts::savedOrDiscardedLeavesNoDraft() {
    WindowFixture f;
    f.AddMemo(0, 12345, "2024-04-01", "");
    f.Open();
    auto& w = *f.window;
    auto* box = Ctl<QPlainTextEdit>(w, "txtLData", 0);
    box->setFocus();
    TypeText(box, QStringLiteral("保存する"));
    // Waits, as the draft is kept a moment after typing, not on each key.
    QTRY_COMPARE(DraftsOf(f.Folder()).size(), size_t(1));
    // Nobody but the OS user reads it (0600 in a 0700 folder).
    const QString path = DraftFilePath(f.Folder(), QString());
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                        QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
    QCOMPARE(QFile::permissions(QFileInfo(path).absolutePath()) & others,
             QFileDevice::Permissions());
    f.prompter.Answer({true});
    Ctl<QPushButton>(w, "cmdProcess", 4)->click();
    QTRY_VERIFY(DraftsOf(f.Folder()).empty());

    TypeText(box, QStringLiteral("やめる"));
    QTRY_COMPARE(DraftsOf(f.Folder()).size(), size_t(1));
    // existing wording kept; discarding via 新規作成 also removes the draft.
    f.prompter.Answer({true});  // 新規作成: 編集したデータは失われます → はい
    Ctl<QPushButton>(w, "cmdProcess", 0)->click();
    QTRY_VERIFY(DraftsOf(f.Folder()).empty());
}

void TstDrafts::unwritableToldOnce_data() {
    QTest::addColumn<bool>("fullDisk");
    QTest::newRow("a file where the folder goes") << false;
    QTest::newRow("a full disk") << true;
}

// The draft cannot be written: told once, typing goes on, nothing stops.
void TstDrafts::unwritableToldOnce() {
    QFETCH(bool, fullDisk);
    // Skipped on the server engine, since only the workstation's own disk is involved.
    if (OnServer()) QSKIP("the workstation's disk: the same on either engine");
    // Built for both rows, but mounted only when running as root.
    SmallDisk disk;
    QTemporaryDir scratch;
    QString home = scratch.path() + QStringLiteral("/not-a-folder");
    if (fullDisk) {
        if (!disk.mounted) QSKIP("mounting a small file system needs root");
        home = disk.dir.path();
    } else {
        // A plain file at this path means no folder can be created there.
        QFile file(home);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // XDG_DATA_HOME is switched before the fixture is built and stays switched until the end of
    // the test, when dataHome is destroyed.
    const DataHome dataHome(home);
    WindowFixture f;
    f.AddMemo(0, 12345, "2024-04-01", "");
    f.Open();
    auto& w = *f.window;
    auto* box = Ctl<QPlainTextEdit>(w, "txtLData", 0);
    // 40000 characters at two or more bytes each exceed the 64 KiB of the small disk.
    box->setPlainText(QString(40000, u'あ'));  // more than the small disk holds
    box->setFocus();
    box->moveCursor(QTextCursor::End);
    // Counts only the warnings about the draft not being kept, ignoring any other prompt.
    auto warned = [&] {
        return std::count_if(f.prompter.shown.begin(), f.prompter.shown.end(), [](const Shown& s) {
            return s.kind == Shown::Warning &&
                   s.text.contains(QStringLiteral("控えとして残せません"));
        });
    };
    // Leaving the box keeps the draft at once.
    auto typeAndLeave = [&](const QString& text) {
        TypeText(box, text);
        Ctl<QTabWidget>(w, "tabMain")->setFocus();
        box->setFocus();
        QTest::qWait(100);
    };
    for (int i = 0; i < 4; ++i) typeAndLeave(QStringLiteral("続"));
    // Four failed attempts give exactly one warning.
    QTRY_COMPARE(warned(), 1);
    typeAndLeave(QStringLiteral("け"));
    typeAndLeave(QString());
    // Later failures, including one with nothing typed, add no warning.
    QCOMPARE(warned(), 1);
    // Typing carried on through the failures, and the warning was the only prompt shown.
    QVERIFY(box->toPlainText().endsWith(QStringLiteral("続続続続け")));
    QCOMPARE(f.prompter.shown.size(), size_t(1));
}

void TstDrafts::askOnlyWhenEdited_data() {
    QTest::addColumn<bool>("option");
    QTest::addColumn<bool>("edited");
    QTest::addColumn<bool>("asked");
    // asked is false only with the option on and nothing edited.
    QTest::newRow("off, looked at") << false << false << true;
    QTest::newRow("off, edited") << false << true << true;
    QTest::newRow("on, looked at") << true << false << false;
    QTest::newRow("on, edited") << true << true << true;
}

// 「編集したデータは失われます」 before 新規作成 and at 閉じる: always as
// described, or only over an edit when the clinic chose so.
void TstDrafts::askOnlyWhenEdited() {
    QFETCH(bool, option);
    QFETCH(bool, edited);
    QFETCH(bool, asked);
    WindowFixture f;
    if (option) f.SetIni({QStringLiteral("[Option]"), QStringLiteral("AskOnlyWhenEdited=1")});
    f.AddMemo(0, 12345, "2024-04-01", "前");
    f.Open();
    auto& w = *f.window;
    const QString question = QStringLiteral("編集したデータは失われます。よろしいですか。");
    // Appends text only in the rows where edited is true.
    auto edit = [&] {
        if (edited) Ctl<QPlainTextEdit>(w, "txtLData", 0)->appendPlainText(QStringLiteral("追"));
    };
    edit();
    f.prompter.Answer({true});
    Ctl<QPushButton>(w, "cmdProcess", 0)->click();
    QCOMPARE(f.prompter.Texts().contains(question), asked);
    // 新規作成 went ahead in every row, since a yes was queued whether or not the question came: two
    // memo rows.
    QCOMPARE(Count(f, QStringLiteral("Select Count(*) From tblDatCommon")), 2);

    // Cleared so the next check sees only what closing asks.
    f.prompter.shown.clear();
    edit();
    f.prompter.Answer({true});
    QVERIFY(w.close());
    QCOMPARE(f.prompter.Texts().contains(question), asked);
}

// 新規作成 writes nothing (no memo, no revision, no access record) until
// 保存; one left without a word leaves nothing behind.
void TstDrafts::newMemoOnSave() {
    WindowFixture f;
    f.SetIni({QStringLiteral("[Option]"), QStringLiteral("NewMemoOnSave=1")});
    f.AddMemo(0, 12345, "2024-04-01", "前");
    f.Open();
    auto& w = *f.window;
    // Flushes the access log first so buffered access records are in the table before counting.
    auto counts = [&] {
        FlushAccessLog(*f.ctx);
        return QList<int>{
            Count(f, QStringLiteral("Select Count(*) From tblDatCommon")),
            Count(f, QStringLiteral("Select Count(*) From tblDatRevision")),
            Count(f, QStringLiteral("Select Count(*) From tblAccessLog Where Action = '保存'"))};
    };
    const QList<int> start = counts();
    f.prompter.Answer({true});
    Ctl<QPushButton>(w, "cmdProcess", 0)->click();
    auto* box = Ctl<QPlainTextEdit>(w, "txtLData", 0);
    QCOMPARE(box->toPlainText(), QString());
    // Key 0 is shown for the memo not yet written.
    QCOMPARE(w.MainKeyShown(0), std::optional<qint32>(0));
    QCOMPARE(counts(), start);

    // Left unwritten for another page and back: nothing was stored.
    Ctl<QTabWidget>(w, "tabMain")->setCurrentIndex(1);
    // Leaving and coming back shows the stored memo 前 again: the unwritten one left nothing.
    Ctl<QTabWidget>(w, "tabMain")->setCurrentIndex(0);
    QCOMPARE(counts(), start);
    QCOMPARE(box->toPlainText(), QStringLiteral("前"));

    f.prompter.Answer({true});
    Ctl<QPushButton>(w, "cmdProcess", 0)->click();
    box->setPlainText(QStringLiteral("新しい指導"));
    f.prompter.Answer({true});
    Ctl<QPushButton>(w, "cmdProcess", 4)->click();
    // 保存 adds exactly one memo, one revision and one 保存 access record.
    QCOMPARE(counts(), (QList<int>{start[0] + 1, start[1] + 1, start[2] + 1}));
    const qint32 key = f.Scalar(QStringLiteral("Select Max(MainKey) From tblDatCommon")).toInt();
    QCOMPARE(w.MainKeyShown(0), std::optional<qint32>(key));
    QCOMPARE(w.RowShown(0), 1);
    QCOMPARE(f.Scalar(QStringLiteral("Select LText000 From tblDatCommon Where MainKey = ?"), {key})
                 .toString(),
             QStringLiteral("新しい指導"));

    // Typed, then the patient changes: written then, as any memo.
    f.prompter.Answer({true});
    Ctl<QPushButton>(w, "cmdProcess", 0)->click();
    box->setPlainText(QStringLiteral("患者を替える前"));
    Ctl<QLineEdit>(w, "txtPersonalID")->setText(QStringLiteral("7"));
    // Changing the patient over typed text writes it then, once.
    w.txtPersonalID_KeyPress();
    QCOMPARE(w.ShownChartNo()->value, 7);
    QCOMPARE(Count(f, QStringLiteral("Select Count(*) From tblDatCommon Where LText000 = "
                                     "'患者を替える前'")),
             1);
}

void TstDrafts::askBeforeImplicitSave_data() {
    QTest::addColumn<bool>("option");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("answer");  // Prompter::SaveChoice
    QTest::addColumn<bool>("saved");
    QTest::addColumn<bool>("moved");
    using C = Prompter::SaveChoice;
    // Four rows for each of the three kinds of change; answer -1 means no answer is queued because
    // none is asked.
    for (const char* change : {"page", "patient", "link"}) {
        const QByteArray c(change);
        QTest::newRow(c + ", off: saved without a word")
            << false << QString::fromLatin1(c) << -1 << true << true;
        QTest::newRow(c + ", 保存")
            << true << QString::fromLatin1(c) << int(C::Save) << true << true;
        QTest::newRow(c + ", 破棄")
            << true << QString::fromLatin1(c) << int(C::Discard) << false << true;
        QTest::newRow(c + ", キャンセル")
            << true << QString::fromLatin1(c) << int(C::Cancel) << false << false;
    }
}

// A change of page or patient over an edited memo: saved without a word as
// described, or asked 保存 / 破棄 / キャンセル when the clinic chose so.
void TstDrafts::askBeforeImplicitSave() {
    QFETCH(bool, option);
    QFETCH(QString, change);
    QFETCH(int, answer);
    QFETCH(bool, saved);
    QFETCH(bool, moved);
    WindowFixture f;
    if (option) f.SetIni({QStringLiteral("[Option]"), QStringLiteral("AskBeforeImplicitSave=1")});
    const qint32 key = f.AddMemo(0, 12345, "2024-04-01", "前");
    f.Open();
    auto& w = *f.window;
    auto* box = Ctl<QPlainTextEdit>(w, "txtLData", 0);
    box->setPlainText(QStringLiteral("変更した"));
    // A save choice is queued only in rows where the question is expected.
    if (answer >= 0) f.prompter.AnswerSave(Prompter::SaveChoice(answer));
    auto* tabs = Ctl<QTabWidget>(w, "tabMain");
    if (change == u"page") {
        tabs->setCurrentIndex(1);
    } else if (change == u"patient") {
        auto* id = Ctl<QLineEdit>(w, "txtPersonalID");
        id->setText(QStringLiteral("7"));
        w.txtPersonalID_KeyPress();
    } else {
        // A link naming chart 7 is written and then read by Rtn_LinkCheck, the third way of
        // changing the patient.
        f.WriteLink(QStringLiteral("1"), QStringLiteral("7"));
        w.Rtn_LinkCheck();
    }
    // One question with the option on, none with it off.
    QCOMPARE(f.prompter.shown.size(), size_t(option ? 1 : 0));
    QCOMPARE(f.Scalar(QStringLiteral("Select LText000 From tblDatCommon Where MainKey = ?"), {key})
                 .toString(),
             saved ? QStringLiteral("変更した") : QStringLiteral("前"));
    if (change == u"page") {
        QCOMPARE(tabs->currentIndex(), moved ? 1 : 0);
    } else {
        // Patient changes are checked by chart number: 7 when the move went ahead, 12345 when
        // cancelled.
        QCOMPARE(w.ShownChartNo()->value, moved ? 7 : 12345);
    }
    if (!moved) {
        // After キャンセル the edit is still in the box.
        QCOMPARE(box->toPlainText(), QStringLiteral("変更した"));
        if (change == u"link") {
            // Not asked again at every look while the link bar stays.
            w.Rtn_LinkCheck();
            QCOMPARE(f.prompter.shown.size(), size_t(1));
        }
    }
}

int main(int argc, char** argv) {
    // The child run of killedWhileTyping starts here instead of the tests.
    if (argc == 4 && qstrcmp(argv[1], "--type-and-wait") == 0) return TypeAndWait(argc, argv);
    QApplication app(argc, argv);
    TstDrafts test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_drafts.moc"
