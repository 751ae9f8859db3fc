#pragma once

// The skins' list control: a view without branches over a table of rows, each a tag and texts in
// some of its columns. The rows live in one flat table (no object per row or cell), so a list of
// ten thousand lines is built, sorted and replaced at about the cost of its texts.
//
// The skin declares it as the custom widget "ListView" (extending QTreeView) with the dynamic
// properties "columns" (the header texts, one per column), "leftAlignedColumns" (columns whose
// header and cells are left-aligned; the others are centred), "headerNames" and "shownColumns"
// (see the skin loader).

#include <QAbstractTableModel>
#include <QStringList>
#include <QTreeView>
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace orvalen::toolkit {

// Rows apart from any list: built by a window, then put into a list at once.
class ListRows {
  public:
    void Reserve(std::size_t rows);
    // Appends a row; texts are (column, text) pairs, other columns stay empty.
    void Add(int tag, std::vector<std::pair<int, QString>> texts);
    std::size_t Count() const { return tags_.size(); }
    int Tag(std::size_t row) const { return tags_[row]; }
    // Empty for a column the row has no text in. Inline: a sort reads cells many times.
    const QString& Text(std::size_t row, int column) const {
        if (column < 0 || static_cast<std::size_t>(column) >= slotOfColumn_.size() ||
            row >= tags_.size() || slotOfColumn_[static_cast<std::size_t>(column)] < 0) {
            return Empty();
        }
        return cells_[row * slots_ +
                      static_cast<std::size_t>(slotOfColumn_[static_cast<std::size_t>(column)])];
    }

  private:
    static const QString& Empty();
    int SlotOf(int column);

    std::vector<int> tags_;
    // The columns that hold a text in some row get a slot; row r's texts are the cells
    // [r * slots, (r + 1) * slots).
    std::vector<int> slotOfColumn_;
    std::size_t slots_ = 0;
    std::vector<QString> cells_;
};

class ListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit ListModel(QObject* parent = nullptr);

    void SetColumns(const QStringList& headers, const std::vector<int>& leftAligned);
    QString HeaderText(int column) const;
    void SetHeaderText(int column, const QString& text);
    Qt::Alignment ColumnAlignment(int column) const;

    // Rows in the order shown.
    int RowCount() const { return static_cast<int>(order_.size()); }
    int Tag(int row) const { return rows_.Tag(order_[static_cast<std::size_t>(row)]); }
    const QString& Text(int row, int column) const {
        return rows_.Text(order_[static_cast<std::size_t>(row)], column);
    }

    int Append(int tag, const std::vector<std::pair<int, QString>>& texts);
    void Replace(ListRows rows);
    // Reorders the rows by compare(rows, a, b), two rows of the table (negative: a first); rows
    // that compare equal keep their order.
    template <typename Compare>
    void Sort(const Compare& compare) {
        beginResetModel();
        // A stable sort: rows the function calls equal keep their order, and a compare that is
        // not a strict ordering cannot make the sort read outside the rows.
        std::stable_sort(order_.begin(), order_.end(),
                         [&](std::size_t a, std::size_t b) { return compare(rows_, a, b) < 0; });
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    QStringList headers_;
    std::vector<Qt::Alignment> alignments_;
    ListRows rows_;
    std::vector<std::size_t> order_;  // shown row -> row of rows_
};

class ListView : public QTreeView {
    Q_OBJECT
  public:
    explicit ListView(QWidget* parent = nullptr);
    ListModel* Model() const { return model_; }
    // What the list says in its own place while it has no rows; empty: nothing.
    void SetEmptyText(const QString& text);
    const QString& EmptyText() const { return emptyText_; }

  signals:
    // The selected row changed (by the user or by the program); not raised by a reset.
    void rowSelectionChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

  private:
    ListModel* model_;
    QString emptyText_;
};

}  // namespace orvalen::toolkit
