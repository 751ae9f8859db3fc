#include "ui/toolkit/page_stack.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QLayout>

namespace orvalen::toolkit {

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
        return true;
    }
    return false;
}

void PageStack::PolishHeld(QWidget* page) {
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
