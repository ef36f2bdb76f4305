#pragma once
#include <sys/ioctl.h>
#include <sys/types.h>

// The second-core restart driver's start request: no data, type 0x90, number 1.
constexpr unsigned long CPU1_START = _IO(0x90, 1);

constexpr const char *CPU1_RESTART_DEV = "/dev/cpu1_restart";

// The image's length, measured through a stream on its descriptor, with the
// descriptor's position back at the first byte; -1 when it cannot be measured.
off_t image_size(int img_fd);
// Copies size bytes of the image to the device in chunks of at most 2048
// bytes, one write per chunk. 0 or -1 (reported).
int copy_image(int img_fd, const char *img_path, int dev_fd, off_t size);
// The whole tool over the given device path; returns main's result.
int corekick(int argc, char **argv, const char *dev_path);
