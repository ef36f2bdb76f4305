// The scenarios that the checker refuses, with the start of what it says
// after the file name: the same table for the checker alone and for the
// launcher, which must refuse them before anything runs.
#pragma once

#include <string>

struct Refusal {
    std::string scenario, message;
};

// clang-format off
inline const Refusal scenario_refusals[] = {
        {"# a typo\nsweeploop.noreplay 87\n",
         ":2: unknown directive \"sweeploop.noreplay\" (did you mean sweeploop.noreply?)"},
        {"sweeploop.noreply 87 88\n", ":1: sweeploop.noreply: too many arguments (\"88\")"},
        {"scpi.port 9002 eighty\n", ":1: scpi.port: PORT must be a number, not \"eighty\""},
        {"enginehost.mode ok hung\n",
         ":1: enginehost.mode: argument 2 must be one of ok, silent, close, reset, full, not \"hung\""},
        {"mem.watch\n", ":1: mem.watch: ADDR is missing (mem.watch ADDR [SIZE])"},
        {"file /home/rfsim-never text\n", ":1: file: /home/rfsim-never is outside the simulated trees"},
        {"absent /usr/../proc/1\n", ":1: absent: /usr/../proc/1 leads to /proc/1, which is outside the simulated trees"},
        {"enginehost.log /var/../../etc2/x\n",
         ":1: enginehost.log: /var/../../etc2/x leads to /etc2/x, which is outside the simulated trees"},
        // ".." is taken after the link before it, as the kernel takes it.
        {"file /var/lock/../rfsim/x y\n",
         ":1: file: /var/lock/../rfsim/x leads to /run/rfsim/x, which is the simulator's own state"},
        {"file /var/run/rfsim/scenario scpi.off\n",
         ":1: file: /var/run/rfsim/scenario leads to /run/rfsim/scenario, which is the simulator's own state"},
        {"mkdir /var/run/rfsim/rec/x\n",
         ":1: mkdir: /var/run/rfsim/rec/x leads to /run/rfsim/rec/x, which is the simulator's own state"},
        {"file /run/rfsim/fakes x\n", ":1: file: /run/rfsim/fakes is the simulator's own state"},
        {"absent /run\n", ":1: absent: /run is the simulator's own state"},
        {"absent /var/run/rfsim\n", ":1: absent: /var/run/rfsim leads to /run/rfsim, which is the simulator's own state"},
};
// clang-format on
