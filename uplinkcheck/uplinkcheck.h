#pragma once
// uplinkcheck: watches the modem's link to the internet and reboots the
// instrument when it has stayed down for six pings in a row.

// The public host pinged once a minute.
inline constexpr const char *PING_COMMAND = "ping -c 3 dns.google";
inline constexpr const char *REBOOT_COMMAND = "reboot";

// What one check reaches outside: the shell (system(3) in the daemon) and
// the log (syslog). Tests pass recorders.
struct Uplink {
    int (*shell)(const char *command);
    void (*log)(int priority, const char *message);
};

// One ping and what follows from it; returns the new failCount.
int check_link(int failCount, const Uplink &io);

int uplinkcheck_main();
