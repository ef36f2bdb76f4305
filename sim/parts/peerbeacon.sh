# shellcheck shell=bash disable=SC2016
# (sourced by sim/parts/shell.bash; the quoted texts are run by others)
# peerbeacon: the instrument's Ethernet address file, and on demand its own
# discovery responder and a LAN of neighbouring hosts on a bridge. The
# launcher runs this part only when the scenario uses its directives.
#
# Covers:
#   /sys/class/net  tmpfs  the host's interfaces stay out of sight: only what the scenario gives
#
# Scenario:
#   peerbeacon.mac TEXT   `/sys/class/net/eth0/address` holds TEXT (printf `%b` escapes); absent without it
#   peerbeacon.responder  the instrument's own discovery responder (`peerbeacon -s`) runs during the command
#   peerbeacon.lan N      N neighbouring instruments `nb1`..`nbN` (10.77.0.11.. /24) on a bridge with the
#                         instrument (10.77.0.1/24), each running the responder and the command service
#                         (port 9001) with its own identity
#   peerbeacon.host NAME CIDR [serve]  (each) one more host on that bridge (a subnet other than 10.77.0.0/24
#                                      is routed over it; hosts may share one, such as 10.77.0.0/16 for more
#                                      than 250 of them); `serve`: it runs the responder; `rfsim-host NAME
#                                      COMMAND...` runs a command on it
#   peerbeacon.bin FILE   the `peerbeacon` binary the simulated responders run (default: the one in `--bin`)
#
# The instrument holds 10.77.0.1/24 on the bridge br0, which then carries its
# broadcast and multicast. Each host has its own network, mount and UTS
# namespaces, an eth0 on the bridge with a default route, its own identity
# (host name NAME, maker Korvane, model KV-3000, serial SN-NAME, firmware
# 1.0-NAME, its eth0 with the MAC 02:52:46 and the last three bytes of its
# address); `rfsim-host NAME COMMAND...` runs a command on it. A host
# outside 10.77.0.0/24 is routed over the bridge, so its requests do arrive.
# The neighbouring instruments (peerbeacon.lan) also run the command
# service on their address, port 9001, which answers from that identity
# (sim/services/scpi.py; records scpi-NAME.log).

# The launcher covers /sys/class/net; another part may have laid this view
# first: then its files stay.
if [[ $(stat -f -c %T /sys/class/net) != tmpfs ]]; then
  mount -t tmpfs -o mode=0755 rfsim-net /sys/class/net || return 1
fi
if scen_has peerbeacon.mac; then
  mkdir -p /sys/class/net/eth0 &&
    /usr/bin/python3 -S "$SIM_DIR/scenario.py" decode "$(scen peerbeacon.mac | tail -n1)" > /sys/class/net/eth0/address \
    || return 1
fi

pb_hosts=$(scen peerbeacon.host)
pb_lan=$(scen peerbeacon.lan | tail -n1)
for ((pb_k = 1; pb_k <= ${pb_lan:-0}; pb_k++)); do
  pb_hosts+=$'\n'"nb$pb_k 10.77.0.$((10 + pb_k))/24 serve scpi"
done
pb_hosts=$(sed '/^[[:space:]]*$/d' <<<"$pb_hosts")

if [[ -n "$pb_hosts" ]] || scen_has peerbeacon.responder; then
  pb_bin=$(scen peerbeacon.bin | tail -n1)
  [[ -n "$pb_bin" ]] || pb_bin=${RFSIM_BIN:+$RFSIM_BIN/peerbeacon}
  [[ -x "$pb_bin" ]] || { echo "rfsim: peerbeacon: no responder binary (peerbeacon.bin or --bin)" >&2; return 1; }
  pb_cmd=("$pb_bin")
  # An instrument build runs under qemu-arm like the command itself.
  [[ $(od -An -tx1 -j18 -N1 "$pb_bin" | tr -d ' ') == 28 ]] && pb_cmd=(qemu-arm -L /usr/arm-linux-gnueabihf "$pb_bin")
fi

# Serving: both request ports bound and the group joined (239.255.200.1 as
# /proc prints it), seen from inside the process's own network namespace.
pb_serving() {
  grep -q ':2A19 ' "/proc/$1/net/udp" 2>/dev/null && grep -q ':2A7D ' "/proc/$1/net/udp" &&
    grep -q 01C8FFEF "/proc/$1/net/igmp"
}

# A host's MAC: 02:52:46 and the last three bytes of its IPv4 address.
pb_mac() {
  local b c d
  IFS=./ read -r _ b c d _ <<<"$1"
  printf '02:52:46:%02x:%02x:%02x' "$b" "$c" "$d"
}

if [[ -n "$pb_hosts" ]]; then
  ip link add br0 address 02:52:46:4d:00:01 type bridge mcast_snooping 0 && ip addr add 10.77.0.1/24 dev br0 && ip link set br0 up || return 1
  ip route replace broadcast 255.255.255.255 dev br0 table local || return 1
  ip route replace 224.0.0.0/4 dev br0 || return 1
  mkdir -p "$S/peerbeacon-hosts"
  pb_scpi=()
  while read -r pb_name pb_cidr pb_serve pb_cmdsvc; do
    # The host's network and name belong to the run's user namespace, so that
    # a command inside may enter them (rfsim-host) without reaching the host.
    start_service "peerbeacon-$pb_name.net" nsenter --user="$USERNS" -- unshare --net --uts sleep 86400
    pb_pid=${PIDS[-1]}
    wait_for "[[ \$(cat /proc/$pb_pid/comm 2>/dev/null) == sleep ]]" || return 1
    ip link add "pb-$pb_name" type veth peer name eth0 netns "$pb_pid" || return 1
    # Its side of the bridge stays out of the instrument's address list.
    echo 1 > "/proc/sys/net/ipv6/conf/pb-$pb_name/disable_ipv6"
    ip link set "pb-$pb_name" master br0 up || return 1
    nsenter -t "$pb_pid" -n -u -- sh -ec '
      hostname "$1"
      ip link set lo up
      ip link set eth0 address "$2"
      ip addr add "$3" dev eth0
      ip link set eth0 up
      ip route add default dev eth0' sh "$pb_name" "$(pb_mac "$pb_cidr")" "$pb_cidr" >>"$REC/sim.log" 2>&1 || return 1
    # Its view: its own /sys and identity, laid here, then copied into the
    # user namespace, where they are locked as the instrument's are.
    start_service "peerbeacon-$pb_name.host" nsenter -t "$pb_pid" -n -u -- unshare --mount --propagation private sh -ec '
      mount -t sysfs -o nosuid,nodev,noexec sysfs /sys
      mount -t tmpfs -o nosuid,nodev rfsim-host /opt
      d=/opt/korvane/data
      mkdir -p $d/identity/serial $d/version
      echo Korvane > $d/identity/manufacturer
      echo KV-3000 > $d/identity/model
      echo "SN-$1" > $d/identity/serial/external
      echo "1.0-$1" > $d/version/firmware
      exec nsenter --user="$2" -- unshare --mount sleep 86400' sh "$pb_name" "$USERNS"
    pb_pid=${PIDS[-1]}
    wait_for "[[ \$(cat /proc/$pb_pid/comm 2>/dev/null) == sleep ]]" || return 1
    echo "$pb_pid" > "$S/peerbeacon-hosts/$pb_name"
    pb_net=$(nsenter -t "$pb_pid" -n ip -4 route show dev eth0 proto kernel scope link | awk '{print $1; exit}')
    [[ "$pb_net" == 10.77.0.0/24 ]] || ip route replace "$pb_net" dev br0 || return 1
    if [[ "$pb_serve" == serve ]]; then
      start_service "peerbeacon-$pb_name" nsenter -t "$pb_pid" -U -n -m -u -- "${pb_cmd[@]}" -s
      wait_for "pb_serving ${PIDS[-1]}" || echo "peerbeacon: $pb_name does not serve" >>"$REC/sim.log"
    fi
    if [[ "$pb_cmdsvc" == scpi ]]; then
      # A helper of the launcher's, as the instrument's own service is: the
      # host's root (it writes the records) in the neighbour's network and
      # view, out of the run's reach.
      start_service "scpi-$pb_name" nsenter -t "$pb_pid" -n -m -u -- \
        /usr/bin/python3 -E -S "$SIM_DIR/services/scpi.py" /dev/null "$REC" "scpi-$pb_name.log" 0.0.0.0
      pb_scpi+=("$pb_name:${PIDS[-1]}")
    fi
  done <<<"$pb_hosts"
  # Their command services started together; each listens before the run.
  for pb_k in "${pb_scpi[@]}"; do
    wait_for "grep -q '^ *[0-9]*: 00000000:2329 00000000:0000 0A ' /proc/${pb_k#*:}/net/tcp" ||
      echo "scpi: ${pb_k%%:*} does not listen" >>"$REC/sim.log"
  done
  cat > /usr/bin/rfsim-host <<HOSTEOF
#!/bin/sh
# rfsim-host NAME COMMAND [ARG...]: runs COMMAND on a simulated host of the bridge.
pid=\$(cat "$S/peerbeacon-hosts/\$1" 2>/dev/null) || { echo "rfsim-host: no host \$1" >&2; exit 127; }
shift
exec nsenter -t "\$pid" -n -m -u -- "\$@"
HOSTEOF
  chmod 0755 /usr/bin/rfsim-host
fi

if scen_has peerbeacon.responder; then
  start_service peerbeacon "${pb_cmd[@]}" -s
  wait_for "pb_serving ${PIDS[-1]}" || echo "peerbeacon: the instrument's responder does not serve" >>"$REC/sim.log"
fi
