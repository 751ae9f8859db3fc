#include "ui/toolkit/page_stack.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QLayout>

namespace orvalen::toolkit {

namespace {
const QEvent::Type kIdlePolishEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {}

void PageStack::SelectPage(int index) {
    if (QWidget* page = widget(index)) {
        PolishHeld(page);
    }
    setCurrentIndex(index);
}

void PageStack::childEvent(QChildEvent* e) {
    QStackedWidget::childEvent(e);
    if (e->added()) {
        Watch(e->child());
    }
}

void PageStack::Watch(QObject* child) {
    // Everything inside a page, from when it comes in (a page is built before it is added;
    // what is made in it later comes through ChildAdded), so every polish before the page is
    // shown is seen.
    if (!child->isWidgetType()) {
        return;
    }
    child->installEventFilter(this);
    for (QWidget* inside : child->findChildren<QWidget*>()) {
        inside->installEventFilter(this);
    }
}

QWidget* PageStack::PageOf(QWidget* w) const {
    // Up through popups too (a combo's list is a window of its own inside the combo).
    for (; w != nullptr; w = w->parentWidget()) {
        if (w->parentWidget() == this) {
            return indexOf(w) >= 0 ? w : nullptr;
        }
    }
    return nullptr;
}

bool PageStack::eventFilter(QObject* watched, QEvent* e) {
    if (waitingForFrame_ && watched == window()) {
        if (e->type() == QEvent::Paint) {
            waitingForFrame_ = false;
            windowPainted_ = true;
            window()->removeEventFilter(this);
            PostIdlePolish();
        }
        return false;
    }
    switch (e->type()) {
        case QEvent::ChildAdded:
            Watch(static_cast<QChildEvent*>(e)->child());
            return false;
        case QEvent::Polish:
        case QEvent::Show:
            break;
        default:
            return false;
    }
    auto* widget = static_cast<QWidget*>(watched);  // only widgets are watched
    QWidget* page = PageOf(widget);
    if (page == nullptr || styledPages_.count(page) != 0) {
        return false;
    }
    if (page == currentWidget()) {
        // Current (the first page added, or shown another way): styled from now on, with
        // whatever was held back for it first.
        const bool anyHeld = held_.count(page) != 0;
        PolishHeld(page);
        if (anyHeld && e->type() == QEvent::Show && widget == page && page->layout() != nullptr) {
            page->layout()->invalidate();
        }
        return false;
    }
    if (e->type() == QEvent::Polish) {
        held_[page].emplace_back(widget);
        // Styled when nothing else waits (after the window's first frame, or while a sign-in
        // waits for the server), so that the page shows at once when asked for.
        PostIdlePolish();
        return true;
    }
    return false;
}

bool PageStack::event(QEvent* e) {
    if (e->type() != kIdlePolishEvent) {
        return QStackedWidget::event(e);
    }
    idlePolishPosted_ = false;
    // Not before the window's first frame, which would wait for it: after it.
    if (window()->isVisible() && !windowPainted_) {
        if (!waitingForFrame_) {
            waitingForFrame_ = true;
            window()->installEventFilter(this);
        }
        return true;
    }
    while (!held_.empty()) {
        PolishHeld(held_.begin()->first);
    }
    return true;
}

void PageStack::PostIdlePolish() {
    if (!idlePolishPosted_) {
        idlePolishPosted_ = true;
        QCoreApplication::postEvent(this, new QEvent(kIdlePolishEvent), Qt::LowEventPriority);
    }
}

void PageStack::PolishHeld(const QWidget* page) {
    styledPages_.insert(page);
    const auto found = held_.find(page);
    if (found == held_.end()) {
        return;
    }
    const std::vector<QPointer<QWidget>> held = std::move(found->second);
    held_.erase(found);
    // As the window's polish would have: each control after its parent.
    for (const QPointer<QWidget>& w : held) {
        if (w != nullptr) {
            QEvent polish(QEvent::Polish);
            QCoreApplication::sendEvent(w, &polish);
            w->updateGeometry();
        }
    }
}

}  // namespace orvalen::toolkit
