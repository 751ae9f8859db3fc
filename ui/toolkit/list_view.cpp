/*
 * Holds a list's texts in one flat table and shows them through a separate row order. A shown row
 * goes through order_ to a table row, and its column through slotOfColumn_ to a cell. Sorting
 * therefore moves only indexes, while Append and Replace change the table and order_ together
 * between the model's begin and end calls, which keeps the view in step. ListView makes its own
 * header and model, and paints a text over its empty area while the model has no rows.
 */
#include "ui/toolkit/list_view.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <algorithm>
#include <numeric>

namespace orvalen::toolkit {

namespace {

// The list's header. Where the style sheet draws the sort arrows, Qt keeps the arrow's room at
// the right of every header label, sorted or not, so that a centred label stands half that room
// left of its column's texts. A section without the arrow is painted as if the room lay past its
// right edge (cut off there): its label is centred over the column.
class ListHeader : public QHeaderView {
  public:
    explicit ListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
        // As QTreeView makes its own.
        setSectionsMovable(true);
        setStretchLastSection(true);
        // Only a fallback: ListModel answers TextAlignmentRole for horizontal sections, and that
        // answer wins.
        setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }

  protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        if (isSortIndicatorShown() && sortIndicatorSection() == logicalIndex) {
            QHeaderView::paintSection(painter, rect, logicalIndex);
            return;
        }
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.rect = rect;
        option.section = logicalIndex;
        // Measured as if this section were sorted; the option serves only to ask the style for the
        // arrow's rectangle.
        option.sortIndicator = QStyleOptionHeader::SortDown;
        const QRect arrow = style()->subElementRect(QStyle::SE_HeaderArrow, &option, this);
        // With a section from x = 0 to 99 and an arrow starting at 84, room is 99 - 84 + 1 = 16.
        // The section is then painted 116 wide, which moves a centred label 8 to the right. No
        // valid arrow rectangle gives 0, the ordinary painting.
        const int room = arrow.isValid() ? rect.right() - arrow.left() + 1 : 0;
        painter->save();
        // Without the clip the widened section would paint over its right neighbour; intersecting
        // keeps whatever clip the painter already had.
        painter->setClipRect(rect, Qt::IntersectClip);
        QHeaderView::paintSection(painter, rect.adjusted(0, 0, room, 0), logicalIndex);
        painter->restore();
    }
};

}  // namespace

// ---- Rows ---------------------------------------------------------------------------------------

void ListRows::Reserve(std::size_t rows) {
    tags_.reserve(rows);
    // Rows of one list usually fill the same few columns; five is what the line lists use.
    cells_.reserve(rows * std::max<std::size_t>(slots_, 5));
}

// Finds the column's slot, making one if it has none; -1 for a negative column. Making a slot lays
// out the cells of all rows anew, so cell positions worked out before the call no longer hold.
int ListRows::SlotOf(int column) {
    if (column < 0) {
        return -1;
    }
    const auto at = static_cast<std::size_t>(column);
    if (at >= slotOfColumn_.size()) {
        slotOfColumn_.resize(at + 1, -1);
    }
    if (slotOfColumn_[at] < 0) {
        // A column no row had a text in yet: every row gets one more cell.
        const std::size_t rows = tags_.size();
        std::vector<QString> wider(rows * (slots_ + 1));
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t s = 0; s < slots_; ++s) {
                // Going from 2 slots to 3, row 1's first cell moves from 1 * 2 + 0 = 2 to 1 * 3 +
                // 0 = 3, and each row's last cell stays empty for the new column.
                wider[r * (slots_ + 1) + s] = std::move(cells_[r * slots_ + s]);
            }
        }
        cells_ = std::move(wider);
        // The old count is the new slot's number. It goes up only after the move above, which
        // still needs the old row width.
        slotOfColumn_[at] = static_cast<int>(slots_++);
    }
    return slotOfColumn_[at];
}

void ListRows::Add(int tag, std::vector<std::pair<int, QString>> texts) {
    // All slots are made before the row is added, since a slot made later would change the row
    // width and leave `first` pointing at the wrong cell.
    for (const auto& [column, text] : texts) {
        SlotOf(column);
    }
    const std::size_t first = cells_.size();
    cells_.resize(first + slots_);
    tags_.push_back(tag);
    for (std::pair<int, QString>& cell : texts) {
        const int slot = SlotOf(cell.first);
        if (slot >= 0) {
            // A column given twice keeps its last text; a negative column is dropped.
            cells_[first + static_cast<std::size_t>(slot)] = std::move(cell.second);
        }
    }
}

const QString& ListRows::Empty() {
    static const QString kEmpty;
    return kEmpty;
}

// ---- Model --------------------------------------------------------------------------------------

ListModel::ListModel(QObject* parent) : QAbstractTableModel(parent) {}

// Rows are left as they are: their texts are kept by column number, not by header.
void ListModel::SetColumns(const QStringList& headers, const std::vector<int>& leftAligned) {
    beginResetModel();
    headers_ = headers;
    alignments_.assign(static_cast<std::size_t>(headers.size()), Qt::AlignCenter);
    for (int column : leftAligned) {
        if (column >= 0 && column < headers.size()) {
            alignments_[static_cast<std::size_t>(column)] = Qt::AlignLeading | Qt::AlignVCenter;
        }
    }
    endResetModel();
}

QString ListModel::HeaderText(int column) const {
    return column >= 0 && column < headers_.size() ? headers_[column] : QString();
}

void ListModel::SetHeaderText(int column, const QString& text) {
    if (column < 0 || column >= headers_.size()) {
        return;
    }
    headers_[column] = text;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

Qt::Alignment ListModel::ColumnAlignment(int column) const {
    return column >= 0 && static_cast<std::size_t>(column) < alignments_.size()
               ? alignments_[static_cast<std::size_t>(column)]
               : Qt::Alignment(Qt::AlignCenter);
}

int ListModel::Append(int tag, const std::vector<std::pair<int, QString>>& texts) {
    const int row = RowCount();
    beginInsertRows(QModelIndex(), row, row);
    // Count() is taken before Add, so it is the index the new row will get: with 3 rows in the
    // table, 3. The row is shown last, even after a sort.
    order_.push_back(rows_.Count());
    rows_.Add(tag, texts);
    endInsertRows();
    return row;
}

void ListModel::Replace(ListRows rows) {
    beginResetModel();
    rows_ = std::move(rows);
    order_.resize(rows_.Count());
    // Table order again; an earlier sort is not carried over to the new rows.
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    endResetModel();
}

int ListModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent has none to count.
    return parent.isValid() ? 0 : RowCount();
}

int ListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
    // Text() indexes order_ without a check, so the row is checked here; ListRows::Text checks the
    // column itself.
    if (!index.isValid() || index.row() >= RowCount()) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return Text(index.row(), index.column());
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(ColumnAlignment(index.column()));
        default:
            return {};
    }
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    switch (role) {
        case Qt::DisplayRole:
            return HeaderText(section);
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(ColumnAlignment(section));
        default:
            return {};
    }
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// ---- View ---------------------------------------------------------------------------------------

void ListView::SetEmptyText(const QString& text) {
    if (emptyText_ != text) {
        emptyText_ = text;
        viewport()->update();
    }
}

void ListView::paintEvent(QPaintEvent* event) {
    // The base class paints first, so that the text lands on top of the list's background.
    QTreeView::paintEvent(event);
    if (emptyText_.isEmpty() || model_->RowCount() != 0) {
        return;
    }
    // In the list's own colours, where the rows would be.
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect().adjusted(12, 12, -12, -12),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, emptyText_);
}

ListView::ListView(QWidget* parent) : QTreeView(parent), model_(new ListModel(this)) {
    setHeader(new ListHeader(this));
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the view take one row's height for all instead of measuring each, so rows must not
    // differ in height.
    setUniformRowHeights(true);
}

void ListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    // The base class goes first, so that the view has dealt with the change before listeners run.
    QTreeView::selectionChanged(selected, deselected);
    emit rowSelectionChanged();
}

}  // namespace orvalen::toolkit
