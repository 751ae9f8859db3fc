#pragma once

// Operations on the skin's controls, in the terms the windows use them. UI thread only; from
// another thread go through SkinWindow's control methods or RunOnUiThread.
//
// Each takes the control as looked up by name (QObject*) and does nothing, answering false / -1 /
// an empty text, when the control is missing or of a kind the operation does not apply to.

#include <QString>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

class QObject;
class QComboBox;

namespace orvalen::toolkit {

class ListRows;

// ---- Any control --------------------------------------------------------------------------

// Text of a label, button, check box, edit or header item.
bool SetText(QObject* control, const QString& text);
QString Text(QObject* control);

bool SetEnabled(QObject* control, bool enabled);
bool IsEnabled(QObject* control);
bool SetVisible(QObject* control, bool visible);
// Check boxes and options; raises "selectchanged" when the state changes.
bool SetChecked(QObject* control, bool checked);
bool IsChecked(QObject* control);
bool SetFocus(QObject* control);
// An edit that takes digits only, at most maxDigits of them.
bool SetDigitsOnly(QObject* control, int maxDigits);

// Page of a tab layout (QStackedWidget).
bool SelectTab(QObject* tab, int index);
int SelectedTab(QObject* tab);

// The resource of a skin image named the skin's way ("img\\load3.png" or "img/load3.png"):
// ":/skin/img/load3.png". Empty for a name that leaves the skin (absolute, "..") or does not exist.
QString SkinImageResource(const QString& skinImage);
// Shows the skin image as the control's background (stretched); an empty name removes it.
// False (and the background is left as it was) for an unknown image.
bool SetBkImage(QObject* control, const QString& skinImage);

// ---- Lists (ListView): rows with a tag and per-column texts ---------------------------------

// A row as a compare function sees it.
class ListRow {
  public:
    ListRow(const ListRows& rows, std::size_t row) : rows_(rows), row_(row) {}
    int Tag() const;
    // Empty for a column the row has no text in.
    const QString& Text(int column) const;

  private:
    const ListRows& rows_;
    std::size_t row_;
};

// Negative, zero or positive as a sorts before, with or after b.
using RowCompare = std::function<int(const ListRow& a, const ListRow& b)>;
using TagCompare = std::function<int(int tagA, int tagB)>;

// Appends a row; texts are (column, text) pairs, other columns stay empty. Cells take the
// alignment of their header. Returns the row index, -1 when the control is not a list.
int ListAddRow(QObject* list, int tag, const std::vector<std::pair<int, QString>>& texts);
// Replaces every row by the given ones at once (the way to fill a long list); raises nothing.
bool ListSetRows(QObject* list, ListRows rows);
// Removes every row; raises nothing.
bool ListRemoveAll(QObject* list);
int ListRowCount(QObject* list);
int ListRowTag(QObject* list, int row);  // -1 when there is no such row
QString ListRowText(QObject* list, int row, int column);
// Selects a row (-1 clears); selecting raises "itemselect".
bool ListSelectRow(QObject* list, int row);
int ListSelectedRow(QObject* list);  // -1 when none
int ListSelectedTag(QObject* list);  // -1 when none
// Sorts the rows in place by the compare function (rows that compare equal keep their order),
// then clears the selection; raises nothing.
bool ListSortRows(QObject* list, const RowCompare& compare);
bool ListSortRowsByTag(QObject* list, const TagCompare& compare);
// Shows the sort arrow on a column (ascending or not); column -1 hides it.
bool ListSetSortIndicator(QObject* list, int column, bool ascending);
// What the list says in its own place while it has no rows; empty: nothing.
bool ListSetEmptyText(QObject* list, const QString& text);
QString ListEmptyText(QObject* list);
// Switches mouse input to the rows and the header off (clicks, selection, header clicks are
// ignored; the wheel still scrolls) or back on.
bool ListSetRowsMouseEnabled(QObject* list, bool enabled);
bool ListRowsMouseEnabled(QObject* list);

// ---- Combo boxes ------------------------------------------------------------------------------

// Removes every item, leaving no selection; raises nothing.
bool ComboRemoveAll(QObject* combo);
// Appends an item with a tag. Adding never selects an item by itself (so the first selection,
// made with ComboSelect, raises "itemselect"). Returns the item index or -1.
int ComboAddItem(QObject* combo, const QString& text, int tag);
// Selects an item (raises "itemselect" when the index changes and is not -1).
bool ComboSelect(QObject* combo, int index);
// Selects an item and raises nothing: for a selection the program sets up, not the user's.
bool ComboSelectQuietly(QObject* combo, int index);
// Selects no item, quietly, and shows text in the combo's place until one is picked.
bool ComboShowPlaceholder(QObject* combo, const QString& text);
int ComboSelectedIndex(QObject* combo);  // -1 when none
int ComboSelectedTag(QObject* combo);    // -1 when none
int ComboCount(QObject* combo);

}  // namespace orvalen::toolkit
