# The sweep engine console writes its plot file into the FTP folder; the
# sweep loop device itself is a model of the device host.
import os


def lay():
    os.makedirs("/var/ftp", exist_ok=True)
