# The backend service: its model listens on 127.0.0.1:4000 from the start
# unless the scenario says "enginehost.down"; "enginehost.noexec" leaves the
# init script without execute permission.
mkdir -p "$REC/.enginehost"
if scen_has enginehost.noexec; then chmod 0644 /etc/init.d/enginehost; fi
if ! scen_has enginehost.down; then
  start_service enginehost /usr/bin/python3 "$SIM_DIR/services/enginehost.py" "$SCEN" "$REC"
  wait_for '[[ -s "$REC/.enginehost/pid" ]]' || die "the backend model did not start"
fi
