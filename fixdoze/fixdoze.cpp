// fixdoze: put the GPS receiver into standby, or wake it, to save power.
// The receiver speaks PMTK; the line settings are the system's, untouched.
// Exit status: 0 the sentence was sent, also when the wake went unconfirmed;
// 1 no mode given; 255 the port cannot be opened.
#include "fixdoze/fixdoze.h"

#include "common/sleep_ms.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Not a command: any traffic brings the receiver out of standby.
constexpr char WAKE_SEQUENCE[] = "$PMTK\r";
// What a receiver says when it has started and runs again.
constexpr std::string_view STARTUP_MESSAGE = "$PMTK010,001";
constexpr int WAKE_TRIES = 50;

static char buf[32];

uint8_t nmea_checksum(std::string_view body)
{
    uint8_t sum = 0;
    for (char c : body)
        sum ^= static_cast<uint8_t>(c);
    return sum;
}

size_t pmtk_sentence(char *out, size_t size, std::string_view body)
{
    int n = snprintf(out, size, "$%.*s*%02X\r\n", static_cast<int>(body.size()), body.data(),
                     static_cast<unsigned>(nmea_checksum(body)));
    if (n < 0 || static_cast<size_t>(n) >= size)
        return 0;
    return static_cast<size_t>(n);
}

static void standby(int fd)
{
    memset(buf, 0, sizeof buf);
    size_t n = pmtk_sentence(buf, sizeof buf, "PMTK161,0");
    printf("GPS standby command = %s", buf);
    // The receiver does not answer a standby command, so there is nothing
    // to check a failed write against.
    ssize_t ignored = write(fd, buf, n);
    (void)ignored;
}

static void wake(int fd)
{
    ssize_t ignored = write(fd, WAKE_SEQUENCE, sizeof WAKE_SEQUENCE - 1);
    (void)ignored;
    sleep_ms(20);
    for (int i = 0; i < WAKE_TRIES; i++) {
        memset(buf, 0, sizeof buf);
        // Non-blocking: nothing waiting is a failed read and an empty buffer.
        ssize_t n = read(fd, buf, sizeof buf);
        if (n >= static_cast<ssize_t>(STARTUP_MESSAGE.size()) &&
            memcmp(buf, STARTUP_MESSAGE.data(), STARTUP_MESSAGE.size()) == 0) {
            // A full read leaves no room for a terminator: print the count.
            fputs("GPS wakeup message: ", stdout);
            fwrite(buf, 1, static_cast<size_t>(n), stdout);
            sleep_ms(40);
            break;
        }
        sleep_ms(40);
    }
}

int fixdoze(int argc, char **argv, const char *port_path)
{
    int fd = open(port_path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        perror("Unable to open ttyPS1");
        return -1;
    }
    if (argc < 2) {
        fprintf(stderr, "Usage: %s MODE (0: standby, anything else: wake)\n", argc > 0 ? argv[0] : "fixdoze");
        close(fd);
        return 1;
    }
    if (argv[1][0] == '0')
        standby(fd);
    else
        wake(fd);
    close(fd);
    return 0;
}
