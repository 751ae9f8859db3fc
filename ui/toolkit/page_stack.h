#pragma once

// The skins' tab layout (the Designer class QStackedWidget), which does not style the pages it
// hides when the window first shows.
//
// A window polishes every control it holds when it is first shown, the hidden pages' too, and
// under the skin's style sheet that is most of what showing a window costs. The polish of a page
// that has never been current is held back, and given to its controls, parents first, once the
// window has drawn its first frame (when the event loop has nothing more pressing), or just
// before the page shows if that comes first (SelectPage), so a page is always measured and laid
// out styled.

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
    bool event(QEvent* e) override;
    void childEvent(QChildEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void Watch(QObject* child);
    // The page of this stack that w is in (w itself, or an ancestor), or nullptr.
    QWidget* PageOf(QWidget* w) const;
    void PolishHeld(const QWidget* page);
    void PostIdlePolish();

    std::set<const QWidget*> styledPages_;  // current once: nothing of theirs is held back
    std::map<const QWidget*, std::vector<QPointer<QWidget>>> held_;  // by page, parents first
    bool idlePolishPosted_ = false;
    bool waitingForFrame_ = false;  // for the window's first paint, to style the rest after it
    bool windowPainted_ = false;
};

}  // namespace orvalen::toolkit
