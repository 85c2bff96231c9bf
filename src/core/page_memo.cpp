/*
 * Tracks, per category page, the memo it shows and its marks, and builds records to store from
 * them. The StoredText boxes in texts_ are shared by all pages. Show loads them from one memo, so
 * ToRecord, Edited and AsLoaded always read the texts of the memo shown last, whatever page is
 * asked. Kept memos sit in a list, one per login. TakeKept hands one back only for the same
 * patient while its page still shows the same memo key.
 */
#include "core/page_memo.h"

#include <utility>

#include "core/app_error.h"
#include "core/memo_date.h"

namespace ondrel {

// The page's date must be set first, because loadedDate_ is taken from it. Marks and any amendment
// are cleared.
void PageMemo::Show(int c, const CommonRecord& memo,
                    const std::array<QString, kCategoryCount>& raw) {
    Page& p = pages_[size_t(c)];
    p.key = memo.MainKey;
    p.versionRead = memo.RowVersion;
    p.confirmed.clear();
    p.waitsFor.clear();
    p.waiting.clear();
    p.sentBack = false;
    p.amends = 0;
    p.reason.clear();
    for (size_t i = 0; i < texts_.size(); ++i) texts_[i].Load(memo.LText[i], raw[i]);
    loadedDate_ = p.date;
}

void PageMemo::SetMarks(int c, const QString& confirmed, const QString& waitsFor,
                        const QString& waiting, bool sentBack) {
    Page& p = pages_[size_t(c)];
    p.confirmed = confirmed;
    p.waitsFor = waitsFor;
    p.waiting = waiting;
    p.sentBack = sentBack;
}

void PageMemo::StartAmendment(int c, qint32 original, const QString& reason) {
    Page& p = pages_[size_t(c)];
    p.amends = original;
    p.reason = reason;
}

bool PageMemo::Edited(int c) const {
    // The page's date is compared with the date of the memo shown last.
    if (At(c).date != loadedDate_) return true;
    for (const auto& t : texts_) {
        if (t.Edited()) return true;
    }
    return false;
}

CommonRecord PageMemo::ToRecord(int c) const {
    const Page& p = At(c);
    if (!p.key) throw AppError(err::TypeMismatch, QStringLiteral("no memo on the page"));
    CommonRecord r;
    r.MainKey = *p.key;
    r.RowVersion = p.versionRead;
    r.CreDate = ShortDate(p.date);
    // Apostrophes are kept: every value is bound, so the box and the store agree.
    for (size_t i = 0; i < texts_.size(); ++i) r.LText[i] = texts_[i].Stored();
    return r;
}

CommonRecord PageMemo::AsLoaded(int c) const {
    CommonRecord r = ToRecord(c);
    for (size_t i = 0; i < texts_.size(); ++i) r.LText[i] = texts_[i].Loaded();
    r.CreDate = ShortDate(loadedDate_);
    return r;
}

void PageMemo::TakeSaved(int c, const CommonRecord& saved) {
    Page& p = pages_[size_t(c)];
    // The page now reads at the next version: for example, saved at 4, it reads at 5.
    p.versionRead = saved.RowVersion + 1;
    for (size_t i = 0; i < texts_.size(); ++i) texts_[i].TakeStored(saved.LText[i]);
    loadedDate_ = p.date;
}

void PageMemo::KeepFor(const QString& login, FullChartNo chart, BaseChartNo base, int c) {
    // ToRecord throws when page c shows no memo, so KeepFor needs one there.
    Keep(Kept{login, chart, base, c, ToRecord(c), Edited(c)});
}

void PageMemo::Keep(Kept kept) {
    (void)TakeKeptOf(kept.login);
    kept_.push_back(std::move(kept));
}

const PageMemo::Kept* PageMemo::KeptFor(const QString& login) const {
    for (const Kept& k : kept_) {
        if (k.login == login) return &k;
    }
    return nullptr;
}

std::optional<PageMemo::Kept> PageMemo::TakeKeptOf(const QString& login) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->login != login) continue;
        Kept k = std::move(*it);
        kept_.erase(it);
        return k;
    }
    return std::nullopt;
}

std::optional<PageMemo::Kept> PageMemo::TakeKept(const QString& login, FullChartNo chart) {
    const Kept* k = KeptFor(login);
    if (!k || k->chart != chart) return std::nullopt;  // another patient now: kept on
    // The page now shows another memo, so nothing is returned and the kept memo stays in the list.
    if (At(k->page).key != k->memo.MainKey) return std::nullopt;
    return TakeKeptOf(login);
}

}  // namespace ondrel
