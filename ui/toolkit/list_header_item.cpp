/*
 * Gives one column of a list a named object whose text is read from and written to the list's
 * model, with no copy held.
 */
#include "ui/toolkit/list_header_item.h"

#include "ui/toolkit/list_view.h"

namespace orvalen::toolkit {

ListHeaderItem::ListHeaderItem(ListView* list, int column, const QString& name)
    : QObject(list), list_(list), column_(column) {
    setObjectName(name);
}

QString ListHeaderItem::Text() const {
    return list_->Model()->HeaderText(column_);
}

void ListHeaderItem::SetText(const QString& text) {
    list_->Model()->SetHeaderText(column_, text);
}

}  // namespace orvalen::toolkit
