/*
 * Applies the windows' operations to controls passed as plain QObject pointers: the functions cast
 * to the kind they handle, and a failed cast, null included, becomes the failure answer. List
 * operations work on the ListView and its model, combo operations on the QComboBox itself. Some
 * state is kept in dynamic properties on the controls: the current background, the mouse switch
 * and the last selected index. Operations that change a selection with signals blocked also write
 * that index, because the next "itemselect" reports it as the previous one.
 */
#include "ui/toolkit/controls.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVariant>
#include <algorithm>

#include "ui/toolkit/control_properties.h"
#include "ui/toolkit/list_header_item.h"
#include "ui/toolkit/list_view.h"
#include "ui/toolkit/page_stack.h"

namespace orvalen::toolkit {

namespace {

constexpr char kMouseOffProperty[] = "orvalenRowsMouseOff";
constexpr char kMouseFilterProperty[] = "orvalenRowsMouseFilter";
constexpr char kBkImageProperty[] = "orvalenBkImage";
// The name is shared with the rest of the toolkit, so a value written here is the one "itemselect"
// reports.
constexpr const char* kLastRowProperty = detail::kLastIndexProperty;

// Swallows mouse clicks on a list's rows and header while the list's rows are switched off.
class RowMouseFilter : public QObject {
  public:
    // The list is the filter's parent and deletes it, so nobody else has to own it.
    explicit RowMouseFilter(ListView* list) : QObject(list), list_(list) {}

  protected:
    // Answering true keeps the event from the watched viewport. The property is read at each
    // event, so the filter stays installed in both states, and an unset property counts as not
    // switched off.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
                return list_->property(kMouseOffProperty).toBool();
            default:
                return false;
        }
    }

  private:
    ListView* list_;
};

ListView* AsList(QObject* o) {
    return qobject_cast<ListView*>(o);
}
QComboBox* AsCombo(QObject* o) {
    return qobject_cast<QComboBox*>(o);
}

}  // namespace

// ---- Any control ------------------------------------------------------------------------------

bool SetText(QObject* control, const QString& text) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(text);
    } else if (auto* header = qobject_cast<ListHeaderItem*>(control)) {
        header->SetText(text);
    } else {
        return false;
    }
    return true;
}

QString Text(QObject* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return button->text();
    }
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return edit->text();
    }
    if (auto* header = qobject_cast<ListHeaderItem*>(control)) {
        return header->Text();
    }
    // Reading covers combo boxes as well, which SetText refuses: their text comes from the
    // selection.
    if (auto* combo = AsCombo(control)) {
        return combo->currentText();
    }
    return {};
}

bool SetEnabled(QObject* control, bool enabled) {
    auto* w = qobject_cast<QWidget*>(control);
    if (w == nullptr) {
        return false;
    }
    QWidget* window = w->window();
    // This has to come before setEnabled, since disabling is what makes Qt move the focus.
    // focusWidget() also names the control that would get the focus once an inactive window is
    // activated, so that case is covered too.
    if (!enabled && window != w && window->focusWidget() == w) {
        // Qt would hand the focus on to the next control, which then hears "setfocus" as if
        // the user had gone there (the search field empties itself on it). The focus stays with
        // the window instead; Enter still reaches ResponseDefaultKeyEvent from there.
        window->setFocus(Qt::OtherFocusReason);
    }
    w->setEnabled(enabled);
    return true;
}

bool IsEnabled(QObject* control) {
    auto* w = qobject_cast<QWidget*>(control);
    // A control inside a disabled parent answers false too, even after SetEnabled(control, true).
    return w != nullptr && w->isEnabled();
}

bool SetVisible(QObject* control, bool visible) {
    auto* w = qobject_cast<QWidget*>(control);
    if (w == nullptr) {
        return false;
    }
    w->setVisible(visible);
    return true;
}

bool SetChecked(QObject* control, bool checked) {
    auto* b = qobject_cast<QAbstractButton*>(control);
    // Qt ignores setChecked on a button that is not checkable, so this is reported as a failure
    // rather than as done.
    if (b == nullptr || !b->isCheckable()) {
        return false;
    }
    b->setChecked(checked);
    return true;
}

bool IsChecked(QObject* control) {
    auto* b = qobject_cast<QAbstractButton*>(control);
    return b != nullptr && b->isChecked();
}

bool SetFocus(QObject* control) {
    auto* w = qobject_cast<QWidget*>(control);
    if (w == nullptr) {
        return false;
    }
    w->setFocus(Qt::OtherFocusReason);
    return true;
}

bool SetDigitsOnly(QObject* control, int maxDigits) {
    auto* edit = qobject_cast<QLineEdit*>(control);
    if (edit == nullptr || maxDigits <= 0) {
        return false;
    }
    edit->setMaxLength(maxDigits);
    // With maxDigits 4 the pattern is [0-9]{0,4}: an empty field is valid and a typed letter is
    // refused. Text set by code is cut to the maximum length but does not pass through the
    // validator. The edit owns the validator.
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(maxDigits)), edit));
    return true;
}

bool SelectTab(QObject* tab, int index) {
    auto* stack = qobject_cast<QStackedWidget*>(tab);
    if (stack == nullptr || index < 0 || index >= stack->count()) {
        return false;
    }
    // A PageStack is a QStackedWidget too, so it is tested for here to switch through its own
    // SelectPage.
    if (auto* pages = qobject_cast<PageStack*>(stack)) {
        pages->SelectPage(index);
    } else {
        stack->setCurrentIndex(index);
    }
    return true;
}

int SelectedTab(QObject* tab) {
    auto* stack = qobject_cast<QStackedWidget*>(tab);
    // The answer is -1 for a stack without pages as well as for a control that is no tab.
    return stack != nullptr ? stack->currentIndex() : -1;
}

QString SkinImageResource(const QString& skinImage) {
    QString path = skinImage;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Backslashes are already turned into slashes here, so "img\\..\\a.png" is split and refused
    // as well. The check must precede cleanPath, which would resolve the ".." away. Only whole
    // segments count: "a..b.png" passes.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char(':')) ||
        path.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        return {};
    }
    // Cleaning gives one spelling per image ("img//load3.png" becomes "img/load3.png"), which lets
    // SetBkImage compare names as text.
    const QString resource = QStringLiteral(":/skin/") + QDir::cleanPath(path);
    return QFile::exists(resource) ? resource : QString();
}

bool SetBkImage(QObject* control, const QString& skinImage) {
    auto* w = qobject_cast<QWidget*>(control);
    if (w == nullptr) {
        return false;
    }
    QString resource;
    // From here on an empty resource means removal, so a name that does not resolve must return
    // before reaching the code below.
    if (!skinImage.isEmpty()) {
        resource = SkinImageResource(skinImage);
        if (resource.isEmpty()) {
            return false;
        }
    }
    // An unset property reads as an empty text, so removing a background that was never set here
    // changes nothing and leaves the control's own style sheet alone.
    if (w->property(kBkImageProperty).toString() == resource) {
        return true;  // the animation sets the same frame often; re-styling is not free
    }
    w->setProperty(kBkImageProperty, resource);
    // A label carries the image as its pixmap, which replaces any text it showed; other widgets
    // get it through their style sheet.
    if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setScaledContents(true);
        label->setPixmap(resource.isEmpty() ? QPixmap() : QPixmap(resource));
    } else if (resource.isEmpty()) {
        w->setStyleSheet(QString());
    } else {
        // A plain widget paints a style sheet background only with this attribute. The sheet set
        // next replaces the widget's previous one as a whole, and its zero slices stretch the
        // entire image over the control.
        w->setAttribute(Qt::WA_StyledBackground, true);
        w->setStyleSheet(
            QStringLiteral("border-image: url(%1) 0 0 0 0 stretch stretch;").arg(resource));
    }
    return true;
}

// ---- Lists ------------------------------------------------------------------------------------

int ListRow::Tag() const {
    return rows_.Tag(row_);
}

// A ListRow refers to the rows without copying them, so it must not be kept beyond the compare
// call that receives it.
const QString& ListRow::Text(int column) const {
    return rows_.Text(row_, column);
}

int ListAddRow(QObject* control, int tag, const std::vector<std::pair<int, QString>>& texts) {
    ListView* list = AsList(control);
    if (list == nullptr) {
        return -1;
    }
    return list->Model()->Append(tag, texts);
}

bool ListSetRows(QObject* control, ListRows rows) {
    ListView* list = AsList(control);
    if (list == nullptr) {
        return false;
    }
    // Only the list's own signals are blocked. Those of the model still reach the view, which has
    // to learn of the new rows.
    const QSignalBlocker quiet(list);
    list->Model()->Replace(std::move(rows));
    // Old row numbers mean nothing among the new rows, so the next selection reports no previous
    // one.
    list->setProperty(kLastRowProperty, -1);
    return true;
}

bool ListRemoveAll(QObject* control) {
    return ListSetRows(control, ListRows());
}

int ListRowCount(QObject* control) {
    ListView* list = AsList(control);
    return list != nullptr ? list->Model()->RowCount() : 0;
}

// A row whose own tag is -1 cannot be told from a missing row by this answer.
int ListRowTag(QObject* control, int row) {
    ListView* list = AsList(control);
    if (list == nullptr || row < 0 || row >= list->Model()->RowCount()) {
        return -1;
    }
    return list->Model()->Tag(row);
}

QString ListRowText(QObject* control, int row, int column) {
    ListView* list = AsList(control);
    if (list == nullptr || row < 0 || row >= list->Model()->RowCount() || column < 0 ||
        column >= list->Model()->columnCount()) {
        return {};
    }
    return list->Model()->Text(row, column);
}

bool ListSelectRow(QObject* control, int row) {
    ListView* list = AsList(control);
    if (list == nullptr || row >= list->Model()->RowCount()) {
        return false;
    }
    // Every negative row clears the selection, not just -1. The view's current index stays where
    // it was, which is why ListSelectedRow does not rely on it.
    if (row < 0) {
        list->clearSelection();
        return true;
    }
    list->setCurrentIndex(list->Model()->index(row, 0));
    return true;
}

int ListSelectedRow(QObject* control) {
    ListView* list = AsList(control);
    if (list == nullptr || list->selectionModel() == nullptr) {
        return -1;
    }
    // Where whole rows are selected there is one index per column, all with the same row, so the
    // first one is enough.
    const QModelIndexList selected = list->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

int ListSelectedTag(QObject* control) {
    const int row = ListSelectedRow(control);
    return row < 0 ? -1 : ListRowTag(control, row);
}

bool ListSortRows(QObject* control, const RowCompare& compare) {
    ListView* list = AsList(control);
    if (list == nullptr || !compare) {
        return false;
    }
    const QSignalBlocker quiet(list);
    // The selection is cleared while its index still names the row it was made on, and after the
    // blocker so that nothing is raised.
    list->clearSelection();
    // The model compares by row number; this wraps both numbers as ListRow views so the caller's
    // function sees tags and texts.
    list->Model()->Sort([&compare](const ListRows& rows, std::size_t a, std::size_t b) {
        return compare(ListRow(rows, a), ListRow(rows, b));
    });
    list->setProperty(kLastRowProperty, -1);
    return true;
}

bool ListSortRowsByTag(QObject* control, const TagCompare& compare) {
    // An empty compare has to be caught here: the lambda passed on is never empty, so the check in
    // ListSortRows would let it through and calling it would throw.
    if (!compare) {
        return false;
    }
    // For tags 7 and 3, a compare returning tagA - tagB gives 4, which is positive, so the row
    // tagged 3 comes first.
    return ListSortRows(control, [&compare](const ListRow& a, const ListRow& b) {
        return compare(a.Tag(), b.Tag());
    });
}

bool ListSetSortIndicator(QObject* control, int column, bool ascending) {
    ListView* list = AsList(control);
    if (list == nullptr) {
        return false;
    }
    QHeaderView* header = list->header();
    header->setSortIndicatorShown(column >= 0);
    if (column >= 0) {
        header->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
    return true;
}

bool ListSetEmptyText(QObject* control, const QString& text) {
    ListView* list = AsList(control);
    if (list == nullptr) {
        return false;
    }
    list->SetEmptyText(text);
    return true;
}

QString ListEmptyText(QObject* control) {
    ListView* list = AsList(control);
    return list != nullptr ? list->EmptyText() : QString();
}

bool ListSetRowsMouseEnabled(QObject* control, bool enabled) {
    ListView* list = AsList(control);
    if (list == nullptr) {
        return false;
    }
    // Installed once, at the first call, whatever enabled says. Mouse events of a scroll area
    // arrive at its viewport, so the filter watches the viewports of the list and its header.
    if (!list->property(kMouseFilterProperty).toBool()) {
        auto* filter = new RowMouseFilter(list);
        list->viewport()->installEventFilter(filter);
        list->header()->viewport()->installEventFilter(filter);
        list->setProperty(kMouseFilterProperty, true);
    }
    // Stored inverted, so a list on which this was never called reads as enabled.
    list->setProperty(kMouseOffProperty, !enabled);
    return true;
}

bool ListRowsMouseEnabled(QObject* control) {
    ListView* list = AsList(control);
    return list != nullptr && !list->property(kMouseOffProperty).toBool();
}

// ---- Combo boxes ------------------------------------------------------------------------------

bool ComboRemoveAll(QObject* control) {
    QComboBox* combo = AsCombo(control);
    if (combo == nullptr) {
        return false;
    }
    // Clearing moves the current index to -1, which would be signalled; the last index is
    // therefore reset by hand below.
    const QSignalBlocker quiet(combo);
    combo->clear();
    combo->setProperty(kLastRowProperty, -1);
    return true;
}

int ComboAddItem(QObject* control, const QString& text, int tag) {
    QComboBox* combo = AsCombo(control);
    if (combo == nullptr) {
        return -1;
    }
    const QSignalBlocker quiet(combo);
    // Taken before the insertion. In an empty combo box Qt may move the index from -1 to 0; it is
    // then put back to -1, and the function returns 0 for the new item.
    const int selected = combo->currentIndex();
    combo->addItem(text, tag);
    // A combo box selects its first item by itself; keep the selection as it was.
    if (combo->currentIndex() != selected) {
        combo->setCurrentIndex(selected);
    }
    return combo->count() - 1;
}

bool ComboSelect(QObject* control, int index) {
    QComboBox* combo = AsCombo(control);
    if (combo == nullptr || index < -1 || index >= combo->count()) {
        return false;
    }
    // Signals stay on here, and the last index is not written, unlike in ComboSelectQuietly.
    combo->setCurrentIndex(index);
    return true;
}

bool ComboSelectQuietly(QObject* control, int index) {
    QComboBox* combo = AsCombo(control);
    if (combo == nullptr || index < -1 || index >= combo->count()) {
        return false;
    }
    const QSignalBlocker quiet(combo);
    combo->setCurrentIndex(index);
    // With item 2 set quietly and item 5 picked afterwards, "itemselect" must report 2 as the
    // previous index; the blocked signal cannot record it.
    combo->setProperty(kLastRowProperty, index);
    return true;
}

bool ComboShowPlaceholder(QObject* control, const QString& text) {
    QComboBox* combo = AsCombo(control);
    if (combo == nullptr) {
        return false;
    }
    combo->setPlaceholderText(text);
    // The index -1 passes the range check even with no items, so this succeeds for every combo
    // box.
    return ComboSelectQuietly(control, -1);
}

int ComboSelectedIndex(QObject* control) {
    QComboBox* combo = AsCombo(control);
    return combo != nullptr ? combo->currentIndex() : -1;
}

int ComboSelectedTag(QObject* control) {
    QComboBox* combo = AsCombo(control);
    if (combo == nullptr || combo->currentIndex() < 0) {
        return -1;
    }
    // Item data that is no number makes toInt return 0, which would pass for a real tag without
    // this flag.
    bool ok = false;
    const int tag = combo->currentData().toInt(&ok);
    return ok ? tag : -1;
}

int ComboCount(QObject* control) {
    QComboBox* combo = AsCombo(control);
    return combo != nullptr ? combo->count() : 0;
}

}  // namespace orvalen::toolkit
