"""What the simulator's services share: the checked scenario they read and
the line that tells the launcher they serve."""
import os


def scenario_lines(path):
    """The checked scenario, one [name, arg, ...] per directive."""
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def ready_fd():
    return int(os.environ.get("RFSIM_READY_FD", "-1"))


def tell_ready(text="ready", fd=None):
    """Writes the ready line to the launcher's pipe, if it waits for one."""
    fd = ready_fd() if fd is None else fd
    if fd >= 0:
        os.write(fd, (text + "\n").encode())
        os.close(fd)
