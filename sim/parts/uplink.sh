# shellcheck shell=bash disable=SC2016
# (sourced by sim/parts/shell.bash; the quoted texts are run by others)
# The internet behind the modem, for "ping.real NAME": ping is the system's
# own iputils ping, and NAME (in /etc/hosts) is a host in a network
# namespace of its own, reached through a veth pair (the modem link) and our
# default route. A call that the "ping" directives fail finds the network
# unreachable, as with that route gone (the ping fake says it).
#
# Scenario:
#   ping.real NAME  `ping` runs the system's iputils ping; NAME (in /etc/hosts) is a host in a network
#                   namespace of its own behind the modem link; a `fail` finds the network unreachable
#                   for that call, as with the default route gone
if scen_has ping.real; then
  uplink_name=$(scen ping.real | head -n1)
  [[ -n "$uplink_name" ]] || die "ping.real needs a host name"
  # The real ping lies under our overlay of /usr/bin: the launcher keeps
  # the system's own /usr, read-only, in $S/host/usr.
  mkdir -p "$REC/.real" && cp "$S/host/usr/bin/ping" "$REC/.real/ping"
  [[ -x "$REC/.real/ping" ]] || die "no iputils ping on this system"
  start_service internet unshare --net sleep infinity
  uplink_pid=${PIDS[-1]}
  wait_for '[[ $(readlink /proc/$uplink_pid/ns/net) != "$(readlink /proc/self/ns/net)" ]]' \
    || die "the internet namespace did not start"
  ip link add wan0 type veth peer name inet0 netns "$uplink_pid" || die "cannot lay the modem link"
  { ip addr add 10.64.0.2/30 dev wan0 && ip link set wan0 up; } || die "cannot lay the modem link"
  nsenter --net="/proc/$uplink_pid/ns/net" sh -c 'ip link set lo up && ip addr add 10.64.0.1/30 dev inet0 &&
    ip addr add 203.0.113.1/32 dev inet0 && ip link set inet0 up' || die "cannot lay the internet host"
  ip route replace default via 10.64.0.1 dev wan0 || die "cannot lay the modem link's route"
  printf '203.0.113.1\t%s\n' "$uplink_name" >> /etc/hosts
  echo "$uplink_pid" > "$REC/.internet"
fi
