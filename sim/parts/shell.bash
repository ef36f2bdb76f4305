# The shell parts' helpers: sim/run runs this with the shell parts that the
# scenario uses as arguments, and sources them in order.
#   S REC SCEN SIM_DIR RFSIM_BIN  the state folder, the records, the checked
#                                 scenario, sim/, the --bin folder
#   USERNS                        the run's user namespace (for nsenter --user):
#                                 what a command inside may enter must belong to it
set -uo pipefail

die() { echo "rfsim: $*" >&2; exit 1; }

# The checked scenario, read once: one line per directive, tab-separated.
declare -a SCEN_NAME=() SCEN_ARGS=()
while IFS=$'\t' read -r name args; do
  SCEN_NAME+=("$name")
  SCEN_ARGS+=("${args//$'\t'/ }")
done <"$SCEN"
# The arguments of every line of this directive, one line each.
scen() {
  local i
  for i in "${!SCEN_NAME[@]}"; do
    [[ ${SCEN_NAME[i]} == "$1" ]] && printf '%s\n' "${SCEN_ARGS[i]}"
  done
  return 0
}
scen_has() {
  local n
  for n in "${SCEN_NAME[@]}"; do [[ $n == "$1" ]] && return 0; done
  return 1
}

# A simulator service in the background, its output in REC/NAME.err; it
# ends with the run.
PIDS=()
start_service() { local name=$1; shift; "$@" </dev/null >>"$REC/$name.err" 2>&1 & PIDS+=($!); }
# Waits (at most 10 s) until the shell condition holds.
wait_for() {
  local i
  for ((i = 0; i < 1000; i++)); do eval "$1" && return 0; sleep 0.01; done
  return 1
}

for part in "$@"; do
  # shellcheck source=/dev/null
  source "$part" || die "part $(basename "$part") failed"
done
