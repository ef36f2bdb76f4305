# The instrument command service (sim/services/scpi.py) on 127.0.0.1:9001
# and the scenario's "scpi.port"s; with "scpi.off" and no other port
# nothing listens.


def lay(sim):
    if not sim.scen.has("scpi.off") or sim.scen.has("scpi.port"):
        sim.start_service("scpi", sim.python("services/scpi.py", sim.scen_path, sim.rec))
