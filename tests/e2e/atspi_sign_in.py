"""Two people sign in in turn on one PC, each saves a memo; 変更履歴 names both.
The doctor then confirms the memo (確定), finds it read-only, and amends it
(追記) with a reason; the history shows the amendment under the original."""
import os
import time

import pyatspi

from atspi_helpers import answer, click, control, fail, find, keys, menu_entry, new_memo, right_click, start, text_of, wait_for

PROG = os.environ["ONDREL_PROG"]


def sign_in(app, login):
    """Signs in as a keyboard user does: the two boxes, then Enter."""
    staff_id = control(app, "txtStaffId")
    wait_for("the sign-in", lambda: staff_id.getState().contains(pyatspi.STATE_SHOWING))
    # Nothing of the patient, or of the person before, is there to read.
    if (control(app, "lblInfo(2)").name or "").strip():
        fail("the patient's name is readable while nobody is signed in")
    if text_of(staff_id):
        fail("the panel still holds the previous 職員ID: %r" % text_of(staff_id))
    staff_id.queryEditableText().setTextContents(login)
    password = control(app, "txtPassword")
    password.queryEditableText().setTextContents("pw-" + login + "-x")
    click(password)
    keys("Return")
    wait_for(login + " signed in", lambda: login in (control(app, "lblStaff").name or ""), 15)


def save(app, memo_box, text):
    click(memo_box)
    memo_box.queryEditableText().setTextContents(text)
    click(control(app, "cmdProcess(4)"))
    answer(app, "データを保存します。よろしいですか。", "はい")
    wait_for("the saved memo in the history", lambda: text in text_of(control(app, "txtPast(0)")), 10)


def confirm_and_amend(app, memo_box):
    state = control(app, "lblConfirm")
    click(control(app, "cmdProcess(1)"))  # 確定
    answer(app, "このメモを確定します。", "はい")
    wait_for("the memo confirmed", lambda: (state.name or "") == "確定済み", 10)
    if memo_box.getState().contains(pyatspi.STATE_EDITABLE):
        fail("a confirmed memo's box can still be typed in")
    if control(app, "cmdProcess(4)").getState().contains(pyatspi.STATE_ENABLED):
        fail("保存 is on for a confirmed memo")
    click(control(app, "cmdProcess(2)"))  # 追記
    dialog = wait_for("the reason dialog", lambda: find(app, lambda a: a.description == "frmReason"))
    reason = find(dialog, lambda a: a.description == "txtReason")
    reason.queryEditableText().setTextContents("誤記訂正")
    click(find(dialog, lambda a: a.description == "cmdReasonOK"))
    wait_for("the amendment's page", lambda: (state.name or "") == "追記（未保存）", 10)
    save(app, memo_box, "佐藤の訂正")
    history = text_of(control(app, "txtPast(0)"))
    original, heading, added = (history.find(t) for t in ("佐藤の追記", "●追記 ", "佐藤の訂正"))
    if not (0 <= original < heading < added) or "佐藤一郎（理由：誤記訂正）" not in history:
        fail("the history does not show the amendment under the original: %r" % history)
    if "確定 " not in history:
        fail("the history does not show the confirmation: %r" % history)


def main():
    program, app = start([os.path.join(PROG, "ondrel"), "12345"])
    sign_in(app, "nurse01")
    page = 0
    memo_box = new_memo(app, page)
    save(app, memo_box, "山田の入力")

    click(control(app, "cmdSignOut"))
    sign_in(app, "doc1")
    save(app, memo_box, "佐藤の追記")

    right_click(control(app, "grdDateList(%d)" % page))
    menu_entry(0)  # 変更履歴...
    versions = wait_for("the versions dialog", lambda: find(app, lambda a: a.description == "frmRevisions"))
    table = find(versions, lambda a: a.description == "grdRevisions").queryTable()
    people = " ".join(table.getAccessibleAt(r, 2).name or "" for r in range(table.nRows))
    for who in ("山田花子", "佐藤一郎"):
        if who not in people:
            fail("変更履歴 does not name %s: %r" % (who, people))
    click(find(versions, lambda a: a.description == "cmdClose"))
    time.sleep(0.5)

    confirm_and_amend(app, memo_box)

    click(control(app, "cmdProcess(6)"))
    answer(app, "編集したデータは失われます。よろしいですか。", "はい")
    if program.wait(timeout=20) != 0:
        fail("the program did not end cleanly")
    print("PASS")


if __name__ == "__main__":
    main()
