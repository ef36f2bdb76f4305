# The device host (sim-devhost): one FUSE file system whose files are the
# simulated devices, each a model in sim/devhost/model_*.cpp that declares
# its path and directives. The top-level entries of its mount are bound
# onto /dev once it serves.


def lay(sim):
    def bind(_):
        import os
        fuse = sim.state + "/fuse"
        for e in sorted(os.listdir(fuse)):
            sim.bind(os.path.join(fuse, e), "/dev/" + e)

    sim.start_service("devhost", [sim.opts["devhost"], "--records", sim.rec, "--scenario", sim.scen_path,
                                  sim.state + "/fuse"], then=bind)
