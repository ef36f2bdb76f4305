/* recv_floor HOST PORT CMD: the floor under queryline's throughput. Sends
 * CMD and a line feed, then copies whatever comes to standard output in
 * pieces of 256 bytes, one recv and one write each, until the peer closes:
 * the piece rule and nothing else (no header, no waits, no checks). HOST
 * is a dotted IPv4 address. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 4)
        return 2;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)atoi(argv[2]));
    if (s < 0 || inet_pton(AF_INET, argv[1], &a.sin_addr) != 1 ||
        connect(s, (struct sockaddr *)&a, sizeof a) < 0) {
        perror("connect");
        return 1;
    }
    size_t len = strlen(argv[3]);
    if (send(s, argv[3], len, MSG_NOSIGNAL) != (ssize_t)len || send(s, "\n", 1, MSG_NOSIGNAL) != 1) {
        perror("send");
        return 1;
    }
    char buf[256];
    ssize_t n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0)
        if (write(1, buf, (size_t)n) != n) {
            perror("write");
            return 1;
        }
    close(s);
    return n < 0;
}
