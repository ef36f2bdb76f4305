/*
 * Starts the connect in non-blocking mode, lets poll bound the wait, then puts the saved
 * descriptor flags back on success.
 */
#include "common/connect_within.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

int connect_within(int sock, const struct sockaddr_in &addr, int wait_ms)
{
    int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0)
        return -1;
    if (connect(sock, reinterpret_cast<const struct sockaddr *>(&addr), sizeof addr) < 0) {
        if (errno != EINPROGRESS)
            return -1;
        struct pollfd p = {sock, POLLOUT, 0};
        int r = poll(&p, 1, wait_ms);
        if (r < 0)
            return -1;
        if (r == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        // Writable only means the attempt has ended. SO_ERROR tells how: 0 for connected,
        // otherwise a code such as ECONNREFUSED, handed on through errno.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            return -1;
        if (err != 0) {
            errno = err;
            return -1;
        }
    }
    return fcntl(sock, F_SETFL, flags);
}
