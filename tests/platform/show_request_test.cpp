// A second start asks the running instance to come back through the instance's socket, with no
// session bus: the request from another process, what else a peer might send, what lies at the
// path.
#include "platform/show_request.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "tests/platform/child_process.h"

namespace orvalen::platform {
namespace {

using namespace std::chrono_literals;

const char kName[] = "{86C3394C-C1B3-4238-8F6A-1DCE84BE4CC5}";

class ShowRequestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Points at nothing: the request must not need a session bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvalen-no-bus", 1);
        path_ = ShowRequestPath(kName);
        ASSERT_FALSE(path_.empty());
    }
    void TearDown() override { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

    std::unique_ptr<ShowRequestListener> Listen() {
        std::string why;
        auto listener = ShowRequestListener::Start(
            path_, [this] { ++requests_; }, why);
        EXPECT_NE(listener, nullptr) << why;
        return listener;
    }
    // Connects to the socket and sends text as it is; what came back.
    std::string SendRaw(const std::string& text) const {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        std::string answer;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            shutdown(fd, SHUT_WR);
            char buffer[64];
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
                answer.append(buffer, static_cast<std::size_t>(n));
            }
        }
        close(fd);
        return answer;
    }

    std::string path_;
    std::atomic<int> requests_{0};
};

TEST_F(ShowRequestTest, AnotherProcessAsksAndIsAnswered) {
    auto listener = Listen();
    ASSERT_NE(listener, nullptr);
    // The socket is the user's alone.
    struct stat st {};
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const int shown = test::RunInChild([&] { return RequestShow(path_, 3s) ? 1 : 0; });
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(requests_.load(), 1);
    // Gone with the listener: the next start finds nobody to ask.
    listener.reset();
    EXPECT_NE(lstat(path_.c_str(), &st), 0);
    EXPECT_FALSE(RequestShow(path_, 3s));
    EXPECT_EQ(requests_.load(), 1);
}

TEST_F(ShowRequestTest, NothingButTheRequestIsHeard) {
    auto listener = Listen();
    ASSERT_NE(listener, nullptr);
    for (const std::string& text : {std::string(""), std::string("show"), std::string("SHOW\n"),
                                    std::string("quit\n"), std::string("show\nquit\n")}) {
        const std::string answer = SendRaw(text);
        if (text == "show\nquit\n") {
            // The request is read and nothing after it.
            EXPECT_EQ(answer, "shown\n");
        } else {
            EXPECT_EQ(answer, "") << text;
        }
    }
    EXPECT_EQ(requests_.load(), 1);
    // Still listening after all that.
    EXPECT_TRUE(RequestShow(path_, 3s));
    EXPECT_EQ(requests_.load(), 2);
}

TEST_F(ShowRequestTest, AnEarlierRunsSocketIsReplacedAndAFileIsLeftAlone) {
    {
        // A run that ended without removing its socket (killed).
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        close(fd);
    }
    EXPECT_FALSE(RequestShow(path_, 1s));
    {
        auto listener = Listen();
        ASSERT_NE(listener, nullptr);
        EXPECT_TRUE(RequestShow(path_, 3s));
    }
    EXPECT_EQ(requests_.load(), 1);

    // Something that is not a socket is not ours to remove.
    { std::ofstream(path_) << "keep"; }
    std::string why;
    EXPECT_EQ(ShowRequestListener::Start(
                  path_, [] {}, why),
              nullptr);
    std::ifstream kept(path_);
    std::string content;
    kept >> content;
    EXPECT_EQ(content, "keep");
    unlink(path_.c_str());
}

}  // namespace
}  // namespace orvalen::platform
