// The socket time-outs and the overall deadline of a call, with real waits on loopback: a host
// that never answers the connection, a server that never replies, and one that trickles.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "rpc/manager_client.h"
#include "tests/rpc_client/wire_script.h"
#include "tests/support/fake_server.h"

namespace orvalen {
namespace {

using namespace std::chrono_literals;

// A loopback listener with a backlog of 0 whose queue is filled with connections it never
// accepts. Linux then drops further connection attempts (no answer to the SYN), so a client's
// connect waits until its own time-out.
class FullListener {
  public:
    FullListener() {
        listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listenFd_, 0) != 0 ||
            getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(address.sin_port);
        // Connect until one attempt is left unanswered: the queue is then full.
        for (int i = 0; i < 16; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(fd);
            connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
            pollfd wait{fd, POLLOUT, 0};
            if (poll(&wait, 1, 500) == 0) {
                return;
            }
        }
        throw std::runtime_error("the listen queue never filled");
    }
    ~FullListener() {
        for (int fd : fillers_) {
            close(fd);
        }
        close(listenFd_);
    }
    int Port() const { return port_; }

  private:
    int listenFd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

TEST(TimeoutTest, AHostThatNeverAnswersTheConnectionGivesMinusTwo) {
    FullListener listener;
    ManagerClient client("127.0.0.1", listener.Port(), 3000, 5000);
    vpnms::VpnUserInfoStruct out;
    out.UserName = "kept";
    EXPECT_EQ(client.getUserInfo(out), kCodeCallFailed);
    EXPECT_EQ(out.UserName, "kept");
}

TEST(TimeoutTest, AServerThatNeverRepliesGivesMinusTwo) {
    test::FakeServer server;
    server.AnswerSilently();
    ManagerClient client("127.0.0.1", server.Port(), 3000, 5000);
    vpnms::VpnUserInfoStruct out;
    EXPECT_EQ(client.getUserInfo(out), kCodeCallFailed);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A login tells the user whether the server could not be reached or did not answer in time, not
// that something is wrong with their computer.
TEST(TimeoutTest, ALoginTellsAServerThatCannotBeReachedFromOneThatDoesNotAnswer) {
    FullListener full;
    test::FakeServer silent;
    silent.AnswerSilently();
    // A port nobody listens on: the connection is refused at once.
    const int refusedPort = [] {
        test::FakeServer gone;
        return gone.Port();
    }();
    const struct {
        const char* what;
        int port;
        int expected;
    } cases[] = {
        {"refused", refusedPort, kCodeServerUnreachable},
        {"the connect times out", full.Port(), kCodeServerUnreachable},
        {"taken, never answered", silent.Port(), kCodeServerNoAnswer},
    };
    for (const auto& c : cases) {
        ManagerClient client("127.0.0.1", c.port, 500, 500);
        EXPECT_EQ(client.userLogin("alice", "pw", -1, 0, "1.1.0.1"), c.expected) << c.what;
    }
}

TEST(TimeoutTest, AReplyTrickledPastTheCallDeadlineFails) {
    // Two bytes every 100 ms: each receive gets data well within its 500 ms time-out, but the
    // whole reply takes about two seconds.
    const std::string reply = test::ByteReply("ActivateUserHeartbeat", 5);
    ASSERT_GT(reply.size(), 40u);
    test::FakeServer server;
    server.AnswerTrickled(reply, 2, 100ms);
    server.AnswerTrickled(reply, 2, 100ms);

    // The default deadline: connect + send + receive time-outs, 1500 ms here.
    ManagerClient bounded("127.0.0.1", server.Port(), 500, 500);
    EXPECT_EQ(bounded.activateHeartbeat(), kCodeCallFailed);

    // The same reply within a deadline long enough for it arrives whole.
    ManagerClient patient("127.0.0.1", server.Port(), 500, 500, 30000);
    EXPECT_EQ(patient.activateHeartbeat(), 5);
}

}  // namespace
}  // namespace orvalen
