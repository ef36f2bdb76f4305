#!/usr/bin/env bash
# packaging/tests/arm_system.sh [--boots LIST] [DEB]
#
# The armhf package on an emulated 32-bit ARM instrument: Debian's armmp
# kernel and a real init under qemu-system-arm (the image of
# scripts/arm-image), the package installed with dpkg -i by the boot, as an
# instrument is installed. Three boots:
#   main    the checks of packaging/tests/arm_guest.sh inside, and from a
#           network namespace of this script's own, over a tap device on
#           the guest's Ethernet: discovery both ways, the trace through the
#           guest's web server, queryline both ways; then the power-off:
#           every daemon stopped, nothing "failed!", qemu ends in time.
#   reboot  svcguard -r 1 with a backend that cannot start: the guest
#           reboots (qemu ends on the restart, not on a power-off).
#   systemd the same machine with systemd as init: the package's units
#           (each enabled daemon started, uplinkcheck not; stopping and
#           restarting svcguard leave the backend running; a daemon killed
#           abnormally is started again), then the reboot as above, asked
#           by svcguard from its sandboxed unit.
# LIST: the boots to run, comma-separated (default main,reboot,systemd).
# DEB: default, the newest build/packages/instrument-utils_*_armhf.deb. The
# host's side runs the amd64 peerbeacon and queryline of build/dev/bin.
# One line per check, "ok NAME" or "FAIL NAME: detail"; the consoles and
# what the host saw are kept in build/arm/runs/. Exits 0 only when every
# check passed. Needs root (the namespace, the tap, the image).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 2
top=$PWD
# shellcheck source=/dev/null
. scripts/arm/boot.sh

say() { echo "arm_system: $*" >&2; }
die() { say "$*"; exit 2; }

boots=main,reboot,systemd
if [[ ${1:-} == --boots ]]; then
  boots=${2:?--boots needs a list}
  shift 2
fi
[[ $(id -u) == 0 ]] || die "needs root (a network namespace and a tap device)"
for tool in qemu-system-arm ip mkfs.ext4 curl nc timeout; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup installs it)"
done
deb=${1:-}
if [[ -z $deb ]]; then
  for f in build/packages/instrument-utils_*_armhf.deb; do
    [[ -f $f && ( -z $deb || $f -nt $deb ) ]] && deb=$f
  done
fi
[[ -n $deb && -f $deb ]] || die "no armhf package: run scripts/package armhf"
bin=$top/build/dev/bin
for p in peerbeacon queryline; do
  [[ -x $bin/$p ]] || die "$bin/$p is missing: build the dev preset"
done

t0=$SECONDS
image=$(scripts/arm-image) || die "the image could not be built"
say "image $image ready after $((SECONDS - t0)) s"

run=$top/build/arm/runs/run-$(date +%Y%m%d-%H%M%S)-$$
mkdir -p "$run"
ns=rfarm$$
tap=eth0
pids=()
qemu_cmd=()
qpidfile=""
# Ends the process named by pid file $1 (one that ip netns exec started),
# if it is still one of ours: qemu, the responder, nc, or their shell.
kill_from() {
  local p comm
  p=$(cat "$1" 2>/dev/null) || return 0
  [[ $p =~ ^[0-9]+$ ]] || return 0
  comm=$(cat "/proc/$p/comm" 2>/dev/null) || return 0
  case $comm in qemu-system-arm | peerbeacon | nc | sh | unshare) kill -KILL "$p" 2>/dev/null ;; esac
}
cleanup() {
  local p f
  for f in "$run"/*.pid; do kill_from "$f"; done
  for p in "${pids[@]}"; do
    kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  ip netns del "$ns" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
report() {
  echo "$1"
  [[ $1 == ok\ * ]] || failures=$((failures + 1))
}
check() {
  local name=$1 detail=$2
  shift 2
  if "$@"; then report "ok $name"; else report "FAIL $name: $detail"; fi
}

# The host's side of the LAN: a namespace with the tap, named eth0 there so
# that the host's responder reports its address, as an instrument's does.
ip netns add "$ns" || die "cannot make the network namespace $ns"
inns() { ip netns exec "$ns" "$@"; }
inns ip link set lo up
inns ip tuntap add dev "$tap" mode tap || die "cannot make the tap device"
inns ip link set "$tap" address 02:52:46:00:00:01
inns ip addr add "$ARM_HOST_ADDR/24" dev "$tap"
inns ip link set "$tap" up
# The LAN's default route, as an instrument's network has one: broadcasts
# and the multicast group go out on it.
inns ip route add default dev "$tap"
host_mac=$(inns cat "/sys/class/net/$tap/address")

# The host's responder, with an identity of its own (in a mount namespace
# of its own: nothing on this machine changes), and its command service.
# ip netns exec runs each as its child: they write their own pids, by
# which they are ended.
# shellcheck disable=SC2016
inns unshare -m --propagation private sh -c '
  echo $$ >"$2"
  mount -t tmpfs -o mode=0755 rfarm /opt || exit 1
  mkdir -p /opt/korvane/data/identity/serial /opt/korvane/data/version
  echo KV-HOST >/opt/korvane/data/identity/model
  echo SN-HOST >/opt/korvane/data/identity/serial/external
  echo 9.9.9 >/opt/korvane/data/version/firmware
  exec "$1" -s' sh "$bin/peerbeacon" "$run/host-responder.pid" 2>"$run/host-responder.err" &
pids+=($!)
host_idn="Korvane,SA-HOST,SN-HOST,9.9.9"
printf '%s\n' "$host_idn" >"$run/host-idn"
# shellcheck disable=SC2016
inns sh -c 'echo $$ >"$3"; exec nc -N -l "$2" 9001 <"$1"' sh "$run/host-idn" "$ARM_HOST_ADDR" \
  "$run/host-cmdservice.pid" >"$run/host-cmdservice.out" 2>&1 &
pids+=($!)

# Boots the guest with the run disk of DIR, its console in LOG, APPEND...
# added to the kernel's command line; qemu gets at most LIMIT seconds.
# Sets qpid while it runs.
boot() {
  local dir=$1 log=$2 limit=$3
  shift 3
  arm_run_disk "$dir" "$dir.img" || die "cannot make the run disk"
  arm_qemu "$image" "$dir.img" "$log" "$tap" "rf.script=/run/rfrun/arm_guest.sh" "$@"
  : >"$log"
  # qpid is ip's, which waits for qemu; qemu's own goes to the pid file.
  qpidfile=$run/$(basename "$dir")-qemu.pid
  inns "${qemu_cmd[@]}" -pidfile "$qpidfile" </dev/null >"$log.qemu" 2>&1 &
  qpid=$!
  pids+=("$qpid")
  qdeadline=$((SECONDS + limit))
}
# Waits for qemu to end (status 0) or the deadline (status 1, qemu killed).
ends() {
  while kill -0 "$qpid" 2>/dev/null; do
    if ((SECONDS >= qdeadline)); then
      kill_from "$qpidfile"
      kill -KILL "$qpid" 2>/dev/null
      wait "$qpid" 2>/dev/null
      return 1
    fi
    sleep 1
  done
  wait "$qpid" 2>/dev/null
  return 0
}
# Waits for a console line matching $2 in $1 while qemu runs.
console_says() {
  while ! grep -qE "$2" "$1"; do
    kill -0 "$qpid" 2>/dev/null || return 1
    ((SECONDS < qdeadline)) || return 1
    sleep 1
  done
}
# The guest's check lines, from a console log.
guest_lines() { grep -aE '^(ok|FAIL) ' "$1" | tr -d '\r'; }
# The checks of a boot that the watchdog's reboot ends (qemu's status
# $2, console $3): armed by the guest, then the restart, not a power-off.
# $1: the checks' prefix.
check_watchdog_reboot() {
  check "${1}svcguard-armed" "the guest did not arm the watchdog" grep -aq '^rfguest: expecting' "$3"
  check "${1}svcguard-reboot" "qemu: status $2; $(tail -n 5 "$3" | tr -d '\r' | tr '\n' '|')" \
    bash -c "[ $2 = 0 ] && grep -aq 'reboot: Restarting system' '$3' && ! grep -aq 'reboot: Power down' '$3'"
}

runfiles() {
  local dir=$1 mode=$2
  mkdir -p "$dir"
  cp "$deb" "$dir/"
  cp packaging/tests/arm_guest.sh "$dir/"
  [[ -f packaging/tests/lifecycle.sh ]] && cp packaging/tests/lifecycle.sh "$dir/"
  cat >"$dir/expect" <<EOT
MODE=$mode
DEB=${deb##*/}
HOST_ADDR=$ARM_HOST_ADDR
HOST_MAC=$host_mac
HOST_MODEL=KV-HOST
HOST_SERIAL=SN-HOST
HOST_FIRMWARE=9.9.9
HOST_IDN='$host_idn'
EOT
}

# ---- the main boot
if [[ ,$boots, == *,main,* ]]; then
  log=$run/main.console
  runfiles "$run/main" main
  say "booting the main run (console: $log)"
  tb=$SECONDS
  boot "$run/main" "$log" 900
  if console_says "$log" '^rf-run: runlevel'; then
    say "runlevel 2 and the package installed after $((SECONDS - tb)) s"
  fi
  if console_says "$log" '^rfguest: ready'; then
    say "guest checks done after $((SECONDS - tb)) s; the host's turn"
    guest="$ARM_GUEST_ADDR"
    # Discovery from the host: exactly two replies of the guest (broadcast
    # and multicast) with its identity, MAC and address, beside the two of the
    # host's own responder.
    replies=$(inns "$bin/peerbeacon" -w 2 2>&1)
    printf '%s\n' "$replies" >"$run/host-discovery.out"
    mine=$(grep -c "^armhost,KV-3000,SN-RFARM,$ARM_GUEST_MAC,2.4.1,.*$guest" <<<"$replies")
    others=$(grep -vc -e ",$ARM_GUEST_MAC," -e ",$host_mac," <<<"$replies")
    check discovery-from-host "$(tr '\n' '|' <<<"$replies")" \
      test "$mine" = 2 -a "$(grep -c ",$ARM_GUEST_MAC," <<<"$replies")" = 2 -a "$others" = 0
    # The trace through the guest's web server: whole (200), and a range
    # (206 with its Content-Range).
    url=http://$guest/cgi-bin/wavetap
    trace=sim/arm/root/usr/local/lib/rfguest/trace.csv
    code=$(inns curl -sS --max-time 60 -o "$run/whole.csv" -w '%{http_code}' "$url" 2>&1)
    check wavetap-200 "status $code, $(stat -c %s "$run/whole.csv" 2>/dev/null) bytes" \
      test "$code" = 200 -a -f "$run/whole.csv"
    check wavetap-whole "the body differs from the trace" cmp -s "$trace" "$run/whole.csv"
    code=$(inns curl -sS --max-time 60 -D "$run/range.head" -o "$run/range.csv" \
      -H 'Range: bytes=0-99' -w '%{http_code}' "$url" 2>&1)
    size=$(stat -c %s "$trace")
    check wavetap-206 "status $code, head: $(tr -d '\r' <"$run/range.head" 2>/dev/null | tr '\n' '|')" \
      grep -qi "^Content-Range: bytes 0-99/$size"$'\r'"\?$" "$run/range.head"
    check wavetap-range "the range's body differs" \
      cmp -s <(head -c 100 "$trace") "$run/range.csv"
    [[ $code == 206 ]] || report "FAIL wavetap-206-status: $code"
    # The guest's command service from the host.
    reply=$(inns timeout 60 "$bin/queryline" "$guest" 9001 '*IDN?' 2>&1)
    check queryline-to-guest "'$reply'" test "$reply" = "Korvane,KV-3000,SN-RFARM,2.4.1"
    # Let the guest go on.
    go=1
    for _ in 1 2 3 4 5; do
      if echo go | inns timeout 10 nc -N "$guest" 7001 2>/dev/null; then go=0; break; fi
      sleep 1
    done
    check host-go "the guest did not take the host's go" test "$go" = 0
  else
    report "FAIL guest-ready: no ready line from the guest ($(tail -n 5 "$log" | tr -d '\r' | tr '\n' '|'))"
  fi
  # The way down: power-off after the guest's last checks.
  if console_says "$log" '^rf-run: .* status'; then tdown=$SECONDS; else tdown=$SECONDS; fi
  ends
  ended=$?
  while IFS= read -r line; do report "$line"; done < <(guest_lines "$log")
  check shutdown-in-time "qemu still ran $((SECONDS - tdown)) s after the checks" test $ended = 0
  check shutdown-power-off "no power-off on the console" grep -aq 'reboot: Power down' "$log"
  # Init scripts say "failed!" on the console; the check lines quote what a
  # script said and are not counted here.
  check shutdown-nothing-failed "$(grep -avE '^(ok|FAIL) ' "$log" | grep -ai 'failed!' | tr -d '\r' | tr '\n' '|')" \
    bash -c "! grep -avE '^(ok|FAIL) ' '$log' | grep -qi 'failed!'"
  check shutdown-daemons-stopped "$(grep -a 'rf-downcheck' "$log" | tr -d '\r' | tr '\n' '|')" \
    bash -c "grep -aq '^rf-downcheck: done' '$log' && ! grep -aq '^rf-downcheck: left' '$log'"
  say "main run: $((SECONDS - tb)) s"
fi

# ---- the watchdog's reboot
if [[ ,$boots, == *,reboot,* ]]; then
  log=$run/reboot.console
  runfiles "$run/reboot" reboot
  say "booting the reboot run (console: $log)"
  tb=$SECONDS
  boot "$run/reboot" "$log" 600
  ends
  ended=$?
  while IFS= read -r line; do report "$line"; done < <(guest_lines "$log")
  check_watchdog_reboot "" "$ended" "$log"
  say "reboot run: $((SECONDS - tb)) s"
fi

# ---- systemd as init
if [[ ,$boots, == *,systemd,* ]]; then
  log=$run/systemd.console
  runfiles "$run/systemd" systemd
  say "booting with systemd (console: $log)"
  tb=$SECONDS
  # The image has no udev: the console's device unit never appears, and the
  # serial getty would wait for it; the guest needs no login there anyway.
  boot "$run/systemd" "$log" 900 init=/lib/systemd/systemd systemd.mask=serial-getty@ttyAMA0.service
  ends
  ended=$?
  while IFS= read -r line; do report "$line"; done < <(guest_lines "$log")
  check systemd-checks-ran "no end line from the guest" grep -aq '^rfguest: [0-9]* failed' "$log"
  check_watchdog_reboot systemd- "$ended" "$log"
  say "systemd run: $((SECONDS - tb)) s"
fi

say "$failures failed; $((SECONDS - t0)) s in all (records in $run)"
((failures == 0))
