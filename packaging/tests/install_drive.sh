#!/bin/sh
# Run inside the simulated instrument: installs the package DEB with dpkg,
# as on an instrument, and drives the daemons' init scripts. Prints one
# "key: value" line per fact for the test to hold against what it expects;
# what dpkg and the init scripts said goes to standard error.
#
#   install_drive.sh DEB daemons     each daemon through its script's verbs
#   install_drive.sh DEB processes   stop and status against stray processes
set -u
deb=$1
phase=$2
log=/tmp/drive.log
: >$log
trap 'cat $log >&2' EXIT

fact() { echo "$1: $2"; }
init() {
	script=/etc/init.d/$1
	shift
	"$script" "$@" >>$log 2>&1
}
pid_of() { cat "/run/$1.pid" 2>/dev/null; }
comm_of() { cat "/proc/$1/comm" 2>/dev/null; }
# What follows the command name in /proc/PID/stat: state, parent, group,
# session, ...
stat_of() {
	l=
	{ read -r l <"/proc/$1/stat"; } 2>/dev/null
	echo "${l##*) }"
}
# A process that has not ended (a zombie has).
alive() {
	# shellcheck disable=SC2046
	set -- $(stat_of "$1")
	[ $# -gt 0 ] && [ "$1" != Z ]
}
session_of() {
	# shellcheck disable=SC2046
	set -- $(stat_of "$1")
	echo "${4:-}"
}
# Live processes, as "PID(NAME)": those named NAME, and those of session
# SID; "none" when there are none.
procs() {
	name=$1 sid=$2 found=
	for f in /proc/[0-9]*/stat; do
		{ read -r l <"$f"; } 2>/dev/null || continue
		c=${l#*(}
		c=${c%%) *}
		# shellcheck disable=SC2086
		set -- ${l##*) }
		[ "$1" = Z ] && continue
		if [ "$c" = "$name" ] || { [ -n "$sid" ] && [ "$4" = "$sid" ]; }; then
			p=${f#/proc/}
			found="$found ${p%/stat}($c)"
		fi
	done
	found=${found# }
	echo "${found:-none}"
}
# Waits up to five seconds for a command to succeed.
wait_until() {
	i=0
	while [ $i -lt 50 ]; do
		"$@" && return 0
		sleep 0.1
		i=$((i + 1))
	done
	return 1
}
sleeping_in() { procs '' "$1" | grep -q '(sleep)'; }
gone() { ! alive "$(pid_of "$1")"; }

daemons() {
	fact conffiles "$(dpkg-query -W -f='${Conffiles}\n' instrument-utils | awk 'NF {print $1}' | sort | xargs)"

	# uplinkcheck stays off until its default file enables it.
	init uplinkcheck start
	fact "uplinkcheck disabled start" $?
	init uplinkcheck status
	fact "uplinkcheck disabled status" $?
	fact "uplinkcheck disabled left" "$(procs uplinkcheck '')"
	sed -i 's/^ENABLED=no/ENABLED=yes/' /etc/default/uplinkcheck

	sed -i 's/^SVCGUARD_OPTS=.*/SVCGUARD_OPTS="-r 3"/' /etc/default/svcguard

	for d in pulsekeeper svcguard uplinkcheck peerbeacon; do
		init "$d" start
		fact "$d start" $?
		init "$d" status
		fact "$d status" $?
		p1=$(pid_of "$d")
		fact "$d running" "$(comm_of "$p1")"
		fact "$d cmdline" "$(tr '\0' ' ' <"/proc/$p1/cmdline" | sed 's/ $//')"
		init "$d" start
		fact "$d start again" $?
		init "$d" restart
		fact "$d restart" $?
		p2=$(pid_of "$d")
		if [ "$p2" != "$p1" ] && ! alive "$p1"; then fact "$d restarted" "$(comm_of "$p2")"; fi
		if [ "$d" = peerbeacon ]; then
			fact "peerbeacon replies" "$(peerbeacon -w 2 | wc -l)"
		fi
		sid=$(session_of "$p2")
		init "$d" stop
		fact "$d stop" $?
		init "$d" status
		fact "$d stopped status" $?
		[ -e "/run/$d.pid" ] && fact "$d stopped" "pid file left"
		fact "$d left" "$(procs "$d" "$sid")"
		init "$d" stop
		fact "$d stop again" $?
	done

	# An option that svcguard refuses: start says so.
	sed -i 's/^SVCGUARD_OPTS=.*/SVCGUARD_OPTS="-r"/' /etc/default/svcguard
	init svcguard start
	fact "svcguard bad options start" $?
	init svcguard status
	fact "svcguard bad options status" $?
}

processes() {
	# svcguard stopped while the backend's status command hangs: the
	# command goes with it. Its clock runs 20 times fast, so that it
	# probes at once.
	mv /etc/init.d/enginehost /etc/init.d/enginehost.sim
	cat >/etc/init.d/enginehost <<'EOF'
#!/bin/sh
[ "$1" = status ] && exec sleep 600
exec /etc/init.d/enginehost.sim "$@"
EOF
	chmod 0755 /etc/init.d/enginehost
	ft=$(ls /usr/lib/*/faketime/libfaketime.so.1)
	env LD_PRELOAD="$ft" FAKETIME="+0 x20" /etc/init.d/svcguard start >>$log 2>&1
	sid=$(session_of "$(pid_of svcguard)")
	wait_until sleeping_in "$sid" && fact "svcguard busy" "status command running"
	init svcguard stop
	fact "svcguard busy stop" $?
	fact "svcguard busy left" "$(procs svcguard "$sid")"
	mv /etc/init.d/enginehost.sim /etc/init.d/enginehost

	# Status and stop go by the process, not by the pid file alone.
	sleep 300 &
	other=$!
	echo $other >/run/pulsekeeper.pid
	init pulsekeeper status
	fact "foreign pid status" $?
	init pulsekeeper stop
	alive $other && fact "foreign pid" "left alone"
	init pulsekeeper start
	fact "foreign pid start" $?
	fact "foreign pid running" "$(comm_of "$(pid_of pulsekeeper)")"
	kill $other
	kill -KILL "$(pid_of pulsekeeper)"
	wait_until gone pulsekeeper
	init pulsekeeper status
	fact "crashed status" $?

	# Reinstalled under a running daemon (its binary replaced): stop still
	# finds it.
	init pulsekeeper start
	dpkg -i "$deb" >>$log 2>&1
	fact reinstall $?
	init pulsekeeper stop
	fact "reinstalled stop" $?
	fact "reinstalled left" "$(procs pulsekeeper '')"
}

dpkg -i "$deb" >>$log 2>&1
fact install $?
case $phase in
daemons | processes) $phase ;;
*) echo "install_drive.sh: no phase $phase" >&2 && exit 2 ;;
esac
