#include "ui/toolkit/list_header_item.h"

#include <QTreeWidget>

namespace orvalen::toolkit {

ListHeaderItem::ListHeaderItem(QTreeWidget* list, int column, const QString& name)
    : QObject(list), list_(list), column_(column) {
    setObjectName(name);
}

QString ListHeaderItem::Text() const {
    return list_->headerItem()->text(column_);
}

void ListHeaderItem::SetText(const QString& text) {
    list_->headerItem()->setText(column_, text);
}

}  // namespace orvalen::toolkit
