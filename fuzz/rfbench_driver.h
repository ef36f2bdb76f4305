#pragma once
// The console against a fuzzed sweep loop: one fake driver per process, its
// device set as the console's, the console's output thrown away and its
// polls without pauses.
#include "rfbench/rfbench.h"

#include "common/testsupport/fake_driver.h"

#include <cstdio>
#include <cstdlib>

inline void fuzz_fault(const std::string &)
{
    // Every input takes what it left behind, so a fault is the harness's own.
    abort();
}

inline fake::FakeDriver &fuzz_sweep_loop()
{
    static fake::FakeDriver driver(fuzz_fault);
    static bool ready = false;
    if (!ready) {
        set_sweep_loop_fd(driver.device());
        console_out = fopen("/dev/null", "w");
        poll_pauses = 0;
        ready = true;
    }
    return driver;
}

// What the console wrote and what it left unread, so that the next input
// starts clean.
inline void fuzz_settle(fake::FakeDriver &driver)
{
    driver.written();
    driver.unread();
}
