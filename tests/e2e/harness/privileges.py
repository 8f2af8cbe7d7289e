"""Privileges: commands as root (as root, or through sudo without a
password), as user nobody, files given to nobody, chattr."""

import os
import subprocess

from .common import Failure


# In a command prefix: the run's environment, given as words ("env -i
# NAME=VALUE ..."), for a prefix that does not pass its own on (sudo).
PASS_ENV = "<the run's environment>"


def privileged(command):
    """command as root: as it is for root, else through sudo without a
    password prompt (which fails at once when sudo would ask)."""
    return list(command) if os.geteuid() == 0 else ["sudo", "-n"] + list(command)


def as_nobody():
    """A command prefix that runs the rest as user nobody (group nogroup, no
    other groups), with the run's environment."""
    return privileged(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                       "--"]) + [PASS_ENV]


def give_to_nobody(path):
    """Makes path, and all below it, user nobody's (as root)."""
    r = subprocess.run(privileged(["chown", "-R", "nobody:nogroup", path]),
                       capture_output=True, timeout=30)
    if r.returncode != 0:
        raise Failure("chown -R nobody:nogroup failed: %s"
                      % r.stderr.decode(errors="replace").strip())


def chattr(path, flag):
    """chattr flag path, as root; gives (done, why not)."""
    try:
        r = subprocess.run(privileged(["chattr", flag, path]), capture_output=True,
                           timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        return False, str(e)
    return r.returncode == 0, r.stderr.decode(errors="replace").strip()
