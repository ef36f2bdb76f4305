// The fake driver's own faults: what it must never let pass silently.
#include "common/testsupport/fake_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using fake::Bytes;
using fake::FakeDriver;

namespace
{

// At namespace scope because record_fault is a plain function with no context argument to reach a
// local list.
std::vector<std::string> faults;

void record_fault(const std::string &fault)
{
    faults.push_back(fault);
}

void program_writes(const FakeDriver &d, const Bytes &m)
{
    // A failed ASSERT returns from this helper only, not from the calling test. The size is
    // compared too, so a short write counts as a failure.
    ASSERT_EQ(write(d.device(), m.data(), m.size()), static_cast<ssize_t>(m.size()));
}

} // namespace

TEST(FakeDriver, ReportsUnreadRepliesAndWritesNotExpected)
{
    const struct {
        const char *name;
        // A plain function pointer: the lambdas below capture nothing and work only on the driver
        // they are given.
        void (*play)(FakeDriver &d);
        std::vector<std::string> faults;
    } cases[] = {
        {"all as expected",
         [](FakeDriver &d) {
             // Bytes in wire order: total length 4, then command id 70, each a little-endian u16.
             // Fault texts show the same bytes in hex, where 70 is 46.
             d.expect({4, 0, 70, 0});
             d.reply({6, 0, 3, 0, 70, 0});
             program_writes(d, {4, 0, 70, 0});
             uint8_t b[16];
             EXPECT_EQ(read(d.device(), b, sizeof b), 6);
         },
         {}},
        {"a reply left unread",
         [](FakeDriver &d) {
             d.reply({6, 0, 3, 0, 70, 0});
         },
         {"fake driver: reply left unread: 060003004600"}},
        {"a write not expected, one expected not made",
         [](FakeDriver &d) {
             d.expect({4, 0, 70, 0});
             // Command 71 in place of 70 gives two faults, the stray write first and the missing
             // one after it.
             program_writes(d, {4, 0, 71, 0});
         },
         {"fake driver: write not expected: 04004700", "fake driver: expected write not made: 04004600"}},
        {"writes taken and replies taken back are accounted for",
         [](FakeDriver &d) {
             program_writes(d, {4, 0, 71, 0});
             // Taking the list of writes settles them, so no fault is expected although no
             // expect() preceded the write.
             EXPECT_EQ(d.written(), (std::vector<Bytes>{{4, 0, 71, 0}}));
             d.reply({1});
             EXPECT_EQ(d.unread(), (std::vector<Bytes>{{1}}));
         },
         {}},
        {"a jammed device takes nothing, and the jam is no write",
         [](FakeDriver &d) {
             d.jam();
             EXPECT_EQ(write(d.device(), "x", 1), -1);
         },
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        faults.clear();
        {
            // The inner scope destroys the driver before the comparison, so that faults found at
            // its end are already in the list.
            FakeDriver d(record_fault);
            c.play(d);
        }
        EXPECT_EQ(faults, c.faults);
    }
}
