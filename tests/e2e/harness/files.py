"""What a person finds in the files: snapshots of a save, its changed
bytes, what is wrong with it, its backups; making saves and FIFOs."""

import os
import stat
import subprocess

from .common import Failure
from .layout import entry_offset
from .xserver import state_home


def snapshot(path, follow=True):
    """Content and identity of a file, as a person could check them; the
    content only of a regular file (None otherwise), follow=False looks at a
    symlink itself."""
    st = os.stat(path) if follow else os.lstat(path)
    data = None
    if stat.S_ISREG(st.st_mode):
        with open(path, "rb") as f:
            data = f.read()
    return {"data": data, "ino": st.st_ino, "mode": st.st_mode, "mtime": st.st_mtime_ns,
            "size": st.st_size}


def byte_changes(before, after):
    """[(offset, old, new)] for every differing byte; a length change shows
    as None on the missing side."""
    changes = [(i, a, b) for i, (a, b) in enumerate(zip(before, after)) if a != b]
    for i in range(min(len(before), len(after)), max(len(before), len(after))):
        changes.append((i, before[i] if i < len(before) else None,
                        after[i] if i < len(after) else None))
    return changes


def describe_changes(before, after, limit=12):
    ch = byte_changes(before, after)
    shown = ", ".join("@%d %s->%s" % c for c in ch[:limit])
    return "%d byte(s) differ%s%s" % (len(ch), ": " if ch else "", shown) + \
        (" ..." if len(ch) > limit else "")


def file_problems(path, before, want=None, mtime=False, follow=True):
    """What is wrong with the file at path against its snapshot before: its
    bytes must be want (bytes, or a tuple of the allowed versions; by
    default before's), its length, inode and mode before's, and with
    mtime=True its modification time too. Gives a list of texts."""
    try:
        after = snapshot(path, follow)
    except OSError as e:
        return ["%s is gone: %s" % (os.path.basename(path), e)]
    wants = want if isinstance(want, tuple) else \
        (before["data"] if want is None else want,)
    problems = []
    if after["data"] not in wants:
        if after["data"] is None or wants[0] is None:
            problems.append("its content is %r, expected %r" % (
                after["data"] and after["data"][:40], wants[0] and wants[0][:40]))
        else:
            problems.append("its bytes are wrong: against the expected, %s; against the "
                            "original, %s" % (describe_changes(wants[0], after["data"]),
                                              describe_changes(before["data"] or b"",
                                                               after["data"])))
    for key in ("size", "ino", "mode") + (("mtime",) if mtime else ()):
        if after[key] != before[key]:
            shown = "%o -> %o" if key == "mode" else "%s -> %s"
            problems.append(("length " if key == "size" else key + " ")
                            + shown % (before[key], after[key]))
    return problems


def le16(data, offset):
    v = data[offset] | (data[offset + 1] << 8)
    return v - 0x10000 if v & 0x8000 else v


def stepped(before, changes):
    """before with stat entries stepped: changes maps entry -> step count
    (16-bit wrap)."""
    data = bytearray(before)
    for entry, by in changes.items():
        at = entry_offset(entry)
        v = (le16(before, at) + by) & 0xFFFF
        data[at], data[at + 1] = v & 0xFF, v >> 8
    return bytes(data)


def backups_in(wd):
    """{path: bytes} of every backup in the state folder of the runs in wd
    (their home is wd/home)."""
    found = {}
    for folder, dirs, files in os.walk(os.path.join(state_home(os.path.join(wd, "home")),
                                                    "zkt-editor", "backups")):
        for f in files:
            if f.endswith(".bak"):
                with open(os.path.join(folder, f), "rb") as b:
                    found[os.path.join(folder, f)] = b.read()
    return found


def make_save(make_save_exe, path, *args):
    r = subprocess.run([make_save_exe, path] + [str(a) for a in args],
                       capture_output=True, timeout=30)
    if r.returncode != 0:
        raise Failure("make-save failed: %s" % r.stderr.decode(errors="replace"))
    return path


def make_fifo(folder, name="save.fifo"):
    path = os.path.join(folder, name)
    os.mkfifo(path)
    return path
