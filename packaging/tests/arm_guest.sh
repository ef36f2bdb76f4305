#!/bin/sh
# arm_guest.sh: the checks that run inside the emulated ARM instrument, as
# root, once its boot installed the package (rf-run names this script on the
# kernel command line; it sits on the run disk that arm_system.sh made, with
# the file "expect" beside it). One line per check on standard output,
# "ok NAME" or "FAIL NAME: detail"; lines starting "rfguest:" talk to the
# host, which drives the network checks over the tap while this script
# waits: "rfguest: ready" when the guest side is done, then it waits (at
# most WAIT_GO seconds) for the host's "go" on TCP port 7001.
#
# MODE (from "expect"): "main" runs every check and returns, so that the
# guest powers off; "systemd" checks the package's units when the guest
# booted with systemd as init, and ends as "reboot" does; "reboot" arms
# svcguard with "-r 1", breaks the backend and kills it, and returns with
# the power-off held back: the watchdog's reboot is what ends the machine.
set -u
PATH=/usr/sbin:/usr/bin:/sbin:/bin
here=$(dirname "$0")
# shellcheck source=/dev/null
. "$here/expect"
WAIT_GO=${WAIT_GO:-300}
DAEMONS="pulsekeeper svcguard peerbeacon"
failures=0

ok() { echo "ok $1"; }
fail() {
	echo "FAIL $1: $2"
	failures=$((failures + 1))
}
# The command of a process, from its stat (the name between the brackets).
comm_of() { cat "/proc/$1/comm" 2>/dev/null; }

# What daemon $1 (pid $2) runs as and holds: "USER CAPEFF NONEWPRIVS",
# from /proc; and what it should: the responder its own user, pulsekeeper
# root, neither with a capability or a way to gain one.
held() {
	# shellcheck disable=SC2046
	set -- "$1" $(awk '$1 ~ /^(Uid|CapEff|NoNewPrivs):$/ {print $2}' "/proc/$2/status" 2>/dev/null)
	echo "$(id -nu "$2" 2>/dev/null) $3 $4"
}
should_hold() {
	case $1 in
	peerbeacon) echo "peerbeacon 0000000000000000 1" ;;
	pulsekeeper) echo "root 0000000000000000 1" ;;
	esac
}
# held's check for the two daemons, their pids from the command $1 NAME.
check_held() {
	for d in peerbeacon pulsekeeper; do
		# A unit is active from its fork on: until the exec, its main
		# process is the service manager's child, still root with every
		# capability while it lays the sandbox (slow on this machine).
		n=0
		while [ "$(comm_of "$($1 "$d")")" != "$d" ] && [ $n -lt 120 ]; do
			sleep 0.5
			n=$((n + 1))
		done
		got=$(held "$d" "$($1 "$d")")
		if [ "$got" = "$(should_hold "$d")" ]; then
			ok "$2held-$d"
		else
			fail "$2held-$d" "'$got', want '$(should_hold "$d")'"
		fi
	done
}
pid_of_init() { cat "/run/$1.pid" 2>/dev/null; }
pid_of_unit() { systemctl show -p MainPID --value "$1.service"; }

# pulsekeeper writes 1, then 0 a second later, once a minute: the line's
# value as the GPIO driver reports it, sampled from now on for at most 300
# samples 0.25 s apart (75 s or more), must show a whole pulse (0, 1, 0).
gpio=/dev/korvane_gpio/HWWD_GPIO
samples=/run/rfguest-gpio
sample_pulses() {
	(
		i=0 phase=0
		while [ $i -lt 300 ] && [ $phase -lt 3 ]; do
			v=$(cat $gpio/value 2>/dev/null) || v=x
			echo "$v"
			case $phase$v in 00 | 11 | 20) phase=$((phase + 1)) ;; esac
			sleep 0.25
			i=$((i + 1))
		done >$samples
	) &
	sampler=$!
}
check_pulses() {
	wait $sampler
	seen=$(tr -d '\n' <$samples)
	line=$(readlink -f $gpio)
	case $line in
	/sys/devices/*/gpio/gpio[0-9]*) ;;
	*) fail "$1pulsekeeper-gpio" "the value file is not the GPIO driver's: $line" ;;
	esac
	case $seen in
	*x*) fail "$1pulsekeeper-gpio" "the value file was unreadable at times: $seen" ;;
	*01*0*) ok "$1pulsekeeper-gpio" ;;
	*) fail "$1pulsekeeper-gpio" "no pulse in 75 s: $seen" ;;
	esac
}

# Waits at most $1 tenths of a second for the command $2... to succeed.
within() {
	n=$1
	shift
	i=0
	until "$@"; do
		[ $i -ge "$n" ] && return 1
		sleep 0.1
		i=$((i + 1))
	done
}

# A backend other than $old runs.
back() {
	new=$(cat /run/enginehost.pid 2>/dev/null)
	[ -n "$new" ] && [ "$new" != "$old" ] && /etc/init.d/enginehost status >/dev/null
}
# systemd runs unit $1 again, with a main process other than $2.
restarted() {
	now=$(systemctl show -p MainPID --value "$1.service")
	[ "$now" != 0 ] && [ "$now" != "$2" ] && systemctl is-active --quiet "$1.service"
}

# The watchdog's last resort: a backend that cannot start again makes
# svcguard -r 1 reboot the machine after its first failed restart (under
# either init: service restarts its unit under systemd). The power-off is
# held back, so that reboot is what ends the machine. $1: the check's prefix.
reboot_by_watchdog() {
	sed -i 's/^SVCGUARD_OPTS=.*/SVCGUARD_OPTS="-r 1"/' /etc/default/svcguard
	service svcguard restart >/dev/null 2>&1 || fail "${1}svcguard-armed" "restart status $?"
	touch /etc/korvane/backend-broken /run/rfrun-no-poweroff
	/etc/init.d/enginehost kill
	echo "rfguest: expecting the watchdog's reboot"
}

case $MODE in
reboot)
	reboot_by_watchdog ""
	exit 0
	;;
systemd)
	# The same machine booted with systemd as init: the package's units.
	sample_pulses
	for d in $DAEMONS; do
		if systemctl is-active --quiet "$d.service"; then
			ok "systemd-running-$d"
		else
			fail "systemd-running-$d" "$(systemctl is-active "$d.service")"
		fi
	done
	check_held pid_of_unit systemd-
	state=$(systemctl is-active uplinkcheck.service)
	if [ "$state" = inactive ]; then
		ok systemd-uplinkcheck-off
	else
		fail systemd-uplinkcheck-off "$state"
	fi
	# svcguard restarts a killed backend; stopping or restarting svcguard
	# then leaves that backend running.
	old=$(cat /run/enginehost.pid 2>/dev/null)
	/etc/init.d/enginehost kill
	if within 250 back; then
		ok systemd-svcguard-restarts-backend
	else
		fail systemd-svcguard-restarts-backend "pid $old -> $(cat /run/enginehost.pid 2>/dev/null)"
	fi
	backend=$(cat /run/enginehost.pid 2>/dev/null)
	for verb in stop restart; do
		systemctl "$verb" svcguard.service
		sleep 1
		if /etc/init.d/enginehost status >/dev/null && [ "$(cat /run/enginehost.pid 2>/dev/null)" = "$backend" ]; then
			ok "systemd-svcguard-$verb-keeps-backend"
		else
			fail "systemd-svcguard-$verb-keeps-backend" "backend $backend: status $(/etc/init.d/enginehost status; echo $?), pid $(cat /run/enginehost.pid 2>/dev/null)"
		fi
	done
	# A daemon killed abnormally is started again.
	for d in $DAEMONS; do
		pid=$(systemctl show -p MainPID --value "$d.service")
		kill -SEGV "$pid" 2>/dev/null
		if within 200 restarted "$d" "$pid"; then
			ok "systemd-restarts-killed-$d"
		else
			fail "systemd-restarts-killed-$d" "pid $pid, now $(systemctl show -p MainPID --value "$d.service") $(systemctl is-active "$d.service")"
		fi
	done
	check_pulses systemd-
	echo "rfguest: $failures failed"
	# Last, the reboot asked from svcguard's sandboxed unit (systemctl
	# reboot).
	reboot_by_watchdog systemd-
	exit 0
	;;
main) ;;
*)
	echo "FAIL mode: unknown mode $MODE"
	exit 1
	;;
esac

sample_pulses

# The package is installed and the boot is in its runlevel.
status=$(dpkg-query -W -f='${Status}' instrument-utils 2>&1)
level=$(runlevel)
if [ "$status" = "install ok installed" ] && [ "${level#* }" = 2 ]; then
	ok install
else
	fail install "package: $status; runlevel: $level"
fi

# The package's init scripts are linked into the runlevels.
missing=""
for d in $DAEMONS uplinkcheck; do
	set -- /etc/rc2.d/S[0-9][0-9]"$d" /etc/rc0.d/K[0-9][0-9]"$d" /etc/rc6.d/K[0-9][0-9]"$d"
	for l in "$@"; do [ -e "$l" ] || missing="$missing $l"; done
done
if [ -z "$missing" ]; then ok rc-links; else fail rc-links "missing:$missing"; fi

# Each enabled daemon runs under its init script, its pid file naming it.
for d in $DAEMONS; do
	/etc/init.d/"$d" status >/dev/null 2>&1
	rc=$?
	pid=$(cat "/run/$d.pid" 2>/dev/null)
	comm=$(comm_of "$pid")
	if [ $rc = 0 ] && [ "$comm" = "$d" ]; then
		ok "running-$d"
	else
		fail "running-$d" "status $rc, /run/$d.pid: '$pid' ($comm)"
	fi
done

check_held pid_of_init ""

# uplinkcheck is off until enabled, then starts; off again afterwards.
/etc/init.d/uplinkcheck status >/dev/null 2>&1
rc=$?
found=""
for f in /proc/[0-9]*/comm; do
	[ "$(cat "$f" 2>/dev/null)" = uplinkcheck ] && found="$found ${f#/proc/}"
done
if [ $rc = 3 ] && [ -z "$found" ]; then
	ok uplinkcheck-off
else
	fail uplinkcheck-off "status $rc, processes:$found"
fi
cp /etc/default/uplinkcheck /run/uplinkcheck.default
sed -i 's/^ENABLED=.*/ENABLED=yes/' /etc/default/uplinkcheck
service uplinkcheck start >/dev/null 2>&1
rc=$?
pid=$(cat /run/uplinkcheck.pid 2>/dev/null)
if [ $rc = 0 ] && [ "$(comm_of "$pid")" = uplinkcheck ]; then
	ok uplinkcheck-enabled
else
	fail uplinkcheck-enabled "start status $rc, pid '$pid'"
fi
service uplinkcheck stop >/dev/null 2>&1
cp /run/uplinkcheck.default /etc/default/uplinkcheck
/etc/init.d/uplinkcheck status >/dev/null 2>&1
rc=$?
[ $rc = 3 ] || fail uplinkcheck-stopped "status $rc after stop"

# A crashed backend is found by svcguard's probe (every 10 s) and started
# again within two probes, the first crash's logs kept.
old=$(cat /run/enginehost.pid 2>/dev/null)
/etc/init.d/enginehost kill
if within 250 back && within 50 test -s /etc/korvane/logs/quelta_initial_crash.log; then
	ok svcguard-restarts-backend
else
	fail svcguard-restarts-backend "pid $old -> $(cat /run/enginehost.pid 2>/dev/null); logs: $(echo /etc/korvane/logs/*)"
fi
copy=$(cat /etc/korvane/logs/quelta_initial_crash.log 2>/dev/null)
case $copy in
"instance 1 started"*) ok svcguard-crash-copy ;;
*) fail svcguard-crash-copy "quelta_initial_crash.log: $copy" ;;
esac
if logread 2>/dev/null | grep -q svcguard; then
	ok svcguard-syslog
else
	fail svcguard-syslog "no svcguard line in the syslog"
fi

# The guest's client finds the host's responder on the LAN: exactly its two
# replies (broadcast and multicast), with its MAC and address.
replies=$(peerbeacon -w 2 2>&1)
host_lines=$(printf '%s\n' "$replies" | grep -c ",$HOST_MAC,")
good=$(printf '%s\n' "$replies" | grep -c "^[^,]*,$HOST_MODEL,$HOST_SERIAL,$HOST_MAC,$HOST_FIRMWARE,.*$HOST_ADDR")
if [ "$host_lines" = 2 ] && [ "$good" = 2 ]; then
	ok discovery-from-guest
else
	fail discovery-from-guest "$(printf '%s' "$replies" | tr '\n' '|')"
fi

# queryline reaches the host's command service.
reply=$(queryline "$HOST_ADDR" 9001 '*IDN?' 2>&1)
if [ "$reply" = "$HOST_IDN" ]; then
	ok queryline-to-host
else
	fail queryline-to-host "'$reply'"
fi

# The host's turn: it meets the guest over the tap, then says go.
echo "rfguest: ready"
go=$(timeout "$WAIT_GO" busybox nc -l -p 7001 </dev/null)
[ "$go" = go ] || fail host-go "no go from the host within ${WAIT_GO} s ('$go')"

check_pulses ""

# The daemons' lifecycle cases that need a real init, when the checkout has
# them (the box runs the whole table).
if [ -f "$here/lifecycle.sh" ]; then
	LIFECYCLE_ROWS=init sh "$here/lifecycle.sh" "$here/$DEB" 2>/run/lifecycle.err | sed -u 's/^\(ok\|FAIL\) /\1 lifecycle-/'
	rc=$?
	[ $rc = 0 ] || tail -n 20 /run/lifecycle.err
else
	echo "rfguest: lifecycle.sh not in this checkout"
fi
echo "rfguest: $failures failed"
