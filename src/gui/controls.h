#pragma once

#include <QFont>
#include <QRect>
#include <QString>

class QAbstractItemView;
class QPlainTextEdit;
class QDateEdit;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace ondrel {

class Clock;

// The font of the layouts; "MS PGothic" is mapped to the installed IPA font.
QFont WindowsFont(double points);

// A label named as the layout names it, placed in twips.
QLabel* TwipsLabel(QWidget* parent, const QString& text, const QString& name, int index,
                   QRect twips);

// The captionless frame (picGroup(0)) that groups a dialog's inputs.
QFrame* GroupFrame(QWidget* parent, QRect twips);

// A member of a window's cmdProcess button array, placed in twips. Enter on it
// moves on as Tab does, so it never acts as a default button.
QPushButton* CommandButton(QWidget* parent, int index, const QString& caption, QRect twips);

// A date picker with a calendar popup, wide enough for the whole date in the
// IPA font, which runs wider than the Windows one. Typed digits without a
// year are the clock's year.
QDateEdit* DatePicker(QWidget* parent, const QString& name, int index,
                      const QString& accessibleName, QRect twips, const Clock& clock);

// Up or Down typed in a box above a list moves the list's current row, as in
// any search field; false for any other key or an empty list.
bool StepListFromBox(QAbstractItemView& list, int key);

// A Japanese conversion under way in the box (typed, not yet committed) is
// committed as it shows, so a save takes it whole: the input method commits
// its own when the box has the focus; what is left (no input method, or the
// focus gone elsewhere) is committed here. False when nothing was pending.
bool CommitComposition(QPlainTextEdit& box);

}  // namespace ondrel
