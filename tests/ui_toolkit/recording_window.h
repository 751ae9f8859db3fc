/*
 * Supplies a window built from the main skin that writes down what the toolkit delivers to it, for
 * tests to compare with expected lists. CreateMain loads the skin; after that the overridden
 * handlers append to public vectors, which tests read and clear directly. The callbacks let a test
 * act from inside InitWindow or a key event. The vectors have no lock, so use them on the thread
 * that runs the handlers.
 */
#pragma once

// A skin window for the tests that records what reaches it.

#include <QApplication>
#include <QThread>
#include <QWidget>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ui/toolkit/skin_loader.h"
#include "ui/toolkit/skin_window.h"

namespace orvalen::toolkit::test {

// onUiThread is taken when the message is handled, not when it is posted, so a worker's message
// carried over to the UI thread shows true.
struct Message {
    unsigned msg;
    std::intptr_t wParam;
    std::intptr_t lParam;
    bool onUiThread;
};

class RecordingWindow : public SkinWindow {
  public:
    RecordingWindow() = default;
    explicit RecordingWindow(QWidget* owner) : SkinWindow(owner) {}

    // Every notification, as "type:sender"; InitWindow is logged as "InitWindow".
    std::vector<std::string> log;
    std::vector<Notification> notes;
    std::vector<Message> messages;
    std::vector<std::intptr_t> closeCodes;
    std::vector<int> keys;
    bool keepOnClose = false;
    std::function<void()> onInit;
    std::function<void(int)> onKey;

    bool CreateMain() { return Create(SkinResourcePath(QStringLiteral("MainWnd.xml"))); }

    // The notifications of one type, as "sender" or "sender=wParam".
    std::vector<std::string> Of(const char* type, bool withParam = false) const {
        std::vector<std::string> out;
        for (const Notification& n : notes) {
            if (n.type == QLatin1String(type)) {
                std::string s = n.senderName.toStdString();
                if (withParam) {
                    s += "=" + std::to_string(n.wParam);
                }
                out.push_back(s);
            }
        }
        return out;
    }

    using SkinWindow::HandleMessage;

  protected:
    void InitWindow() override {
        log.push_back("InitWindow");
        if (onInit) {
            onInit();
        }
    }
    void Notify(const Notification& n) override {
        log.push_back(n.type.toStdString() + ":" + n.senderName.toStdString());
        notes.push_back(n);
        // Passed on after recording, because the default handling closes or minimises the window
        // for its title buttons.
        SkinWindow::Notify(n);
    }
    bool OnClose(std::intptr_t code) override {
        closeCodes.push_back(code);
        // True consumes the close and the window stays; false lets it be destroyed.
        return keepOnClose;
    }
    std::intptr_t HandleCustomMessage(unsigned msg, std::intptr_t w, std::intptr_t l,
                                      bool& handled) override {
        messages.push_back({msg, w, l, QThread::currentThread() == qApp->thread()});
        handled = true;
        return 0;
    }
    std::intptr_t ResponseDefaultKeyEvent(int key) override {
        keys.push_back(key);
        if (onKey) {
            onKey(key);
        }
        return 1;
    }
};

}  // namespace orvalen::toolkit::test
