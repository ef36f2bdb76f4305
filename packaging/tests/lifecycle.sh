#!/bin/sh
# lifecycle.sh [DEB]
#
# The daemons' lifecycle as an operator meets it, with faults around it:
# one case after another on a running instrument, each through the init
# scripts /etc/init.d/NAME of pulsekeeper, svcguard, peerbeacon and
# uplinkcheck.
#
# Where it runs: as root, under a POSIX sh, on an instrument where the
# package instrument-utils is installed and the daemons that their
# /etc/default/NAME enables were started by their init scripts (as a boot
# starts them). It needs only what such an instrument has (the package,
# dpkg, coreutils, awk, util-linux's setsid and setpriv, the user "nobody"
# and the group "nogroup", /tmp where programs may run) and the backend's
# stand-in:
#   /etc/init.d/enginehost status       0 while the backend runs, else not 0
#   /etc/init.d/enginehost clean-start  starts a backend with a plain "&", so
#                                       that it stays in its caller's session
#                                       (an "attached" backend)
#   /etc/init.d/enginehost kill         ends the backend as a crash does
#   /run/enginehost.pid                 names the running backend's process
# libfaketime, when installed, speeds up the clock of svcguard and
# uplinkcheck for the cases that wait for their first probe or ping;
# without it those cases wait the real 10 s and 60 s.
#
# DEB: the package file that is installed; with it the upgrade case runs
# (dpkg -i DEB on the running instrument, then removal and purge, then DEB
# installed again). Without it that case says "ok upgrade # skip: ...".
#
# For a while, a case changes what it needs and puts it back: the default
# files, /etc/init.d/enginehost (a stand-in whose status says 3 and whose
# clean-start hangs), /sbin/ping (one that hangs; the case fails if there
# is one already), the backend (killed so that svcguard starts it again).
#
# Output: one line per case on standard output, "ok NAME" or
# "FAIL NAME: detail" (what ran after it, the exit status or the message
# that differed); what the scripts and dpkg said goes to standard error.
# Exit status: 0 only when every case passed; 1 when one failed; 2 when it
# cannot run (not root, no package installed).
#
# Afterwards the instrument is as it was: the default files and the
# backend's init script as found, every daemon that ran at the start running
# again (under its init script, with a new pid for those a case restarted),
# no temporary process or file left. Each wait is bounded; the whole run
# takes well under five minutes.
#
# LIFECYCLE_ROWS=init runs only the cases that need a real init (see the
# two groups below); unset or "all", every case.
# Some checks run through until_true, which shellcheck does not follow.
# shellcheck disable=SC2317
set -u
deb=${1:-}
DAEMONS="pulsekeeper svcguard peerbeacon uplinkcheck"
# Waits, in tenths of a second.
SHORT=50
# The first probe of svcguard, the first ping of uplinkcheck: 10 s and 60 s,
# a twentieth of that with libfaketime.
FIRST_CMD=750

if [ "$(id -u)" != 0 ]; then
	echo "lifecycle.sh: run it as root" >&2
	exit 2
fi
for d in $DAEMONS enginehost; do
	[ -x "/etc/init.d/$d" ] || {
		echo "lifecycle.sh: /etc/init.d/$d is missing" >&2
		exit 2
	}
done
if [ -n "$deb" ] && [ ! -f "$deb" ]; then
	echo "lifecycle.sh: no package $deb" >&2
	exit 2
fi

work=$(mktemp -d /tmp/lifecycle.XXXXXX) || exit 2
# The user's copies of sleep run from here.
chmod 0755 "$work"
mkdir "$work/defaults"
cp -p /etc/default/pulsekeeper /etc/default/svcguard /etc/default/peerbeacon \
	/etc/default/uplinkcheck "$work/defaults/" || exit 2
failed=0
helpers=''
shim=''
faketime=''
for f in /usr/lib/*/faketime/libfaketime.so.1; do
	[ -f "$f" ] && faketime=$f && FIRST_CMD=100
done

program_of() {
	case $1 in
	peerbeacon) echo /usr/bin/peerbeacon ;;
	*) echo "/usr/sbin/$1" ;;
	esac
}

# The helpers keep their own variables (prefixed) apart from the cases'.

# What follows the command name in /proc/PID/stat (state, parent, group,
# session, ...); empty when the process is gone.
stat_of() {
	so_l=
	{ read -r so_l <"/proc/$1/stat"; } 2>/dev/null
	case $so_l in *") "*) echo "${so_l##*) }" ;; esac
}
alive() {
	# shellcheck disable=SC2046
	set -- $(stat_of "$1")
	[ $# -gt 0 ] && [ "$1" != Z ]
}
session_of() {
	# shellcheck disable=SC2046
	set -- $(stat_of "$1")
	echo "${4:-0}"
}
comm_of() { cat "/proc/$1/comm" 2>/dev/null; }
uid_of() { awk '$1 == "Uid:" {print $2}' "/proc/$1/status" 2>/dev/null; }
# The live processes, "PID PARENT SESSION" a line.
proc_table() {
	for pt_f in /proc/[0-9]*/stat; do
		pt_l=
		{ read -r pt_l <"$pt_f"; } 2>/dev/null
		case $pt_l in *") "*) ;; *) continue ;; esac
		pt_p=${pt_f#/proc/}
		# shellcheck disable=SC2086
		set -- ${pt_l##*) }
		[ "$1" = Z ] || echo "${pt_p%/stat} $2 $4"
	done
}
live_pids() { proc_table | cut -d' ' -f1; }
session_members() { proc_table | awk -v s="$1" '$3 == s {print $1}'; }
# The descendants of PID.
tree_of() {
	proc_table | awk -v root="$1" '{ parent[$1] = $2 }
		END {
			do {
				n = 0
				for (p in parent)
					if (!(p in tree) && (parent[p] == root || parent[p] in tree)) { tree[p] = 1; n++ }
			} while (n)
			for (p in tree) print p
		}'
}

# The user a daemon runs as: the responder its own, the others root.
user_of() {
	case $1 in
	peerbeacon) echo peerbeacon ;;
	*) echo root ;;
	esac
}
# The daemon's processes, told apart here on their own terms: its user, the
# name, the installed program (the responder: with -s).
daemons_of() {
	do_prog=$(program_of "$1")
	do_uid=$(id -u "$(user_of "$1")" 2>/dev/null) || return 0
	for do_p in $(live_pids); do
		do_c=
		{ read -r do_c <"/proc/$do_p/comm"; } 2>/dev/null
		[ "$do_c" = "$1" ] || continue
		[ "$(uid_of "$do_p")" = "$do_uid" ] || continue
		do_exe=$(readlink "/proc/$do_p/exe" 2>/dev/null)
		[ "$do_exe" = "$do_prog" ] || [ "$do_exe" = "$do_prog (deleted)" ] || continue
		[ "$1" != peerbeacon ] || tr '\0' ' ' <"/proc/$do_p/cmdline" | grep -q -- ' -s ' || continue
		echo "$do_p"
	done
}
pid_file() { cat "/run/$1.pid" 2>/dev/null; }
backend() { cat /run/enginehost.pid 2>/dev/null; }

# Runs a verb of an init script; $said holds what it printed, one line.
init() {
	"/etc/init.d/$1" "$2" >"$work/said" 2>&1 </dev/null
	rc=$?
	said=$(tr '\n' ' ' <"$work/said" | sed 's/ *$//')
	printf '%s %s: %s (%s)\n' "$1" "$2" "$said" "$rc" >&2
	return $rc
}
# The same, with libfaketime (when there is one) speeding up the daemon's
# clock alone.
init_fast() {
	if [ -n "$faketime" ]; then
		LD_PRELOAD=$faketime FAKETIME="+0 x20" FAKETIME_ONLY_CMDS=$1 init "$1" "$2"
	else
		init "$1" "$2"
	fi
}

until_true() {
	n=$1
	shift
	i=0
	while [ $i -lt "$n" ]; do
		"$@" && return 0
		sleep 0.1
		i=$((i + 1))
	done
	return 1
}

# A case's findings: check WHAT GOT WANT adds a difference; done_case NAME
# prints the case's line.
detail=''
check() {
	[ "$2" = "$3" ] || detail="$detail; $1: got '$2', want '$3'"
}
check_said() {
	case $said in *"$2"*) ;; *) detail="$detail; $1 said '$said', want '$2'" ;; esac
}
done_case() {
	if [ -z "$detail" ]; then
		echo "ok $1"
	else
		echo "FAIL $1: ${detail#; }"
		failed=1
	fi
	detail=''
}

# A process that someone else runs, in a session of its own with a second
# process beside it: "root" (a sleep) or "user" (nobody, running a copy of
# sleep called NAME). Its pid, which is also its session's, in $other.
other_process() {
	case $1 in
	root)
		setsid sh -c 'sleep 301 & exec sleep 300' </dev/null >/dev/null 2>&1 &
		set -- root sleep
		;;
	user)
		cp /bin/sleep "$work/$2" && chmod 0755 "$work/$2"
		# shellcheck disable=SC2016 # the user's shell expands it
		setsid setpriv --reuid=nobody --regid=nogroup --clear-groups \
			sh -c 'sleep 301 & exec "$0" 300' "$work/$2" </dev/null >/dev/null 2>&1 &
		;;
	esac
	other=$!
	helpers="$helpers $other"
	until_true $SHORT sh -c "[ \"\$(cat /proc/$other/comm 2>/dev/null)\" = '$2' ]"
}
# Both processes of that session still run.
session_alive() {
	[ "$(session_members "$1" | wc -l)" -ge 2 ]
}

enable_daemon() {
	sed -i 's/^ENABLED=.*/ENABLED=yes/' "/etc/default/$1"
	grep -q '^ENABLED=yes$' "/etc/default/$1" || echo ENABLED=yes >>"/etc/default/$1"
}
# What runs, as NAME=PID... for the detail: one pid, or none.
one_of() {
	# shellcheck disable=SC2046
	set -- $(daemons_of "$1")
	[ $# -eq 1 ] && echo "$1" && return 0
	echo "${*:-none}"
	return 1
}

restore() {
	[ -z "$shim" ] || rm -f "$shim"
	[ ! -e /etc/init.d/.enginehost.lifecycle ] || mv -f /etc/init.d/.enginehost.lifecycle /etc/init.d/enginehost
	for r_s in $helpers; do
		for r_p in $(session_members "$r_s"); do
			kill -KILL "$r_p" 2>/dev/null
		done
	done
	helpers=''
	cp -p "$work"/defaults/* /etc/default/
	/etc/init.d/enginehost status >/dev/null 2>&1 || /etc/init.d/enginehost clean-start >/dev/null 2>&1
	for r_d in $DAEMONS; do
		r_now=$(daemons_of "$r_d")
		if grep -qx "$r_d" "$work/running"; then
			if [ "$(echo "$r_now" | wc -w)" != 1 ] || [ "$(pid_file "$r_d")" != "$r_now" ]; then
				init "$r_d" restart >/dev/null
			fi
		else
			[ -z "$r_now" ] || init "$r_d" stop >/dev/null
		fi
	done
}
trap 'restore; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP

: >"$work/running"
for d in $DAEMONS; do
	[ -n "$(daemons_of "$d")" ] && echo "$d" >>"$work/running"
done

# ---- The cases of the scripts' own logic (pid files, names, sessions, the
# lock, the default files): the same on any host with the package. With
# LIFECYCLE_ROWS=init they are left out, for a machine whose time is dear
# (the emulated ARM instrument); the box runs them all.
if [ "${LIFECYCLE_ROWS:-all}" != init ]; then

# status without a pid file (3) and with one naming a process that has
# ended (1); stop then touches nothing and start starts the daemon.
for d in $DAEMONS; do
	enable_daemon "$d"
	init "$d" stop
	check "stop" $? 0
	init "$d" status
	check "status without pid file" $? 3
	check_said "status" "$d is not running"
	dead=$(sh -c 'echo $$')
	echo "$dead" >"/run/$d.pid"
	init "$d" status
	check "status with a stale pid file" $? 1
	check_said "status" "$d is not running but /run/$d.pid exists"
	init "$d" start
	check "start" $? 0
	p=$(one_of "$d")
	check "running after start" "$p" "$(pid_file "$d")"
	done_case "status-$d"
done

# A pid file naming a live process of root's that is not the daemon, then
# a user's process named like the daemon: each is stale to every verb, and
# neither that process nor its session is touched.
for who in root user; do
	for d in $DAEMONS; do
		enable_daemon "$d"
		init "$d" stop
		other_process $who "$d"
		echo "$other" >"/run/$d.pid"
		init "$d" status
		check "status" $? 1
		check_said "status" "not running but /run/$d.pid exists"
		init "$d" stop
		check "stop" $? 0
		check_said "stop" "not running"
		init "$d" start
		check "start" $? 0
		case $said in *"already running"*) detail="$detail; start said '$said'" ;; esac
		p=$(one_of "$d")
		check "daemon after start" "$(pid_file "$d")" "$p"
		init "$d" stop
		check "stop of the daemon" $? 0
		check "daemon after stop" "$(daemons_of "$d")" ""
		session_alive "$other" || detail="$detail; the other session was ended"
		restore
		if [ $who = root ]; then done_case "foreign-pid-$d"; else done_case "user-namesake-$d"; fi
	done
done

# A user's process whose name holds "(svcguard) ", named by the pid file
# while svcguard runs: stop ends svcguard alone.
d=svcguard
init $d start
other_process user "a($d) b"
echo "$other" >/run/$d.pid
init $d stop
check "stop" $? 0
check "svcguard after stop" "$(daemons_of $d)" ""
session_alive "$other" || detail="$detail; the user's session was ended"
restore
done_case "parenthesised-name"

# The pid file lost: status and start find the daemon, start takes it
# over; then two restarts at once leave one daemon.
for d in $DAEMONS; do
	enable_daemon "$d"
	init "$d" start
	before=$(one_of "$d")
	rm -f "/run/$d.pid"
	init "$d" status
	check "status" $? 0
	init "$d" start
	check "start" $? 0
	check_said "start" "already running"
	check "daemon after start" "$(one_of "$d")" "$before"
	check "pid file after start" "$(pid_file "$d")" "$before"
	"/etc/init.d/$d" restart >"$work/other" 2>&1 </dev/null &
	first=$!
	init "$d" restart
	check "one restart" $? 0
	wait $first
	check "the other restart" $? 0
	cat "$work/other" >&2
	p=$(one_of "$d")
	check "daemon after both" "$(pid_file "$d")" "$p"
	[ "$p" != "$before" ] || detail="$detail; not restarted"
	restore
	done_case "pid-lost-and-two-restarts-$d"
done

# A default file without its ENABLED line: the script's own default holds
# (uplinkcheck stays off, the others start).
for d in $DAEMONS; do
	sed -i '/^ENABLED=/d' "/etc/default/$d"
	init "$d" stop
	init "$d" start
	check "$d start" $? 0
	if [ "$d" = uplinkcheck ]; then
		check_said "$d start" "Not starting"
		check "$d running" "$(daemons_of "$d")" ""
	else
		check "$d running" "$(daemons_of "$d" | wc -l)" 1
	fi
done
restore
done_case "no-enabled-line"

# The installed program run by someone other than the daemon's user is not
# the daemon: a user's (nobody) for each, and root's for the responder,
# whose daemon runs as its own user (only root can start a process as that
# user, so one of its with -s is taken for the daemon). Status and stop
# leave it alone. The rule is the library's: the responder and one of
# root's daemons stand for all.
for d in pulsekeeper peerbeacon; do
	init "$d" stop
	whos=nobody
	[ "$d" != peerbeacon ] || whos="nobody root"
	for who in $whos; do
		args=''
		[ "$d" != peerbeacon ] || args=-s
		# shellcheck disable=SC2086
		setsid setpriv --reuid=$who --regid="$(id -g $who)" --clear-groups \
			"$(program_of "$d")" $args </dev/null >/dev/null 2>&1 &
		other=$!
		helpers="$helpers $other"
		until_true $SHORT sh -c "[ \"\$(cat /proc/$other/comm 2>/dev/null)\" = '$d' ]" ||
			detail="$detail; $d as $who did not run"
		init "$d" status
		check "status with $d as $who" $? 3
		init "$d" stop
		check "stop with $d as $who" $? 0
		check_said "stop" "not running"
		alive "$other" || detail="$detail; $d as $who was ended"
		kill -KILL "$other" 2>/dev/null
		wait "$other"
	done
	restore
	done_case "user-program-$d"
done

# Two daemons running (the second started by hand as its init script
# would): start keeps the pid file's, ends the second and says "already
# running". One daemon stands for all (the responder could not run a
# second: its port is taken).
d=pulsekeeper
enable_daemon "$d"
init "$d" start
first=$(one_of "$d")
setsid "$(program_of "$d")" </dev/null >/dev/null 2>&1 &
second=$!
helpers="$helpers $second"
until_true $SHORT sh -c "[ \"\$(cat /proc/$second/comm 2>/dev/null)\" = '$d' ]" ||
	detail="$detail; no second $d"
init "$d" start
check "start" $? 0
check_said "start" "already running"
until_true $SHORT sh -c "! [ -d /proc/$second ] || grep -q '^State:.*Z' /proc/$second/status" ||
	detail="$detail; the second $d still runs"
check "daemon after start" "$(one_of "$d")" "$first"
check "pid file after start" "$(pid_file "$d")" "$first"
restore
done_case "two-running-$d"

# Status run by a user, who may not read the daemon's executable: 4, it
# cannot tell (a daemon of root's and the responder, of its own user).
for d in pulsekeeper peerbeacon; do
	enable_daemon "$d"
	init "$d" start
	setpriv --reuid=nobody --regid=nogroup --clear-groups "/etc/init.d/$d" status >"$work/said" 2>&1 </dev/null
	check "status as a user" $? 4
	said=$(tr '\n' ' ' <"$work/said")
	check_said "status as a user" "cannot tell whether $d is running: process $(one_of "$d") may not be examined"
	restore
	done_case "status-as-user-$d"
done

# The program gone, the package not purged (removed): status 3, "not
# installed"; start and stop do nothing and exit 0.
for d in $DAEMONS; do
	enable_daemon "$d"
	init "$d" stop
	prog=$(program_of "$d")
	mv "$prog" "$work/program"
	init "$d" status
	check "status" $? 3
	check_said "status" "$d is not installed"
	init "$d" start
	check "start" $? 0
	check "running after start" "$(daemons_of "$d")" ""
	init "$d" stop
	check "stop" $? 0
	mv "$work/program" "$prog"
	restore
	done_case "program-gone-$d"
done

# The lock folder a file, then a link to a folder: refused, said so.
d=pulsekeeper
rm -rf /run/instrument-utils
for kind in file link; do
	if [ $kind = file ]; then : >/run/instrument-utils; else mkdir "$work/locks" && ln -s "$work/locks" /run/instrument-utils; fi
	init $d restart
	check "restart with the lock folder a $kind" $? 1
	check_said "restart" "/run/instrument-utils is not a folder"
	rm -f /run/instrument-utils
done
check "the linked folder" "$(ls -A "$work/locks")" ""
restore
done_case "lock-folder-not-a-folder"

# The lock file, the pid file and the takeover's new pid file each a link:
# every verb that would open or replace it refuses and says so, and neither
# the link nor what it names is changed (the library's rule: one daemon).
d=svcguard
enable_daemon "$d"
init "$d" start
before=$(one_of "$d")
for f in "/run/instrument-utils/$d.lock" "/run/$d.pid" "/run/$d.pid.new"; do
	echo target >"$work/target"
	[ "$f" != "/run/$d.pid" ] || cp "/run/$d.pid" "$work/pid"
	rm -f "$f"
	ln -s "$work/target" "$f"
	for verb in start stop restart; do
		init "$d" $verb
		check "$verb with $f a link" $? 1
		check_said "$verb" "$f is a"
	done
	if [ "$f" = "/run/$d.pid" ]; then
		init "$d" status
		check "status with $f a link" $? 4
	fi
	[ -L "$f" ] || detail="$detail; $f replaced"
	check "$f's target" "$(cat "$work/target")" target
	rm -f "$f"
	[ "$f" != "/run/$d.pid" ] || cp "$work/pid" "/run/$d.pid"
	check "daemon after $f" "$(one_of "$d")" "$before"
done
restore
done_case "links-refused-$d"

fi # the cases of the scripts' own logic

# ---- The cases that need a real init: the daemons' commands and the
# backend under init's process tree, and the package's maintainer scripts
# through invoke-rc.d and the runlevels. Always run.

# svcguard stopped while it runs a command (the backend's clean-start,
# hung): the command goes with it, the backend stays.
d=svcguard
init $d stop
/etc/init.d/enginehost kill >/dev/null 2>&1
mv /etc/init.d/enginehost /etc/init.d/.enginehost.lifecycle
# shellcheck disable=SC2016 # the stand-in's own words
printf '#!/bin/sh\ncase $1 in status) exit 3 ;; clean-start) exec sleep 600 ;; esac\nexec /etc/init.d/.enginehost.lifecycle "$@"\n' \
	>/etc/init.d/enginehost
chmod 0755 /etc/init.d/enginehost
init_fast $d start
p=$(one_of $d)
# The daemon's commands, in $work/tree, one of them the hung sleep.
busy() {
	tree_of "$p" >"$work/tree"
	while read -r b_q; do
		[ "$(comm_of "$b_q")" != sleep ] || return 0
	done <"$work/tree"
	return 1
}
# Whatever of them still runs.
left_of_tree() {
	while read -r l_q; do
		! alive "$l_q" || detail="$detail; $l_q ($(comm_of "$l_q")) of its commands left"
	done <"$work/tree"
}
if until_true $FIRST_CMD busy; then
	init $d stop
	check "stop" $? 0
	check "svcguard after stop" "$(daemons_of $d)" ""
	left_of_tree
else
	detail="$detail; svcguard ran no clean-start"
fi
mv -f /etc/init.d/.enginehost.lifecycle /etc/init.d/enginehost
done_case "stop-during-clean-start"

# The backend that svcguard started again (with a plain "&": it stays in
# svcguard's session) outlives a restart and a stop of svcguard.
init_fast $d start
p=$(one_of $d)
started() { /etc/init.d/enginehost status >/dev/null 2>&1 && alive "$(backend)"; }
if until_true $FIRST_CMD started; then
	b=$(backend)
	check "backend's session" "$(session_of "$b")" "$(session_of "$p")"
	init $d restart
	check "restart" $? 0
	alive "$b" || detail="$detail; the restart ended the backend"
	check "svcguard after restart" "$(daemons_of $d | wc -l)" 1
	init $d stop
	check "stop" $? 0
	alive "$b" || detail="$detail; the stop ended the backend"
	check "backend's pid file" "$(backend)" "$b"
else
	detail="$detail; svcguard did not start the backend again"
fi
restore
done_case "attached-backend"

# uplinkcheck stopped while its ping hangs.
d=uplinkcheck
enable_daemon $d
init $d stop
shim=/sbin/ping
if [ -e $shim ]; then
	detail="$detail; $shim exists: cannot put a hung ping first on the daemon's PATH"
	shim=''
else
	printf '#!/bin/sh\nexec sleep 600\n' >$shim && chmod 0755 $shim
	init_fast $d start
	p=$(one_of $d)
	if until_true $FIRST_CMD busy; then
		init $d stop
		check "stop" $? 0
		check "uplinkcheck after stop" "$(daemons_of $d)" ""
		left_of_tree
	else
		detail="$detail; uplinkcheck ran no ping"
	fi
fi
restore
done_case "stop-during-ping"

# Installed again on the running instrument: each running daemon restarted
# once, with the edited default files kept and read; the backend stays.
# Then removal stops them and purge leaves nothing; then installed again.
if [ -z "$deb" ]; then
	echo "ok upgrade # skip: no package given"
else
	sed -i 's/^SVCGUARD_OPTS=.*/SVCGUARD_OPTS="-r 9"/' /etc/default/svcguard
	echo "# edited" >>/etc/default/peerbeacon
	cp /etc/default/svcguard /etc/default/peerbeacon "$work/"
	: >"$work/before"
	for d in $DAEMONS; do echo "$d $(daemons_of "$d")" >>"$work/before"; done
	b=$(backend)
	dpkg -i "$deb" </dev/null >"$work/dpkg.out" 2>&1
	check "dpkg -i" $? 0
	cat "$work/dpkg.out" >&2
	while read -r d old; do
		if [ -z "$old" ]; then
			check "$d after" "$(daemons_of "$d")" ""
			continue
		fi
		p=$(one_of "$d")
		check "$d after" "$(pid_file "$d")" "$p"
		[ "$p" != "$old" ] || detail="$detail; $d not restarted"
		check "$d starts" "$(grep -c "^Starting .*: $d" "$work/dpkg.out")" 1
	done <"$work/before"
	tr '\0' ' ' <"/proc/$(pid_file svcguard)/cmdline" | grep -q -- '-r 9' || detail="$detail; svcguard runs without the edited options"
	cmp -s /etc/default/svcguard "$work/svcguard" && cmp -s /etc/default/peerbeacon "$work/peerbeacon" ||
		detail="$detail; an edited default file was replaced"
	alive "$b" || detail="$detail; the upgrade ended the backend"
	dpkg -r instrument-utils </dev/null >&2 2>&1
	check "dpkg -r" $? 0
	for d in $DAEMONS; do
		check "$d after removal" "$(daemons_of "$d")" ""
	done
	getent passwd peerbeacon >/dev/null || detail="$detail; removal (not purge) took the user peerbeacon"
	dpkg -P instrument-utils </dev/null >&2 2>&1
	check "dpkg -P" $? 0
	for d in $DAEMONS; do
		for f in /etc/default/$d /etc/init.d/$d /run/$d.pid /etc/rc2.d/S*"$d" /etc/rc0.d/K*"$d"; do
			[ ! -e "$f" ] || detail="$detail; $f left after purge"
		done
	done
	for f in /run/instrument-utils /usr/lib/instrument-utils; do
		[ ! -e "$f" ] || detail="$detail; $f left after purge"
	done
	check "the responder's user after purge" "$(getent passwd peerbeacon)$(getent group peerbeacon)" ""
	dpkg -i "$deb" </dev/null >&2 2>&1
	check "dpkg -i again" $? 0
	getent passwd peerbeacon >/dev/null || detail="$detail; no user peerbeacon after dpkg -i"
	# The settings as found, read by daemons started again.
	cp -p "$work"/defaults/* /etc/default/
	for d in $DAEMONS; do
		if grep -qx "$d" "$work/running"; then init "$d" restart; else init "$d" stop; fi
	done
	done_case upgrade
fi

exit $failed
