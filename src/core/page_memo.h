#pragma once

#include <QDate>
#include <QString>
#include <array>
#include <optional>
#include <vector>

#include "core/memo_text.h"
#include "core/records.h"

namespace ondrel {

// What the seven category pages hold of their memos that is not (or not yet)
// stored: each page's memo key, the version it was read at, its date-list row
// and the date in its date box; the seven memo boxes together hold one
// memo's texts, those of the memo put on a page last, each beside the form
// it is stored in. The window shows this and forwards every edit here.
class PageMemo {
  public:
    struct Page {
        std::optional<qint32> key;  // none: the page shows no memo
        qint32 versionRead = 0;
        int row = 0;  // the date-list row, 1-based; 0: none
        QDate date;
        // The memo is final: its confirmation as the history shows it.
        QString confirmed;
        // Written on a doctor's behalf and not approved: for whom (a login),
        // its state as the history shows it, and whether it was sent back.
        QString waitsFor, waiting;
        bool sentBack = false;
        // A new amendment not yet stored: the confirmed memo it amends, and why.
        qint32 amends = 0;
        QString reason;
    };
    const Page& At(int c) const { return pages_[size_t(c)]; }

    // A memo put on page c; `raw`: what each box's document holds once it
    // took the memo's text. Its date is the page's date, set before.
    void Show(int c, const CommonRecord& memo, const std::array<QString, kCategoryCount>& raw);
    void ShowNone(int c) { pages_[size_t(c)].key.reset(); }
    // What the records say of the memo just shown (Show clears both).
    void SetMarks(int c, const QString& confirmed, const QString& waitsFor, const QString& waiting,
                  bool sentBack);
    void StartAmendment(int c, qint32 original, const QString& reason);
    bool Confirmed(int c) const { return At(c).key && !At(c).confirmed.isEmpty(); }
    void SetRow(int c, int row) { pages_[size_t(c)].row = row; }
    void SetDate(int c, const QDate& date) { pages_[size_t(c)].date = date; }
    // Box i's document after any change.
    void TextChanged(int i, const QString& raw) { texts_[size_t(i)].Update(raw); }

    // Whether page c's memo differs from what was read or saved last.
    bool Edited(int c) const;
    // Page c's memo as it would be stored (its key and version read).
    // Throws when the page shows no memo.
    CommonRecord ToRecord(int c) const;
    // Page c's memo as it was read, whatever was typed since.
    CommonRecord AsLoaded(int c) const;
    // What was just written from page c (its ToRecord) is what the page now
    // holds, at the next version.
    void TakeSaved(int c, const CommonRecord& saved);
    // The memo's stored version moved on while its page was typed on.
    void ReadAt(int c, qint32 version) { pages_[size_t(c)].versionRead = version; }

    // The memo on page c when the window was locked, or one that could not be
    // written when another person signed in: kept for its writer alone, with
    // the patient and page it was on, one a person.
    struct Kept {
        QString login;
        FullChartNo chart;
        BaseChartNo base;
        int page = 0;
        CommonRecord memo;
        bool edited = false;  // differs from what was read
    };
    void KeepFor(const QString& login, FullChartNo chart, BaseChartNo base, int c);
    void Keep(Kept kept);
    const Kept* KeptFor(const QString& login) const;
    // This person's kept memo, wherever it was.
    std::optional<Kept> TakeKeptOf(const QString& login);
    // The memo kept for this person on this patient, given back once; none
    // when it is another's, another patient's, or its page moved on.
    std::optional<Kept> TakeKept(const QString& login, FullChartNo chart);

  private:
    std::array<Page, kCategoryCount> pages_{};
    std::array<StoredText, kCategoryCount> texts_;
    QDate loadedDate_;  // the date of the memo put on a page last
    std::vector<Kept> kept_;
};

}  // namespace ondrel
