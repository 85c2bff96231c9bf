#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "core/page_memo.h"
#include "core/records.h"
#include "data/memo_store.h"

namespace ondrel {

struct AppContext;

// What the window shows after a save or a delete of the memo on a page.
struct ShownMemoOutcome {
    enum class Page {
        AsSaved,  // the page stays as it is (its lists take the saved date)
        AtMemo,   // the page's lists as they now are, with `memo` on it
        Latest,   // the page's lists as they now are, from the latest memo
    };
    Page page = Page::AsSaved;
    qint32 memo = 0;  // for AtMemo
    QString warning;  // what the user is told; empty: nothing
};

// Saves the memo a page shows. When another workstation changed or deleted
// it after it was shown, that work stays as it is and the text on screen is
// stored as a new memo of the same category and date (`chart`: the patient
// shown), and the user is told: nothing typed is lost, nothing overwritten.
// A memo never stored (MainKey 0) is written as a new row, shown AtMemo;
// with `note.original`, as an amendment of the confirmed memo it names
// (for `note.reason`). With `note.forDoctor` the memo is written on that
// doctor's behalf (one no longer there is told, nothing written).
ShownMemoOutcome SaveShownMemo(AppContext& ctx, const CommonRecord& memo, int category,
                               BaseChartNo karteNo, FullChartNo chart,
                               const RevisionNote& note = {});
// Deletes the memo a page shows, only at the version shown; otherwise the
// user is told and the page shows the memo as it now is.
ShownMemoOutcome DeleteShownMemo(AppContext& ctx, qint32 mainKey, qint32 rowVersion);

// What the user is told of a change checked after its COMMIT went unanswered.
QString SettledMessage(const SettledSave& settled);

// What a page does once such a change is settled: a page that shows the
// memo takes the kept change unless that would drop what was typed since.
struct SettledPage {
    enum class Step {
        TakeSaved,  // the page holds `saved` as written (its lists take its date)
        ReadAt,     // typed on since: its next save goes on from `value`, the kept version
        AtMemo,     // the page's lists as they now are, with memo `value` on it
        Latest,     // the page's lists as they now are, from the latest memo
    };
    int page = 0;
    Step step = Step::TakeSaved;
    qint32 value = 0;
    CommonRecord saved;
};
// In the order they apply; a page shown anew (AtMemo, Latest) comes last,
// and the command that asked then ends. `current`: the page the user works
// on; `patient`: the patient shown.
std::vector<SettledPage> SettledPages(const SettledSave& settled, const PageMemo& pages,
                                      int current, std::optional<BaseChartNo> patient);

}  // namespace ondrel
