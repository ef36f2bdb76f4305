#pragma once
// The number of descriptors this process holds open, for tests that check
// a function closes what it opened on every path.
#include <cstddef>
#include <filesystem>

inline std::size_t open_fds()
{
    std::size_t n = 0;
    for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        n++;
    return n;
}
