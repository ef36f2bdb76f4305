# The backend service: its model listens on 127.0.0.1:4000 from the start
# unless the scenario says "enginehost.down"; "enginehost.noexec" leaves the
# init script without execute permission.
mkdir -p "$REC/.enginehost"
if scen_has enginehost.noexec; then chmod 0644 /etc/init.d/enginehost; fi
if ! scen_has enginehost.down; then
  # Not a job of the launcher's shell, so that a scenario's crash of the
  # model leaves no job report on the command's standard error; it ends
  # with the namespace.
  (setsid /usr/bin/python3 "$SIM_DIR/services/enginehost.py" "$SCEN" "$REC" \
    </dev/null >>"$REC/enginehost.err" 2>&1 &)
  # Runs that are about the backend wait until it listens; the others need
  # not pay for its start-up (the first probe comes 10 s later anyway).
  if grep -q '^[[:space:]]*enginehost\.' "$SCEN"; then
    wait_for '[[ -s "$REC/.enginehost/pid" ]]' || die "the backend model did not start"
  fi
fi
