#pragma once

#include <QDate>
#include <QWidget>

class QDateEdit;
class QLabel;
class QPlainTextEdit;
class QTextDocument;

namespace ondrel {

class Clock;
class DateListGrid;
class HistoryPanel;

// One tab of the main window: a category's date list, history, date box and
// memo box, under their described names with the category as index. It
// shows what the window gives it and tells every edit; what the page holds
// of its memo is the window's PageMemo, not kept here.
class CategoryPage : public QWidget {
    Q_OBJECT
  public:
    CategoryPage(int category, const Clock& clock);
    int Category() const { return category_; }

    // The date list and the history, the costliest controls of the window:
    // built on first use (the window builds those not on show right after
    // its first paint), in their designed place and Tab order.
    DateListGrid& Grid();
    HistoryPanel& Past();
    void BuildLists();
    bool ListsBuilt() const { return grdDateList != nullptr; }

    // The memo part of the page (picGroup): hidden while no memo shows.
    bool MemoShown() const { return !picGroup->isHidden(); }
    void ShowMemoPart(bool shown) { picGroup->setVisible(shown); }
    // Where the memo part sits in the page's own coordinates.
    void PlaceMemoPart(const QPoint& at);
    QDate Date() const;
    void SetDate(const QDate& date);
    void SetText(const QString& text);
    QString Text() const;
    QString RawText() const;
    // The date box, the memo box, 前回を引用 and their labels: built with the
    // lists or at first use; until then the page keeps their date and text.
    void BuildBoxes();
    // The memo box, for what is typed into it by the program (定型文).
    QPlainTextEdit& MemoBox();
    const QPlainTextEdit& MemoBox() const;
    // Whether `w` is this page's memo box (asking builds nothing).
    bool IsMemoBox(const QObject* w) const;
    QString Title() const;
    void SetTitle(const QString& name);
    // A clerk's page: the memo and its date cannot be changed.
    void SetWritable(bool writable);

  signals:
    // The date list's current row moved (by the user or by the program).
    void RowChanged(int row, int previousRow);
    // Right click or the menu key on the page or its date list.
    void RecordsMenuRequested(const QPoint& globalPos);
    // The memo box's document changed (`raw`: its raw text), or the date box's date.
    void TextChanged(const QString& raw);
    void DateChanged(const QDate& date);
    // 前回を引用 was pressed.
    void QuoteRequested();
    // The memo box was built: what the window adds to it goes on now.
    void MemoBoxBuilt(QPlainTextEdit* box);

  private:
    const int category_;
    const Clock& clock_;
    // The memo box's document, from the start: the text of a page whose
    // boxes are not built yet is held, read and told as the box's.
    QTextDocument* memoText_ = nullptr;
    QDate date_{2000, 1, 1};  // the date box's own first date
    QString title_;           // the category's name, lblTitle's text
    bool writable_ = true;
    QWidget* quote_ = nullptr;  // cmdQuote(c)
    // Controls, by their described names.
    QWidget* picGroup = nullptr;
    DateListGrid* grdDateList = nullptr;
    QPlainTextEdit* txtPast = nullptr;
    HistoryPanel* past = nullptr;
    QDateEdit* dtpCreData = nullptr;
    QPlainTextEdit* txtLData = nullptr;
    QLabel* lblTitle = nullptr;      // lblTitle(c): the category's name
    QLabel* lblDateTitle = nullptr;  // lblTitle(c + 7): 日付
};

}  // namespace ondrel
