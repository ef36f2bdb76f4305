# The backend service: its model (sim/services/enginehost.py) listens on
# 127.0.0.1:4000 from the start unless the scenario says "enginehost.down";
# "enginehost.noexec" leaves the init script (sim/fakes/enginehost) without
# execute permission.
#
# Scenario:
#   enginehost.down    the backend (127.0.0.1:4000) is not running at the start
#   enginehost.noexec  the init script loses its execute permission
import os

from launcher import api


def lay():
    os.makedirs(api.rec + "/.enginehost", exist_ok=True)
    if api.scen.has("enginehost.noexec"):
        os.chmod("/etc/init.d/enginehost", 0o644)
    if api.scen.has("enginehost.down"):
        return
    # A session of its own, so that a scenario's crash of the model reaches
    # no one's job control. Runs that are about the backend wait until it
    # listens; the others need not pay for its start-up (the first probe
    # comes 10 s later anyway).
    # The instrument's own process: root of the run, which its init script
    # and the watchdog stop and start.
    about = any(l[0].startswith("enginehost.") for l in api.scen.lines)
    api.when_confined(lambda: api.start_service(
        "enginehost", api.python("services/enginehost.py", api.scen_path, api.rec),
        wait=about, setsid=True, inside=True))
