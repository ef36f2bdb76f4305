# The instrument command service on 127.0.0.1:9001 and the scenario's
# "scpi.port"s; with "scpi.off" and no other port nothing listens.
if ! scen_has scpi.off || scen_has scpi.port; then
  start_service scpi python3 "$SIM_DIR/services/scpi.py" "$SCEN" "$REC" "$S/scpi.ready"
  wait_for '[[ -s "$S/scpi.ready" ]]' || die "the instrument command service did not start: $(cat "$REC/scpi.err" 2>/dev/null)"
fi
