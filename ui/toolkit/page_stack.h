#pragma once

// The skins' tab layout (the Designer class QStackedWidget), which styles a page only when it is
// first shown.
//
// A window polishes every control it holds when it is first shown, the hidden pages' too, and
// under the skin's style sheet that is most of what showing a window costs. The polish of a page
// that has never been current is held back, and given to its controls, parents first, just before
// the page first shows (SelectPage), so they are measured and laid out already styled.

#include <QPointer>
#include <QStackedWidget>
#include <map>
#include <set>
#include <vector>

namespace orvalen::toolkit {

class PageStack : public QStackedWidget {
    Q_OBJECT

  public:
    explicit PageStack(QWidget* parent = nullptr);

    // Shows page index, styled. A page shown another way (setCurrentIndex) is styled as it
    // shows, and laid out again.
    void SelectPage(int index);

  protected:
    void childEvent(QChildEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void Watch(QObject* child);
    // The page of this stack that w is in (w itself, or an ancestor), or nullptr.
    QWidget* PageOf(QWidget* w) const;
    void PolishHeld(QWidget* page);

    std::set<const QWidget*> styledPages_;  // current once: nothing of theirs is held back
    std::map<const QWidget*, std::vector<QPointer<QWidget>>> held_;  // by page, parents first
};

}  // namespace orvalen::toolkit
