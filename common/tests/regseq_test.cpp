/*
 * Runs write sequences through two accessors: a recording one, which shows the order of stores and
 * pauses, and the mapped one, with ordinary arrays standing in for the hardware windows.
 */
#include "common/regseq.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

TEST(RegSeq, WalksInOrderWithPausesAfterTheirStores)
{
    // Static because the accessor takes plain function pointers: the lambdas cannot capture, but
    // may name a static. It outlives one run of the test, hence the clear.
    static std::vector<std::string> events;
    events.clear();
    RegAccess rec{[](void *, unsigned win, uint32_t off, uint32_t val) {
                      events.push_back(std::to_string(win) + ":" + std::to_string(off) + "=" +
                                       std::to_string(val));
                  },
                  [](int32_t ms) {
                      events.push_back("sleep " + std::to_string(ms));
                      return 0;
                  },
                  nullptr};
    // Windows and offsets are deliberately unsorted, and only the middle entry pauses.
    const RegWrite seq[] = {{1, 8, 7, 0}, {0, 0, 5, 10}, {1, 4, 6, 0}};
    reg_write_all(seq, rec);
    EXPECT_EQ(events, (std::vector<std::string>{"1:8=7", "0:0=5", "sleep 10", "1:4=6"}));
}

TEST(RegSeq, MappedAccessorStoresWholeWordsAtWindowPlusOffset)
{
    std::array<uint32_t, 4> a{}, b{};
    volatile uint8_t *windows[] = {reinterpret_cast<volatile uint8_t *>(a.data()),
                                   reinterpret_cast<volatile uint8_t *>(b.data())};
    // Offsets count bytes, so 4 is element 1 and 12 is element 3.
    const RegWrite seq[] = {{0, 4, 0x00ABC073, 0}, {1, 12, 0xDEADBEEF, 0}, {1, 0, 1, 0}};
    reg_write_all(seq, reg_access_mapped(windows));
    EXPECT_EQ(a, (std::array<uint32_t, 4>{0, 0x00ABC073, 0, 0}));
    EXPECT_EQ(b, (std::array<uint32_t, 4>{1, 0, 0, 0xDEADBEEF}));
}
