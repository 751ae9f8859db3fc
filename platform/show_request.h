#pragma once

// A second start's way to ask the running instance to show its window that needs no session bus:
// a Unix socket beside the instance lock in the logon session's runtime folder. The socket is the
// owner's alone (0600, in the 0700 runtime folder), the listener answers only a peer of its own
// user, and the one thing a peer can ask is "show yourself": nothing it sends reaches anything
// else.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace orvalen::platform {

// The socket's path for the instance lock of this name (see SingleInstanceLock::Acquire); empty
// when there is no safe runtime folder.
std::string ShowRequestPath(const std::string& lockName);

class ShowRequestListener {
  public:
    // Listens at path, replacing a socket an earlier run left there (the caller holds the
    // instance lock, so no live instance listens on it). onRequest runs on the listener's own
    // thread, once per request; it must only hand the work on. Nothing, and why in words, when
    // the socket cannot be made.
    static std::unique_ptr<ShowRequestListener> Start(const std::string& path,
                                                      std::function<void()> onRequest,
                                                      std::string& why);
    // Stops listening (onRequest is not running once this returns) and removes the socket.
    ~ShowRequestListener();
    ShowRequestListener(const ShowRequestListener&) = delete;
    ShowRequestListener& operator=(const ShowRequestListener&) = delete;

  private:
    class Impl;
    explicit ShowRequestListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Asks the listener at path to show its window; true once it said it did. False when nothing
// listens there, it is not of this user, or it did not answer within timeout.
bool RequestShow(const std::string& path, std::chrono::milliseconds timeout);

}  // namespace orvalen::platform
