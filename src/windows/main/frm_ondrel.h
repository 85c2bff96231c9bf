#pragma once

#include <QDate>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "core/command_runner.h"
#include "core/drafts.h"
#include "core/page_memo.h"
#include "core/records.h"
#include "data/shown_memo.h"
#include "data/staff.h"
#include "data/stamps.h"
#include "data/system_master.h"
#include "windows/main/category_page.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QDateEdit;
class QFileSystemWatcher;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QTabWidget;
class QTimer;

namespace ondrel {

struct AppContext;
class CategoryPage;
class DateListGrid;
struct DateListRow;
class ChartNoValidator;
class HistoryPanel;
class FrmRecords;
class FrmSearch;
class FrmPending;
class FrmPhrases;
class PhrasePopup;
struct SearchHit;
class SignInPanel;

enum class DispMode { L, D, W };  // latest, by date-list row, new

// Why a clerk's window has a command off (its tooltip).
QString ClerkReason();

// The main window: header, category pages, button bar, link-file poll.
class FrmOndrel : public QWidget {
    Q_OBJECT
  public:
    explicit FrmOndrel(AppContext& ctx, QWidget* parent = nullptr);
    ~FrmOndrel() override;

    // The opening sequence; runs before the window is shown.
    void Form_Load();

    void Rtn_TabSet();
    void Rtn_ScrollSet();
    // The number typed into the chart-number box (or given at start): the
    // patient it names, or the user is told why not.
    void Rtn_DataDispMain();
    // The one way a patient is opened (the box, the link bar, a search hit):
    // header, access record and the current page; false, told, when the
    // patient is not registered or could not be read. The memo on screen is
    // the caller's to write first.
    bool OpenPatient(FullChartNo chart);
    void Rtn_LinkCheck();
    void Rtn_DataDispTab(DispMode mode, int c);
    void Rtn_DateListDisp(int c);
    void Rtn_PastDisp(int c);
    // The date list, the latest memo and the history of a page, from one
    // read of its memos.
    void Rtn_PageDisp(int c);
    // False when the memo could not be written (the database is in use): the
    // text stays on screen and nothing that depends on the save goes on.
    bool Rtn_DataSave(bool ask);
    CommonRecord Rtn_DataGet() const;
    void Rtn_DataDelete();
    // 確定 and 追記 (sign-in on): the current page's memo made final after a
    // question (what was typed saved first); an amendment of a confirmed memo
    // begun on the page after its reason is asked, stored at 保存.
    void Rtn_DataConfirm();
    void Rtn_DataAmend();
    // One step of [Records] TsaUrl's stamp of the day (the idle job's): asks
    // the authority when the day is this workstation's to ask, keeps its
    // answer once it came. Only while someone the database knows may act.
    void DailyStampStep();
    // One step of [Records] ConfirmAfterHours (the idle job's, the setting
    // as read at sign-in): how many memos it confirmed.
    int ConfirmByRule();
    // How the reason is asked (the dialog; a test answers it), and a
    // send-back's comment.
    std::function<std::optional<QString>(FrmOndrel&)> askAmendReason;
    std::function<std::optional<QString>(FrmOndrel&)> askSendBackComment;
    // 承認待ち (a doctor signed in): the memos written on their behalf; the
    // one chosen is shown. Told at sign-in when there are any.
    void OpenPendingList();
    std::function<void(FrmPending&)> runPending;
    void cmdProcess_Click(int index);
    // Enter in the chart-number box.
    void txtPersonalID_KeyPress();

    // The settings and report windows plug in here (設定, 印刷).
    std::function<void(FrmOndrel&)> openSettings;
    std::function<void(FrmOndrel&)> openPrintDialog;
    std::function<void(FrmOndrel&)> printMemo;
    // How a records dialog is run (a test replaces exec()).
    std::function<void(FrmRecords&)> runRecords;
    // 検索 (Ctrl+F): the search window; the memo chosen there is shown here.
    void OpenSearch();
    // The chosen memo's patient and page, the memo on screen written first
    // (as for the link bar); false when it could not be shown.
    bool ShowSearchHit(const SearchHit& hit);
    std::function<void(FrmSearch&)> runSearch;
    // 定型文 into page c's memo box, at its cursor, as if typed: the pick
    // list (F2, the box's menu), the list's nth (Ctrl+1 … Ctrl+9, n from 0).
    // Nothing where the box cannot be written.
    void OpenPhrasePopup(int c);
    bool InsertPhrase(int c, int n);
    void InsertPhraseText(int c, const QString& text);
    // 前回を引用: the newest other stored memo's text of page c's category for
    // this patient, into the box at its cursor as if typed (told when there
    // is none).
    void QuotePrevious(int c);
    // 定型文の編集, at page c's list (admin only once sign-in is on).
    void OpenPhrases(int c);
    bool MayEditPhrases() const;
    std::function<void(PhrasePopup&)> runPhrasePopup;
    std::function<void(FrmPhrases&)> runPhrases;

    // Builds the date lists and histories not built yet; the program does it
    // right after the window's first paint.
    void FinishPages();

    // The date list's context menu: 変更履歴… and 削除したメモ….
    void OpenRevisions(int c);
    void OpenDeletedMemos(int c);

    // Sign-in, while the staff table has an active person: asked before any
    // patient shows (at start), again after the idle minutes or サインアウト.
    // At start: whether sign-in is on; the window then waits for a person.
    bool StartSignIn();
    // Whether someone has to sign in (or the staff cannot be read: then too).
    bool SignInAsked(bool* unreadable);
    // The panel's サインイン: false, told on the panel, when it is refused.
    bool SignInAs(const QString& login, const QByteArray& password);
    // Covers the patient's data until someone signs in; the memo on screen
    // stays, still the signed-in person's.
    void LockNow(bool signOut);
    bool Locked() const { return locked_; }
    const std::optional<StaffMember>& SignedIn() const { return staff_; }
    // The idle timer's check.
    void CheckIdle();
    // Milliseconds of a steady clock for the idle minutes (tests set their own).
    std::function<qint64()> idleClock;
    // The panel's 終了 at start.
    std::function<void()> quitProgram;

    int CurrentTab() const;
    // The patient shown: KarteNo (lblInfo(0)) and the full chart number (lblInfo(1)).
    std::optional<BaseChartNo> ShownKarteNo() const { return lblInfo0_; }
    std::optional<FullChartNo> ShownChartNo() const { return lblInfo1_; }
    // What a report of the page shown names: chart number, patient, category.
    ReportInfo ReportHeader() const;
    // The report of the memo shown on the current page, as it stands on screen.
    ReportInfo MemoReport() const;

    // What the Windows form kept in hidden text boxes, read-only: the memo
    // key and date-list row shown on page c, the category loaded.
    std::optional<qint32> MainKeyShown(int c) const { return memo_.At(c).key; }
    int RowShown(int c) const { return memo_.At(c).row; }
    int LoadedCategory() const { return txtBeforeTab; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // State that the Windows form kept in hidden text boxes; each page keeps
    // its own (CategoryPage).
    int txtBeforeTab = 0;

    // Controls, by their described names.
    std::array<QWidget*, 2> picMain{};
    QWidget* picInfo = nullptr;
    QFrame* shpHeader0 = nullptr;
    QLineEdit* txtPersonalID = nullptr;
    std::array<QLabel*, 7> lblInfo{};   // 0, 1, 2, 4, 6 exist
    QLabel* lblInfoBranch = nullptr;    // "-5" beside lblInfo(0)
    std::array<QLabel*, 6> lblInfoH{};  // 0, 1, 4, 5 exist
    QTabWidget* tabMain = nullptr;
    std::array<CategoryPage*, kCategoryCount> pages_{};  // tabMain's pages
    QWidget* picButton = nullptr;
    std::array<QPushButton*, 8> cmdProcess{};  // 0, 3–7; 1 and 2 with sign-in
    QLabel* lblConfirm = nullptr;              // the memo's 確定 state, with sign-in
    QComboBox* cboForDoctor = nullptr;         // 代行: the doctor a memo is written for
    QPushButton* cmdPending = nullptr;         // 承認待ち, for a doctor
    qint32 confirmSweep_ = 0;                  // where the rule's sweep goes on
    int confirmAfterHours_ = 0;                // [Records] ConfirmAfterHours, read at sign-in
    DailyStamp dailyStamp_;
    void StartDailyStamp();
    // At an administrator's sign-in: a stamp older than two days, or one that failed.
    void TellStampState();
    QCheckBox* chkPrintFlg = nullptr;
    QWidget* picScroll = nullptr;
    QScrollBar* hsbScroll = nullptr;
    QTimer* timTimer = nullptr;
    SignInPanel* signIn_ = nullptr;
    QLabel* lblStaff = nullptr;
    QPushButton* cmdSignOut = nullptr;
    QPushButton* cmdSearch = nullptr;
    QString lastSearch_;

    void BuildHeader();
    void BuildPages();
    void BuildButtons();
    // Page c's date list and history, built on first use.
    DateListGrid& Grid(int c);
    HistoryPanel& Past(int c);
    void LayoutPages();
    void tabMain_Click(int c);
    void grdDateList_RowChange(int c, int row, int previousRow);
    void ClearHeader();
    void DailyBackup();
    void ShowRecordsMenu(int c, const QPoint& at);
    void OpenRecords(int c, bool deleted);
    void RecordsDialog(int c, bool deleted);
    void SearchDialog();
    // The link bar's patient, once the check found it settled and new.
    void FollowLink();
    void ShowPatientState(bool shown);
    void ShowNoPatientHint();
    QLabel* lblNoPatient = nullptr;
    void SetMemoButtons(bool memoShown);
    void BuildConfirm();
    // Who is signed in: the 代行 choice for one who writes for doctors,
    // 承認待ち for a doctor; the doctor chosen (empty: none).
    void ShowForDoctorChoice();
    QString ForDoctorChosen() const;
    void TellPending();
    // The current page's memo waits for the doctor signed in.
    bool WaitsForMe(int c) const;
    void SendBack(int c);
    bool TellMoved(int c, WriteOutcome outcome, const QString& what);
    // The current page's memo: final or not, its boxes and buttons so.
    void ShowConfirmState();
    void SetPageShown(int c, bool shown);
    void FillDateList(int c, std::vector<DateListRow> rows);
    // The page's lists as they now are, with this memo on the page.
    void ShowPageAt(int c, qint32 mainKey);
    bool ShowMemoOnPage(int c, qint32 mainKey);
    bool SettleUncertainSave();
    void TakeSaved(int c, const CommonRecord& memo);
    // Tells what a save or delete found and shows the page as it now is.
    void ShowOutcome(int c, const ShownMemoOutcome& outcome);
    // The steps of Rtn_DataDispTab.
    bool AskToDiscard(int c);
    std::optional<CommonRecord> ReadAtRow(int c);
    std::optional<CommonRecord> CreateMemo(int c);
    void ShowMemo(int c, const std::optional<CommonRecord>& memo);
    // False when the command met a busy database (the user has been told,
    // unless the runner says it was told already).
    bool Trap(const std::function<void()>& body);
    QString linkHeldFor_;  // the link's patient not followed for a memo not yet written
    // Puts a chart number into the box whole, as code may on Windows; the
    // box's limit of 10 characters holds only for typing.
    void SetPersonalID(const QString& text);
    bool ShowPatient(FullChartNo chart, const QString& typed);
    enum class Leave { Go, Failed, Cancelled };
    bool SaveBeforePatientChange(Leave* why = nullptr);
    void WatchLinkFile();
    std::array<QString, kCategoryCount> RawTexts() const;
    bool MayWrite() const { return !staff_ || StaffMayWrite(staff_->role); }
    void ApplyRole();
    // `why`: the panel's message (the idle lock says so).
    void ShowLocked(bool locked, bool atStart, const QString& why = {});
    void BuildSignIn();
    void WirePhrases(int c);
    void ShowMemoMenu(int c, const QPoint& at);
    bool MemoBoxWritable(int c) const;
    void PutAwayPatient();
    void BeginSession(const StaffMember& next);
    void LockOver();
    void Uncover();
    void HandOver(const StaffMember& next);
    void FinishHandOver();
    // The windows the lock hides while their command waits under it, the
    // innermost last; the person whose sign-in waits for that command's end.
    std::vector<QPointer<QDialog>> covered_;
    bool lockedOver_ = false;
    std::optional<StaffMember> handOver_;
    bool WriteKept(const QString& login);
    void GiveBackKept();

    // Who is signed in (sign-in on).
    bool signInOn_ = false;
    bool locked_ = false;
    // The patient to open once the first person signs in (the start's or the
    // link bar's): before that, nothing of a patient is in the window.
    std::optional<FullChartNo> waitingPatient_;
    void HidePatient();
    std::optional<StaffMember> staff_;
    SignInCheck signInCheck_;
    qint64 lastInput_ = 0;
    int idleMinutes_ = 0;
    QTimer* idleTimer_ = nullptr;

    AppContext& ctx_;
    // Starts every command and timer job; what runs, and whether it may.
    CommandRunner runner_;
    std::optional<BaseChartNo> lblInfo0_;
    std::optional<FullChartNo> lblInfo1_;
    std::array<QString, kCategoryCount> names_;
    std::array<bool, kCategoryCount> flags_{};
    // The link-file value last reported as not registered (or not a number).
    QString linkRejected_;
    ChartNoValidator* personalIdLimit_ = nullptr;
    QFileSystemWatcher* linkWatcher_ = nullptr;
    // What the pages hold of their memos that is not stored.
    PageMemo memo_;

    // Drafts: what the pages hold that is not stored, kept on the workstation
    // for the person at work, so that nothing typed dies with the program.
    DraftWriter draftWriter_;
    DraftBook drafts_;
    QTimer* draftTimer_ = nullptr;
    QMetaObject::Connection draftFocus_;
    bool draftFailureTold_ = false;
    // A patient was opened: a draft left for them is offered once the
    // command that opened them has ended.
    bool offerDraft_ = false;
    void BuildDrafts();
    // Typing or a date change: the draft is written a moment later.
    void ScheduleDraft();
    // The shown page's draft written now (kept when edited, dropped when not).
    void KeepDraft();
    void TellDraftFailure();
    void ScheduleOffer();
    void OfferDraft();
    // The shown patient's draft is gone: saved, or discarded on purpose.
    void DropDraft();
    // A memo as it was typed, back on page c as an edited page at the
    // version it was typed on; one never stored or gone meanwhile is shown
    // as typed, outside the list, and 保存 writes it as a new memo.
    void RestoreTyped(int c, const CommonRecord& memo);
    // Page c with the memo's date and empty texts, outside the list: never
    // stored, or gone meanwhile.
    void ShowUnstored(int c, const CommonRecord& memo);
    // What was typed into the page shown, at the version it was typed on.
    void PutTyped(int c, const CommonRecord& memo);

    // A change of page or patient: the memo on screen saved first, or asked
    // about ([Option] AskBeforeImplicitSave).
    Leave SaveOnLeave();
    // The link bar's patient the user chose to stay away from (キャンセル).
    QString linkDeclined_;
};

}  // namespace ondrel
