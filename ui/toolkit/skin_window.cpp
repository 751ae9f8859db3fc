/*
 * Runs a frameless window built from a skin file and turns what happens in it into named
 * notifications and posted messages. Create loads the skin and connects its controls; their
 * signals, the timers and the application-wide event filter then meet in Raise, which calls the
 * virtual Notify. Messages and calls from other threads pass through the gate and come out in
 * event() on the UI thread. The flag alive_ is checked at these entry points, so once
 * DestroyWindow or the destructor clears it, nothing more reaches the subclass.
 */
#include "ui/toolkit/skin_window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "ui/toolkit/control_properties.h"
#include "ui/toolkit/event_handoff.h"
#include "ui/toolkit/list_header_item.h"
#include "ui/toolkit/list_view.h"
#include "ui/toolkit/modal_loops.h"
#include "ui/toolkit/skin_loader.h"
#include "ui/toolkit/web_site.h"

namespace orvalen::toolkit {

namespace {

// Marks the edits whose focus changes are raised as "setfocus"/"killfocus".
constexpr char kFocusNotifyProperty[] = "orvalenFocusNotify";

// Qt names its own helper children with the prefix "qt_". Those and unnamed objects raise nothing,
// because a handler tells senders apart by name.
bool IsInternalName(const QString& name) {
    return name.isEmpty() || name.startsWith(QLatin1String("qt_"));
}

// A control that takes mouse clicks itself, so a press on it does not drag the window.
bool TakesClicks(QWidget* w, const QWidget* window) {
    // The walk goes up through the parents because the mouse event may land on a part of a
    // control: a click on a list arrives at its viewport, whose parent is the item view. The
    // window itself ends the walk and does not count.
    for (; w != nullptr && w != window; w = w->parentWidget()) {
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
            qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w)) {
            return true;
        }
        // A plain label lets the caption drag start; one whose links answer the mouse keeps its
        // clicks.
        if (auto* label = qobject_cast<QLabel*>(w);
            label != nullptr && (label->textInteractionFlags() & Qt::LinksAccessibleByMouse)) {
            return true;
        }
    }
    return false;
}

// The sender of a header click is the skin's named header item for that column. Without one, *item
// is the list itself and the name is the column's header text, so *item is set on both paths.
QString HeaderName(ListView* list, int column, QObject** item) {
    for (ListHeaderItem* header : list->findChildren<ListHeaderItem*>(Qt::FindDirectChildrenOnly)) {
        if (header->Column() == column) {
            *item = header;
            return header->objectName();
        }
    }
    *item = list;
    return list->Model()->HeaderText(column);
}

}  // namespace

SkinWindow::SkinWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      gate_(std::make_shared<MessageGate>(this)) {
    // Key presses and mouse presses are looked at before they reach the controls.
    QCoreApplication::instance()->installEventFilter(this);
}

SkinWindow::~SkinWindow() {
    // Cleared first, so that nothing set off by the steps below reaches Notify, whose overrides in
    // subclasses are already gone by now.
    alive_ = false;
    gate_->Close();
    // Queued calls are dropped here, which wakes any thread waiting for one.
    QCoreApplication::removePostedEvents(this);
    KillAllTimers();
    // The window may be deleted from inside its own ShowModal. Ending the loop lets ShowModal
    // return, and it then finds its QPointer null and leaves the members alone.
    if (modalLoop_ != nullptr) {
        modalLoop_->exit(0);
    }
    QCoreApplication::instance()->removeEventFilter(this);
    // Delete the controls while this object is still whole: their last signals find it dead.
    delete root_;
    root_ = nullptr;
}

// Connects the controls before InitWindow, so changes that InitWindow makes to them already raise
// notifications. A skin that fails to load still goes through InitWindow and the queued
// "windowinit", with the window itself as sender.
bool SkinWindow::Create(const QString& skinPath) {
    QString error;
    root_ = LoadSkin(skinPath, this, &error);
    const bool loaded = root_ != nullptr;
    if (loaded) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(root_);
        setStyleSheet(LoadSkinStyleSheet(skinPath));
        setWindowTitle(root_->windowTitle());
        if (!root_->windowIcon().isNull()) {
            setWindowIcon(root_->windowIcon());
        }
        // Equal limits mean a skin of fixed size. Unset limits differ (0 and Qt's largest size),
        // so such a skin only gives the starting size.
        if (root_->minimumSize() == root_->maximumSize()) {
            setFixedSize(root_->minimumSize());
        } else {
            resize(root_->size());
        }
        // A missing property converts to 0, which turns caption dragging off.
        captionHeight_ = root_->property("captionHeight").toInt();
        ConnectControls();
    } else {
        std::printf("SkinWindow: cannot load the skin %s: %s\n", qPrintable(skinPath),
                    qPrintable(error));
        std::fflush(stdout);
    }
    InitWindow();
    // Queued behind whatever InitWindow posted; a window that is quitting is not initialised.
    PostCall(
        [this] {
            // Asked when the call runs, not when it is queued, so that a WM_QUIT posted by
            // InitWindow, which is handled first, counts.
            if (!QuitMessagePending()) {
                Raise(kWindowInit, root_ != nullptr ? root_ : this, RootName());
            }
        },
        nullptr);
    return loaded;
}

QObject* SkinWindow::FindControl(const QString& name) const {
    if (root_ == nullptr || name.isEmpty()) {
        return nullptr;
    }
    // findChild looks at descendants only, so the root is compared separately.
    if (root_->objectName() == name) {
        return root_;
    }
    return root_->findChild<QObject*>(name);
}

// ---- Notifications ------------------------------------------------------------------------------

void SkinWindow::ConnectControls() {
    ConnectControl(root_);
    // Takes the controls that exist now; one created later is not connected.
    for (QObject* control : root_->findChildren<QObject*>()) {
        ConnectControl(control);
    }
}

void SkinWindow::ConnectControl(QObject* control) {
    if (IsInternalName(control->objectName())) {
        return;
    }
    // Clicking a checkable button raises two notifications, the selection change first and the
    // click after it, as Qt emits toggled before clicked. Setting the checked state from code
    // raises the first one alone.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        connect(button, &QAbstractButton::clicked, this,
                [this, button] { Raise(kClick, button, button->objectName()); });
        connect(button, &QAbstractButton::toggled, this, [this, button](bool checked) {
            if (button->isCheckable()) {
                Raise(kSelectChanged, button, button->objectName(), checked ? 1 : 0);
            }
        });
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // Starts from the current entry so that the first change reports the right previous index.
        combo->setProperty(detail::kLastIndexProperty, combo->currentIndex());
        connect(combo, &QComboBox::currentIndexChanged, this,
                [this, combo](int index) { RaiseIndexChange(combo, index); });
    } else if (auto* list = qobject_cast<ListView*>(control)) {
        list->setProperty(detail::kLastIndexProperty, -1);
        connect(list, &ListView::rowSelectionChanged, this,
                [this, list] { RaiseIndexChange(list, ListSelectedRow(list)); });
        connect(list->header(), &QHeaderView::sectionClicked, this, [this, list](int column) {
            // HeaderName picks both the sender and the name; the column number travels in wParam.
            QObject* item = nullptr;
            const QString name = HeaderName(list, column, &item);
            Raise(kHeaderClick, item, name, column);
        });
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        // Only a mark: the focus changes themselves are caught in eventFilter, which looks for
        // this property.
        edit->setProperty(kFocusNotifyProperty, true);
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        connect(label, &QLabel::linkActivated, this, [this, label](const QString& target) {
            Raise(kLink, label, label->objectName(), 0, 0, WebPageUrl(target));
        });
    }
}

// Sends the new index in wParam and the previous one in lParam. Going from row 2 to row 0 raises
// (0, 2). Clearing the selection stores -1 silently, so choosing row 3 next raises (3, -1). The
// new index is stored before Raise, so a handler that changes the selection again sees the right
// previous value.
void SkinWindow::RaiseIndexChange(QObject* control, int index) {
    const int previous = control->property(detail::kLastIndexProperty).toInt();
    control->setProperty(detail::kLastIndexProperty, index);
    // Losing the selection (clearing, removing items) is not a selection.
    if (index >= 0) {
        Raise(kItemSelect, control, control->objectName(), index, previous);
    }
}

// Calls Notify directly, so the handler has finished when Raise returns.
void SkinWindow::Raise(const char* type, QObject* sender, const QString& senderName,
                       std::intptr_t wParam, std::intptr_t lParam, const QString& link) {
    if (!alive_) {
        return;
    }
    Notification n;
    n.type = QString::fromLatin1(type);
    n.sender = sender;
    n.senderName = senderName;
    n.wParam = wParam;
    n.lParam = lParam;
    n.link = link;
    Notify(n);
}

void SkinWindow::Notify(const Notification& n) {
    if (n.type != QLatin1String(kClick)) {
        return;
    }
    if (n.senderName == QLatin1String("closebtn")) {
        // Posted instead of handled here, so the button's click processing is over before OnClose
        // can hide the window.
        PostMessage(WM_CLOSE, 1, 0);
    } else if (n.senderName == QLatin1String("minbtn")) {
        showMinimized();
    }
}

QString SkinWindow::RootName() const {
    return root_ != nullptr ? root_->objectName() : objectName();
}

// ---- Keys, focus and the caption
// ------------------------------------------------------------------

bool SkinWindow::eventFilter(QObject* watched, QEvent* e) {
    EventArrived(e);
    // Qt delivers key and mouse input to the native window object as well as to the widget.
    // Non-widgets are skipped so that a press is not handled twice, and the cast to QWidget below
    // depends on it.
    if (!alive_ || !watched->isWidgetType()) {
        return false;
    }
    switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
        case QEvent::MouseButtonRelease:
            break;
        default:
            return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    // The filter sits on the application and sees the widgets of all windows. Dialogs and popups
    // owned by this window have a window() of their own and are left out as well.
    if (widget->window() != this) {
        return false;
    }
    switch (e->type()) {
        case QEvent::KeyPress:
            return HandleKey(watched, e);
        case QEvent::FocusIn:
        case QEvent::FocusOut: {
            // Only focus moves inside the window count, not the window losing or regaining
            // the activation or a popup opening.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
            if (widget->property(kFocusNotifyProperty).toBool() &&
                reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
                Raise(e->type() == QEvent::FocusIn ? kSetFocus : kKillFocus, widget,
                      widget->objectName());
            }
            // Focus events are only observed; the control still receives them.
            return false;
        }
        default:
            return HandleCaptionDrag(watched, e);
    }
}

// Offers Enter and Escape to ResponseDefaultKeyEvent before the control gets them. If the focus
// stays where it was, false lets the original press continue. If the handler moved it, say from an
// edit to a button, a copy goes to the button and true stops the original, so that the edit does
// not act on the key too.
bool SkinWindow::HandleKey(QObject* watched, QEvent* e) {
    auto* key = static_cast<QKeyEvent*>(e);
    int virtualKey = 0;
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        virtualKey = VK_RETURN;
    } else if (key->key() == Qt::Key_Escape) {
        virtualKey = VK_ESCAPE;
    } else {
        return false;
    }
    // A key press travels up from the focused control to its parents; act on its first stop only.
    QWidget* focused = focusWidget();
    // The forwarded copy passes through this filter again; the flag keeps it from calling the
    // handler a second time. Without a focused control, the window itself is the first stop.
    if (forwardingKey_ || watched != (focused != nullptr ? focused : this)) {
        return false;
    }
    ResponseDefaultKeyEvent(virtualKey);
    QWidget* now = focusWidget();
    // The handler may have destroyed the window or left nothing focused; then there is nowhere to
    // forward to.
    if (!alive_ || now == nullptr || now == watched) {
        return false;
    }
    // The handler moved the focus: the key press goes to the control that has it now.
    QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                   key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                   key->isAutoRepeat(), key->count());
    forwardingKey_ = true;
    QCoreApplication::sendEvent(now, &copy);
    forwardingKey_ = false;
    return true;
}

// Returns true for events that belong to a drag, which keeps them from the control underneath. The
// platform's own move is tried first; dragging_ is set only when that is refused.
bool SkinWindow::HandleCaptionDrag(QObject* watched, QEvent* e) {
    auto* mouse = static_cast<QMouseEvent*>(e);
    const QPoint global = mouse->globalPosition().toPoint();
    switch (e->type()) {
        case QEvent::MouseButtonPress: {
            if (mouse->button() != Qt::LeftButton || captionHeight_ <= 0) {
                return false;
            }
            const QPoint local = mapFromGlobal(global);
            // With a captionHeight of 30, rows 0 to 29 drag the window and row 30 does not.
            if (local.y() < 0 || local.y() >= captionHeight_ ||
                TakesClicks(static_cast<QWidget*>(watched), this)) {
                return false;
            }
            if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
                return true;
            }
            dragging_ = true;
            // The distance from the window's corner to the pointer, kept constant during the drag.
            // Pressed at (500, 310) on a window at (400, 300), it is (100, 10); moving the pointer
            // to (520, 330) puts the window at (420, 320).
            dragOffset_ = global - frameGeometry().topLeft();
            return true;
        }
        case QEvent::MouseMove:
            if (!dragging_) {
                return false;
            }
            // The release went elsewhere, so the drag ends at the first move without the left
            // button.
            if (!(mouse->buttons() & Qt::LeftButton)) {
                dragging_ = false;
                return false;
            }
            move(global - dragOffset_);
            return true;
        case QEvent::MouseButtonRelease:
            if (!dragging_) {
                return false;
            }
            dragging_ = false;
            return true;
        default:
            return false;
    }
}

// HandleKey ignores the result; an override steers the key press by moving the focus.
std::intptr_t SkinWindow::ResponseDefaultKeyEvent(int virtualKey) {
    return 0;
}

// ---- Messages -----------------------------------------------------------------------------------

bool SkinWindow::PostMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam) {
    return gate_->Post(new MessageEvent(msg, wParam, lParam));
}

// dropped stands in for run when the call cannot be carried out. RunOnUiThreadAndWait relies on
// one of the two being called, since that is what fills the future it waits on.
bool SkinWindow::PostCall(std::function<void()> run, std::function<void()> dropped) {
    return gate_->Post(new CallEvent(std::move(run), std::move(dropped)));
}

bool SkinWindow::RunOnUiThread(std::function<void()> fn) {
    return PostCall(std::move(fn), nullptr);
}

bool SkinWindow::event(QEvent* e) {
    EventArrived(e);
    if (e->type() == MessageEvent::EventType()) {
        if (alive_) {
            const auto* m = static_cast<MessageEvent*>(e);
            HandleMessage(m->msg, m->wParam, m->lParam);
        }
        // Consumed even when the window is dead: these event types mean nothing to QWidget.
        return true;
    }
    if (e->type() == CallEvent::EventType()) {
        if (alive_) {
            static_cast<CallEvent*>(e)->Run();
        }
        return true;
    }
    return QWidget::event(e);
}

std::intptr_t SkinWindow::HandleMessage(unsigned msg, std::intptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
        case WM_CLOSE:
            if (!OnClose(wParam)) {
                // Set before DestroyWindow, which passes it to the modal loop as the exit code.
                closeCode_ = wParam;
                DestroyWindow();
            }
            return 0;
        case WM_QUIT:
            PostQuitMessage(static_cast<int>(wParam));
            return 0;
        default: {
            // An override may report through handled, but the value stops here; only the result is
            // returned.
            bool handled = true;
            return HandleCustomMessage(msg, wParam, lParam, handled);
        }
    }
}

bool SkinWindow::OnClose(std::intptr_t closeCode) {
    return false;
}

std::intptr_t SkinWindow::HandleCustomMessage(unsigned msg, std::intptr_t wParam,
                                              std::intptr_t lParam, bool& handled) {
    handled = false;
    return 0;
}

void SkinWindow::closeEvent(QCloseEvent* e) {
    // DestroyWindow has already run, so there is no decision left for OnClose.
    if (!alive_) {
        e->accept();
        return;
    }
    // The window manager's close button: the window decides in OnClose.
    e->ignore();
    PostMessage(WM_CLOSE, 0, 0);
}

// ---- Window life
// ----------------------------------------------------------------------------------

int SkinWindow::ShowModal() {
    // Nothing would end the loop for a destroyed window, so it must not be started.
    if (!alive_ || QuitMessagePending()) {
        return static_cast<int>(closeCode_);
    }
    show();
    activateWindow();
    QEventLoop loop;
    // Gives DestroyWindow and the destructor a way to end this run.
    modalLoop_ = &loop;
    detail::EnterModalLoop(&loop);
    const QPointer<SkinWindow> self(this);
    loop.exec(QEventLoop::DialogExec);
    // Uses only the local loop, so it works even if the window was deleted during the run. It has
    // to happen before the loop goes out of scope.
    detail::LeaveModalLoop(&loop);
    // The object is gone; from here on no member may be touched.
    if (self.isNull()) {
        return 0;
    }
    modalLoop_ = nullptr;
    return static_cast<int>(closeCode_);
}

void SkinWindow::CenterWindow() {
    QRect area;
    // Over the owner while it is on screen; a hidden or minimised owner has no place to center on.
    if (parentWidget() != nullptr && parentWidget()->window()->isVisible() &&
        !parentWidget()->window()->isMinimized()) {
        // The frame is used so that the owner's title bar counts towards its middle.
        area = parentWidget()->window()->frameGeometry();
    } else if (QScreen* s = screen(); s != nullptr) {
        area = s->availableGeometry();
    }
    if (area.isValid()) {
        // For an owner at (100, 100) of 800 x 600 the centre is (499, 399), as QRect rounds down;
        // a window of 400 x 300 moves to (299, 249).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

// Ends the window's working life while the C++ object stays until its owner deletes it. Repeated
// calls do nothing.
void SkinWindow::DestroyWindow() {
    if (!alive_) {
        return;
    }
    alive_ = false;
    // Closed before the queue is emptied, so that no other thread can add an event after the
    // removal.
    gate_->Close();
    KillAllTimers();
    // Only the window's own two event types are dropped. Qt's events for the widget, a deferred
    // delete among them, must stay queued.
    QCoreApplication::removePostedEvents(this, MessageEvent::EventType());
    QCoreApplication::removePostedEvents(this, CallEvent::EventType());
    hide();
    if (modalLoop_ != nullptr) {
        modalLoop_->exit(static_cast<int>(closeCode_));
    }
}

// ---- Timers
// ---------------------------------------------------------------------------------------

bool SkinWindow::SetTimer(int id, int ms) {
    // On another thread the result only says whether the request was queued, not whether the timer
    // started.
    if (!IsUiThread()) {
        return RunOnUiThread([this, id, ms] { SetTimer(id, ms); });
    }
    if (!alive_) {
        return false;
    }
    // An id has at most one Qt timer; without this a restart would leave the old one running with
    // no entry to stop it by.
    KillTimer(id);
    // Zero and negative intervals count as 1 ms, and the scaled value is held to at least 1 ms
    // too, because a Qt timer of 0 ms fires on every pass of the event loop.
    const auto interval = platform::ScaledDuration(std::chrono::milliseconds(ms > 0 ? ms : 1));
    const int qtId =
        startTimer(std::max<std::chrono::milliseconds>(interval, std::chrono::milliseconds(1)));
    if (qtId == 0) {
        return false;
    }
    timers_[id] = qtId;
    return true;
}

bool SkinWindow::KillTimer(int id) {
    // timers_ is touched on the UI thread only and so needs no lock. The caller blocks here, so
    // the UI thread must not be waiting for the caller at the same time. False also covers a
    // window that is gone.
    if (!IsUiThread()) {
        return RunOnUiThreadAndWait([this, id] { return KillTimer(id); }).value_or(false);
    }
    const auto it = timers_.find(id);
    if (it == timers_.end()) {
        return false;
    }
    killTimer(it->second);
    timers_.erase(it);
    return true;
}

void SkinWindow::KillAllTimers() {
    if (!IsUiThread()) {
        RunOnUiThreadAndWait([this] { KillAllTimers(); });
        return;
    }
    for (const auto& [id, qtId] : timers_) {
        killTimer(qtId);
    }
    timers_.clear();
}

// Translates Qt's timer id back to the window's own, which goes out in wParam.
void SkinWindow::timerEvent(QTimerEvent* e) {
    for (const auto& [id, qtId] : timers_) {
        if (qtId == e->timerId()) {
            Raise(kTimer, root_ != nullptr ? root_ : this, RootName(), id);
            // Leaves the loop at once: the handler may have started or stopped timers, which
            // invalidates the iteration.
            return;
        }
    }
    QWidget::timerEvent(e);
}

// ---- Controls from any thread -------------------------------------------------------------------

void SkinWindow::SelectTab(QObject* tab, int index) {
    // The control is held as a plain pointer until the call runs. For the skin's controls that
    // works because the destructor drops queued calls before it deletes the root. The toolkit::
    // prefix is needed, as the member of the same name hides the free function.
    OnUiThread([tab, index] { toolkit::SelectTab(tab, index); });
}

void SkinWindow::SetControlText(QObject* control, const QString& text) {
    // The text is captured by value, so the caller's string may go away before a queued call runs.
    OnUiThread([control, text] { toolkit::SetText(control, text); });
}

void SkinWindow::SetControlEnabled(QObject* control, bool enabled) {
    OnUiThread([control, enabled] { toolkit::SetEnabled(control, enabled); });
}

void SkinWindow::SetControlVisible(QObject* control, bool visible) {
    OnUiThread([control, visible] { toolkit::SetVisible(control, visible); });
}

void SkinWindow::SetControlChecked(QObject* control, bool checked) {
    OnUiThread([control, checked] { toolkit::SetChecked(control, checked); });
}

void SkinWindow::SetControlBkImage(QObject* control, const QString& skinImage) {
    OnUiThread([control, skinImage] { toolkit::SetBkImage(control, skinImage); });
}

QString SkinWindow::ControlText(QObject* control) {
    // An empty result can mean an empty text or a window that is gone; the caller cannot tell them
    // apart.
    return RunOnUiThreadAndWait([control] { return toolkit::Text(control); }).value_or(QString());
}

bool SkinWindow::IsControlChecked(QObject* control) {
    return RunOnUiThreadAndWait([control] { return toolkit::IsChecked(control); }).value_or(false);
}

int SkinWindow::SelectedTab(QObject* tab) {
    // -1 stands for a window that is gone.
    return RunOnUiThreadAndWait([tab] { return toolkit::SelectedTab(tab); }).value_or(-1);
}

int SkinWindow::ListSelectedTag(QObject* list) {
    return RunOnUiThreadAndWait([list] { return toolkit::ListSelectedTag(list); }).value_or(-1);
}

int SkinWindow::ComboSelectedIndex(QObject* combo) {
    return RunOnUiThreadAndWait([combo] { return toolkit::ComboSelectedIndex(combo); })
        .value_or(-1);
}

}  // namespace orvalen::toolkit
