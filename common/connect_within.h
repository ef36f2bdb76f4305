#pragma once
// A connect with a wait of its own. A peer whose listener is there but
// accepts nothing (its queue full, its service hung) leaves a blocking
// connect in the kernel's retries for minutes.
struct sockaddr_in;

// Connects sock to addr within wait_ms and leaves it blocking as it was: 0,
// or -1 with errno set (ETIMEDOUT when the wait ran out).
int connect_within(int sock, const struct sockaddr_in &addr, int wait_ms);
