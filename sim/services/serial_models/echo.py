"""Every byte the program writes comes back unchanged."""


class Model:
    def __init__(self, scenario, send):
        self.send = send

    def on_bytes(self, data):
        self.send(data)
