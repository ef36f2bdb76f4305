// corekick: hand a firmware image to the second-core restart driver and
// ask it to start CPU1. The driver decides where the image goes; we only
// stream it byte for byte and make one start request.
// Exit status: 0 the core was asked to start and the driver took it; 255
// the usage text or any failure, after one message on standard error.
#include "corekick/corekick.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

static void image_error(const char *img_path, const char *call)
{
    int saved = errno;
    fprintf(stderr, "corekick: %s: ", img_path);
    errno = saved;
    perror(call);
}

off_t image_size(int img_fd)
{
    // The stream is only a ruler: it is never read and never closed, since
    // closing it would close the descriptor the copy reads from.
    FILE *f = fdopen(img_fd, "r");
    if (!f)
        return -1;
    if (fseeko(f, 0, SEEK_END) != 0)
        return -1;
    off_t size = ftello(f);
    if (size < 0 || fseeko(f, 0, SEEK_SET) != 0)
        return -1;
    // The stream may have read ahead while seeking and serve the way back
    // from its buffer, leaving the descriptor past the start of a small image.
    if (lseek(img_fd, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

int copy_image(int img_fd, const char *img_path, int dev_fd, off_t size)
{
    static char buf[2048];
    off_t total = 0;
    while (total < size) {
        ssize_t n = read(img_fd, buf, sizeof buf);
        if (n < 0) {
            image_error(img_path, "read");
            return -1;
        }
        if (n == 0) {
            fprintf(stderr, "corekick: Short read\n");
            return -1;
        }
        total += n;
        ssize_t w = write(dev_fd, buf, static_cast<size_t>(n));
        if (w != n) {
            // A partial write sets no errno of its own.
            if (w >= 0)
                errno = EIO;
            perror("corekick: /dev/cpu1_restart: write");
            return -1;
        }
    }
    return 0;
}

int corekick(int argc, char **argv, const char *dev_path)
{
    if (argc != 2) {
        fprintf(stderr, "Usage: %s /path/to/cpu1.bin\n", argc > 0 ? argv[0] : "corekick");
        return -1;
    }
    const char *img_path = argv[1];

    int img_fd = open(img_path, O_RDONLY);
    if (img_fd < 0) {
        image_error(img_path, "open");
        return -1;
    }
    int dev_fd = open(dev_path, O_RDWR);
    if (dev_fd < 0) {
        perror("corekick: /dev/cpu1_restart: open");
        return -1;
    }
    off_t size = image_size(img_fd);
    if (size < 0) {
        // Starting the core on whatever the driver held before would be
        // worse than not starting it.
        image_error(img_path, "seek");
        return -1;
    }
    if (size > 0 && copy_image(img_fd, img_path, dev_fd, size) != 0)
        return -1;
    if (ioctl(dev_fd, CPU1_START) < 0) {
        perror("corekick: ioctl CPU1_START");
        return -1;
    }
    // The descriptors close with the process.
    return 0;
}
