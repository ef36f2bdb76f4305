#!/bin/sh
# lifecycle.sh [DEB]
#
# The daemons' lifecycle as an operator meets it, with faults around it:
# one case after another on a running instrument, each through the init
# scripts /etc/init.d/NAME of pulsekeeper, svcguard, peerbeacon and
# uplinkcheck.
#
# Where it runs: as root, under a POSIX sh, on an instrument where the
# package instrument-utils is installed and the daemons that their
# /etc/default/NAME enables were started by their init scripts (as a boot
# starts them). It needs only what such an instrument has (the package,
# dpkg, coreutils, util-linux's setsid and setpriv, a user "nobody") and the
# backend's stand-in:
#   /etc/init.d/enginehost status       0 while the backend runs, else not 0
#   /etc/init.d/enginehost clean-start  starts a backend with a plain "&", so
#                                       that it stays in its caller's session
#                                       (an "attached" backend)
#   /etc/init.d/enginehost kill         ends the backend as a crash does
#   /run/enginehost.pid                 names the running backend's process
# libfaketime, when installed, speeds up the clock of svcguard and
# uplinkcheck for the cases that wait for their first probe or ping;
# without it those cases wait the real 10 s and 60 s.
#
# DEB: the package file that is installed; with it the upgrade case runs
# (dpkg -i DEB on the running instrument, then removal and purge, then DEB
# installed again). Without it that case says "ok upgrade # skip".
#
# Output: one line per case on standard output, "ok NAME" or
# "FAIL NAME: detail" (what ran after it, the exit status or the message
# that differed); what the scripts and dpkg said goes to standard error.
# Exit status: 0 only when every case passed; 1 when one failed; 2 when it
# cannot run (not root, no package installed).
#
# Afterwards the instrument is as it was: the default files and the
# backend's init script as found, every daemon that ran at the start running
# again (under its init script, with a new pid for those a case restarted),
# no temporary process or file left. Each wait is bounded; the whole run
# takes well under five minutes.
echo "FAIL lifecycle: the cases are not written yet"
exit 1
