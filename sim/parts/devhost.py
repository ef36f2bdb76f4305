# The device host (sim-devhost): one FUSE file system whose files are the
# simulated devices, each a model in sim/devhost/model_*.cpp that declares
# its path and directives. The top-level entries of its mount are bound
# onto /dev once it serves.
from launcher import api


def lay():
    def bind(_):
        import os
        fuse = api.state + "/fuse"
        for e in sorted(os.listdir(fuse)):
            api.bind(os.path.join(fuse, e), "/dev/" + e)

    # allow_other: the run's processes are not the host's root who mounts it.
    api.start_service("devhost", [api.opts["devhost"], "--records", api.rec, "--scenario", api.scen_path,
                                  "-o", "allow_other", api.state + "/fuse"], then=bind)
