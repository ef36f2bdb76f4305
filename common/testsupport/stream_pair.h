#pragma once
// A connected stream pair for the readers of instrument replies: the test
// writes the partner's script on one end and the reader works on the other.
#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>

struct StreamPair {
    int reader = -1, partner = -1;
    StreamPair()
    {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
            reader = sv[0];
            partner = sv[1];
        }
    }
    ~StreamPair()
    {
        close(reader);
        if (partner >= 0)
            close(partner);
    }
    StreamPair(const StreamPair &) = delete;
    StreamPair &operator=(const StreamPair &) = delete;
    void close_partner()
    {
        close(partner);
        partner = -1;
    }
    void send_and_close(const std::string &bytes)
    {
        ASSERT_EQ(write(partner, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close_partner();
    }
};
