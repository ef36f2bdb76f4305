// The connect with a wait of its own, against loopback listeners: one that
// accepts, one that refuses, and one whose accept queue is full.
#include "common/connect_within.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

TEST(ConnectWithin, ListenerThatNoLongerAcceptsFailsInTheWaitNotInMinutes)
{
    // A listener whose accept queue is full: the kernel drops further
    // connection requests and a blocking connect retries for about 130 s.
    int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lfd, 0), 0);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr *>(&a), &len);
    std::vector<int> queued;
    for (int i = 0; i < 8; i++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        queued.push_back(fd);
        if (connect_within(fd, a, 200) != 0)
            break;
    }
    ASSERT_LT(queued.size(), 8u) << "the queue never filled";

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(connect_within(fd, a, 300), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    close(fd);

    // Once the peer accepts again, a connect completes and the socket
    // blocks as before, ready for the exchange.
    for (int q : queued)
        close(q);
    close(lfd);
    lfd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(lfd, 4), 0);
    fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect_within(fd, a, 1000), 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    close(fd);
    close(lfd);
}

TEST(ConnectWithin, ARefusedConnectFailsAtOnceWithItsReason)
{
    // A port that was just bound and closed has no listener.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    errno = 0;
    EXPECT_EQ(connect_within(fd, a, 5000), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    close(fd);
}
