#pragma once

#include <QObject>
#include <QString>

namespace orvalen::toolkit {

class ListView;

// A named header item of a list (a column of a ListView). The skin names header items in the
// list's "headerNames" property ("2=ListHeadOfName", ...); the loader makes one of these for each,
// as a child of the list, so that the item is found by name like any control.
class ListHeaderItem : public QObject {
    Q_OBJECT
  public:
    ListHeaderItem(ListView* list, int column, const QString& name);

    ListView* List() const { return list_; }
    int Column() const { return column_; }
    QString Text() const;
    void SetText(const QString& text);

  private:
    ListView* list_;
    int column_;
};

}  // namespace orvalen::toolkit
