# The backend service: its model (sim/services/enginehost.py) listens on
# 127.0.0.1:4000 from the start unless the scenario says "enginehost.down";
# "enginehost.noexec" leaves the init script (sim/fakes/enginehost) without
# execute permission.
#
# Scenario:
#   enginehost.down    the backend (127.0.0.1:4000) is not running at the start
#   enginehost.noexec  the init script loses its execute permission
import os


def lay(sim):
    os.makedirs(sim.rec + "/.enginehost", exist_ok=True)
    if sim.scen.has("enginehost.noexec"):
        os.chmod("/etc/init.d/enginehost", 0o644)
    if sim.scen.has("enginehost.down"):
        return
    # A session of its own, so that a scenario's crash of the model reaches
    # no one's job control. Runs that are about the backend wait until it
    # listens; the others need not pay for its start-up (the first probe
    # comes 10 s later anyway).
    about = any(l[0].startswith("enginehost.") for l in sim.scen.lines)
    sim.start_service("enginehost", sim.python("services/enginehost.py", sim.scen_path, sim.rec),
                      wait=about, setsid=True)
