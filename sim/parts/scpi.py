# The instrument command service (sim/services/scpi.py) on 127.0.0.1:9001
# and the scenario's "scpi.port"s; with "scpi.off" and no other port
# nothing listens.
from launcher import api


def lay():
    if not api.scen.has("scpi.off") or api.scen.has("scpi.port"):
        api.start_service("scpi", api.python("services/scpi.py", api.scen_path, api.rec))
