"""A listener hung before accept, as a service whose accept loop is stuck
shows it: listening, its accept queue filled, nothing ever accepted."""
import socket


def fill_queue(port):
    """Connections that fill a listener's accept queue (listen backlog 0):
    the kernel drops every later connection request."""
    held = []
    for _ in range(8):
        c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        c.settimeout(0.3)
        try:
            c.connect(("127.0.0.1", port))
        except OSError:
            c.close()
            break
        held.append(c)
    return held
