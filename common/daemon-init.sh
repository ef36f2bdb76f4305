#!/bin/sh
# The daemons' init scripts share this: each /etc/init.d/NAME sets its
# names and defaults, sources the LSB init functions and this, and maps its
# verbs to daemon_start, daemon_stop, daemon_restart, daemon_status and
# daemon_usage (each exits with the verb's status).
#
#   NAME         the daemon's process name (its comm) and the script's name
#   DESC         what it is, for the messages
#   DAEMON       its program; start runs it in the foreground, detached
#   DAEMON_ARGS  its arguments (split on blanks)
#   ENABLED      "yes" to start it (set by /etc/default/NAME)
#   IDENT_ARGS   when set, the daemon's exact arguments: the same program
#                run with others (peerbeacon's client) is not the daemon
#   DAEMON_USER  the user it runs as (root unless set)
#   DAEMON_CAPS  "none": started with no capability and no way to gain one
#                (empty bounding set, no_new_privs); a list in setpriv's
#                names ("net_raw,sys_boot"): those alone, no way to gain
#                more; unset: all of root's
#
# Run as a command, "daemon-init.sh end-tree PID..." ends those processes
# and their descendants by the stop rule below (the svcguard unit's stop).
#
# The rules, the same for every daemon:
# - Identity. A process is the daemon only if its name is exactly NAME, its
#   real and effective uid are DAEMON_USER's, and its executable is DAEMON, or
#   "DAEMON (deleted)" once an upgrade replaced the file under it. The pid
#   file is only a hint: one naming anything else is stale and its process
#   is never touched; a daemon running without its pid file is found. Whoever
#   may not read a process's executable (a user other than root) cannot
#   tell: status says so (4).
# - No links. The lock folder, the lock file and the pid files are never
#   followed through a link, nor taken when they are of another kind: the
#   verb refuses and says so.
# - One at a time. start, stop and restart hold a lock under /run, so two
#   restarts at once leave one daemon; start takes over a running daemon
#   (rewrites the pid file) and ends any second one.
# - Stop ends the daemon and the commands it is running at that moment: its
#   descendants, frozen first so that none escapes while they are collected.
#   It does not end its session: a service that the daemon started and that
#   has left its process tree (the backend, whose own init script may leave
#   it in the daemon's session) keeps running.

PATH=/sbin:/usr/sbin:/bin:/usr/bin
PIDFILE=/run/$NAME.pid
LOCKDIR=/run/instrument-utils
DAEMON_USER=${DAEMON_USER:-root}
DAEMON_CAPS=${DAEMON_CAPS:-}
# Waits, in tenths of a second.
START_WAIT=20
STOP_WAIT=50

# The fields of /proc/PID/stat after the command name (which may hold
# anything, ") " too): state, parent, group, session, ...; empty when gone.
di_stat() {
	di_line=
	{ read -r di_line <"/proc/$1/stat"; } 2>/dev/null
	case $di_line in *") "*) echo "${di_line##*) }" ;; esac
}

# Whether PID is the daemon (see Identity above): 0 yes, 1 no, 2 cannot
# tell (its executable is not ours to read).
di_is_daemon() {
	case $1 in '' | *[!0-9]*) return 1 ;; esac
	[ -n "${di_want_uid:-}" ] || di_want_uid=$(id -u "$DAEMON_USER" 2>/dev/null) || di_want_uid=none
	di_id=$1 di_name='' di_uid='' di_zombie=''
	# The Name line escapes what could fake another line; spaces are kept.
	while IFS= read -r di_line; do
		case $di_line in
		Name:*) di_name=${di_line#Name:	} ;;
		State:*Z*) di_zombie=yes ;;
		Uid:*)
			# shellcheck disable=SC2086
			set -- ${di_line#Uid:}
			di_uid="$1 $2"
			;;
		esac
	done 2>/dev/null <"/proc/$di_id/status" || return 1
	[ "$di_name" = "$NAME" ] && [ "$di_uid" = "$di_want_uid $di_want_uid" ] && [ -z "$di_zombie" ] || return 1
	if ! di_exe=$(readlink "/proc/$di_id/exe" 2>/dev/null); then
		[ -e "/proc/$di_id/exe" ] || [ -L "/proc/$di_id/exe" ] || return 1
		return 2
	fi
	[ "$di_exe" = "$DAEMON" ] || [ "$di_exe" = "$DAEMON (deleted)" ] || return 1
	[ -n "${IDENT_ARGS:-}" ] || return 0
	di_cmd=$(tr '\0' ' ' 2>/dev/null <"/proc/$di_id/cmdline")
	[ "${di_cmd#* }" = "$IDENT_ARGS " ]
}

# The running daemons, one pid a line: the pid file's first, then any other
# that the identity test finds; "?PID" for a process it cannot tell.
di_pids() {
	di_first=
	[ -L "$PIDFILE" ] || { read -r di_first <"$PIDFILE"; } 2>/dev/null
	di_is_daemon "$di_first"
	case $? in
	0) echo "$di_first" ;;
	2) echo "?$di_first" ;;
	*) di_first= ;;
	esac
	for di_f in /proc/[0-9]*/stat; do
		di_line=
		{ read -r di_line <"$di_f"; } 2>/dev/null
		case $di_line in *"($NAME) "*) ;; *) continue ;; esac
		di_p=${di_f#/proc/}
		di_p=${di_p%/stat}
		[ "$di_p" != "$di_first" ] || continue
		di_is_daemon "$di_p"
		case $? in
		0) echo "$di_p" ;;
		2) echo "?$di_p" ;;
		esac
	done
}
# The daemons known to be ones.
di_known() { di_pids | grep -v '^?'; }

# A process in the set of end-tree, as PID:STARTTIME, so that a pid that
# the kernel gives to someone else meanwhile is not taken for it.
di_token() {
	di_tp=$1
	# shellcheck disable=SC2046
	set -- $(di_stat "$1")
	[ $# -ge 20 ] && [ "$1" != Z ] && echo "$di_tp:${20}"
}

# Whether a token's process still runs (a zombie has ended).
di_alive() {
	di_start_time=${1##*:}
	# shellcheck disable=SC2046
	set -- $(di_stat "${1%:*}")
	[ $# -ge 20 ] && [ "$1" != Z ] && [ "${20}" = "$di_start_time" ]
}

# The script itself and its ancestors: never ended, even when a daemon's
# command runs the script.
di_ours() {
	di_p=$$ di_i=0
	while [ "$di_p" -gt 1 ] && [ $di_i -lt 100 ]; do
		echo "$di_p"
		# shellcheck disable=SC2046
		set -- $(di_stat "$di_p")
		di_p=${2:-0}
		di_i=$((di_i + 1))
	done
}

# The stop rule: freeze the processes and, round after round, their
# children until no new one appears; then TERM them all, let them run to
# take it, and KILL what is left after five seconds. Returns 1 if any
# survives five seconds more.
end_tree() {
	di_ours=" $(di_ours | tr '\n' ' ') "
	di_set=' ' di_tokens=''
	for di_pid; do
		case $di_pid in '' | *[!0-9]*) continue ;; esac
		case $di_ours$di_set in *" $di_pid "*) continue ;; esac
		kill -STOP "$di_pid" 2>/dev/null || continue
		di_t=$(di_token "$di_pid") || continue
		di_set="$di_set$di_pid "
		di_tokens="$di_tokens $di_t"
	done
	di_round=0
	while [ -n "$di_tokens" ] && [ $di_round -lt 50 ]; do
		di_new=''
		for di_f in /proc/[0-9]*/stat; do
			di_line=
			{ read -r di_line <"$di_f"; } 2>/dev/null
			case $di_line in *") "*) ;; *) continue ;; esac
			# shellcheck disable=SC2086
			set -- ${di_line##*) }
			[ "$1" != Z ] || continue
			di_pid=${di_f#/proc/}
			di_pid=${di_pid%/stat}
			case $di_set in *" $2 "*) ;; *) continue ;; esac
			case $di_ours$di_set in *" $di_pid "*) continue ;; esac
			kill -STOP "$di_pid" 2>/dev/null || continue
			di_t=$(di_token "$di_pid") || continue
			di_set="$di_set$di_pid "
			di_tokens="$di_tokens $di_t"
			di_new=yes
		done
		[ -n "$di_new" ] || break
		di_round=$((di_round + 1))
	done
	[ -n "$di_tokens" ] || return 0
	for di_signal in TERM CONT; do
		for di_t in $di_tokens; do
			kill -$di_signal "${di_t%:*}" 2>/dev/null
		done
	done
	for di_signal in KILL none; do
		di_i=0
		while :; do
			di_left=''
			for di_t in $di_tokens; do
				di_alive "$di_t" && di_left="$di_left $di_t"
			done
			di_tokens=$di_left
			[ -n "$di_tokens" ] || return 0
			[ $di_i -lt $STOP_WAIT ] || break
			sleep 0.1
			di_i=$((di_i + 1))
		done
		[ $di_signal = none ] && return 1
		for di_t in $di_tokens; do
			kill -KILL "${di_t%:*}" 2>/dev/null
		done
	done
	return 1
}

# 0 started, 1 already running (taken over), 2 failed.
di_start() {
	di_running=$(di_known)
	if [ -n "$di_running" ]; then
		# shellcheck disable=SC2086
		set -- $di_running
		echo "$1" >"$PIDFILE.new" && mv -f "$PIDFILE.new" "$PIDFILE"
		shift
		[ $# -eq 0 ] || end_tree "$@"
		return 1
	fi
	rm -f "$PIDFILE"
	# The daemon stays in the foreground: start-stop-daemon detaches it (a
	# session of its own) and writes its pid file. The lock's descriptor
	# stays with this script. setpriv, in the same process, drops what the
	# daemon may not hold before it runs.
	if [ -n "$DAEMON_CAPS" ]; then
		set --
		if [ "$DAEMON_USER" != root ]; then
			id -u "$DAEMON_USER" >/dev/null 2>&1 || {
				log_progress_msg "no user $DAEMON_USER"
				return 2
			}
			set -- --reuid="$DAEMON_USER" --regid="$(id -g "$DAEMON_USER")" --clear-groups
		fi
		di_bounding=-all
		[ "$DAEMON_CAPS" = none ] || di_bounding="-all,+$(echo "$DAEMON_CAPS" | sed 's/,/,+/g')"
		set -- /usr/bin/setpriv "$@" --inh-caps=-all --ambient-caps=-all --bounding-set="$di_bounding" \
			--no-new-privs -- "$DAEMON"
	else
		set -- "$DAEMON"
	fi
	di_prog=$1
	shift
	# shellcheck disable=SC2086
	start-stop-daemon --start --quiet --background --make-pidfile --pidfile "$PIDFILE" \
		--startas "$di_prog" -- "$@" $DAEMON_ARGS 9>&- || return 2
	# It returns before the daemon's program runs: wait for that, then a
	# moment more, since a daemon that refuses its arguments ends at once.
	# Say so, and leave no pid file that status would take for a crash.
	di_i=0
	until di_is_daemon "$(cat "$PIDFILE" 2>/dev/null)" || [ $di_i -ge $START_WAIT ]; do
		sleep 0.1
		di_i=$((di_i + 1))
	done
	sleep 0.2
	di_is_daemon "$(cat "$PIDFILE" 2>/dev/null)" && return 0
	rm -f "$PIDFILE"
	return 2
}

# 0 stopped, 1 was not running, 2 failed. A pid file naming another
# process is left as it is, as is that process.
di_stop() {
	di_running=$(di_known)
	[ -n "$di_running" ] || return 1
	# shellcheck disable=SC2086
	end_tree $di_running || return 2
	rm -f "$PIDFILE"
	return 0
}

di_verb_start() {
	if [ "$ENABLED" != yes ]; then
		log_warning_msg "Not starting $DESC: ENABLED is not yes in /etc/default/$NAME"
		return 0
	fi
	log_daemon_msg "Starting $DESC" "$NAME"
	di_start
	case $? in
	0) log_end_msg 0 ;;
	1)
		log_progress_msg "already running"
		log_end_msg 0
		;;
	*)
		log_end_msg 1
		return 1
		;;
	esac
}

di_verb_stop() {
	log_daemon_msg "Stopping $DESC" "$NAME"
	di_stop
	case $? in
	0) log_end_msg 0 ;;
	1)
		log_progress_msg "not running"
		log_end_msg 0
		;;
	*)
		log_end_msg 1
		return 1
		;;
	esac
}

di_verb_status() {
	di_linked || return 4
	di_running=$(di_pids)
	case $di_running in
	[0-9]* | *"
"[0-9]*)
		log_success_msg "$NAME is running"
		return 0
		;;
	"?"*)
		di_running=${di_running%%"
"*}
		log_failure_msg "cannot tell whether $NAME is running: process ${di_running#"?"} may not be examined by this user"
		return 4
		;;
	esac
	if [ -e "$PIDFILE" ]; then
		log_failure_msg "$NAME is not running but $PIDFILE exists"
		return 1
	fi
	log_failure_msg "$NAME is not running"
	return 3
}

# Whether the files FILE... are plain files or absent, never links; says
# what it refuses.
di_plain() {
	for di_f; do
		if [ -L "$di_f" ]; then
			log_failure_msg "$NAME: $di_f is a link: refusing to follow it"
			return 1
		elif [ -e "$di_f" ] && [ ! -f "$di_f" ]; then
			log_failure_msg "$NAME: $di_f is not a regular file: refusing it"
			return 1
		fi
	done
}
di_linked() { di_plain "$PIDFILE" "$PIDFILE.new"; }

# Serialises the verbs that change what runs, for as long as the script
# lives (the descriptor is closed for the daemon).
di_lock() {
	di_linked || exit 1
	if [ -L "$LOCKDIR" ] || { [ -e "$LOCKDIR" ] && [ ! -d "$LOCKDIR" ]; }; then
		log_failure_msg "$NAME: $LOCKDIR is not a folder: cannot take the lock"
		exit 1
	fi
	di_f=$LOCKDIR/$NAME.lock
	di_plain "$di_f" || exit 1
	if ! { mkdir -p "$LOCKDIR" && exec 9>>"$di_f"; }; then
		log_failure_msg "$NAME: cannot open the lock $di_f"
		exit 1
	fi
	flock -w 60 9 && return 0
	log_failure_msg "$NAME: another start or stop of it did not end within 60 s"
	exit 1
}

# The verbs, for the script's case: each ends the script with its status.
daemon_start() {
	di_lock
	di_verb_start
	exit $?
}
daemon_stop() {
	di_lock
	di_verb_stop
	exit $?
}
daemon_restart() {
	di_lock
	di_verb_stop && di_verb_start
	exit $?
}
daemon_status() {
	di_verb_status
	exit $?
}
daemon_usage() {
	echo "Usage: /etc/init.d/$NAME {start|stop|restart|force-reload|status}" >&2
	exit 3
}

case ${0##*/} in
daemon-init.sh)
	if [ "${1:-}" = end-tree ]; then
		shift
		end_tree "$@"
		exit $?
	fi
	echo "usage: ${0##*/} end-tree PID..." >&2
	exit 2
	;;
esac
